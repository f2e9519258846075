import { defineConfig } from 'vitest/config';
import e2e from './vitest.e2e.config';

// The accessibility audit: the page flows' browser set-up, its own files.
export default defineConfig({
  test: { ...e2e.test, include: ['tests/e2e/**/*.a11y.ts'] },
});
