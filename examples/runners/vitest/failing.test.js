import { createRequire } from 'node:module';
import path from 'node:path';
import { expect, test } from 'vitest';
import { answered, failsInChildRun, printers } from '../scenarios.js';

const require = createRequire(import.meta.url);

// Without isolation both files run in one process: this scenario may follow
// the other's.
test('answers in a second scenario', async () => {
  expect(await answered(printers[1])).toMatch(/<status>Busy<\/status>/);
});

test('a failing verify fails its test, with its message', () => {
  const vitest = path.join(path.dirname(require.resolve('vitest/package.json')), 'vitest.mjs');
  failsInChildRun(process.execPath, [vitest, 'run',
    '--config', 'vitest.failing.config.mjs'], 'failing.fixture.js');
}, 60000);
