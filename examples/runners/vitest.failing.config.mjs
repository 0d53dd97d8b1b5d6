// The fixture that fails on purpose, run by vitest/failing.test.js.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: { include: ['vitest/failing.fixture.js'] },
});
