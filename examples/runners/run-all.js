'use strict';
// Runs the suite of every runner, one after the other, each as its users
// run it: node:test, Mocha (both files in one process), Jest (one worker)
// and Vitest (forks without isolation). Exits 1 when one fails; prints
// each one's time.

const { spawnSync } = require('node:child_process');
const path = require('node:path');

// vitest's package exports no path to its command.
const vitest = path.join(path.dirname(require.resolve('vitest/package.json')), 'vitest.mjs');

const suites = [
  ['node:test', [process.execPath, '--test', 'node-test/']],
  ['Mocha', [process.execPath, require.resolve('mocha/bin/mocha.js'), 'mocha/*.test.js']],
  ['Jest', [process.execPath, require.resolve('jest/bin/jest'), '--ci', '-c', 'jest.config.js']],
  ['Vitest', [process.execPath, vitest, 'run']],
];

let failed = 0;
for (const [name, [command, ...args]] of suites) {
  const start = process.hrtime.bigint();
  const run = spawnSync(command, args, { cwd: __dirname, stdio: 'inherit' });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const passed = run.status === 0;
  if (!passed) failed += 1;
  console.log(`${name}: ${passed ? 'passed' : `FAILED (${run.status ?? run.signal})`} in `
    + `${seconds.toFixed(1)} s`);
}
process.exit(failed ? 1 : 0);
