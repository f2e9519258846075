import { defineConfig } from 'vitest/config';

// The interface's browser bench: headless Chromium with software rendering against a fresh build.
// Not part of the test suite; run with `npm run bench` and read the printed figures.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['bench/**/*.bench.e2e.ts'],
    globalSetup: ['tests/e2e/globalSetup.ts'],
    testTimeout: 900_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
