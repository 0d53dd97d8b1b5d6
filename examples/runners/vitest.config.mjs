// Vitest's defaults (5 s per test), with both files in one process, one
// after the other: forks without isolation.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['vitest/*.test.js'],
    pool: 'forks',
    isolate: false,
    fileParallelism: false,
  },
});
