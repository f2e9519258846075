import { defineConfig } from 'vitest/config';

// Page flows: headless Chromium against the built files, served from 127.0.0.1 with the shell's policy.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/e2e/**/*.e2e.ts'],
    globalSetup: ['tests/e2e/globalSetup.ts'],
    testTimeout: 600_000,
    hookTimeout: 600_000,
    // A browser on a loaded machine can take seconds to settle.
    expect: { poll: { timeout: 120_000 } },
    // One browser at a time keeps a 2-core machine responsive.
    fileParallelism: false,
  },
});
