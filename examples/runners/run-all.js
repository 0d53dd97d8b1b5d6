'use strict';
// Runs the suite of every runner, one after the other, each as its users
// run it: node:test, Mocha (both files in one process), Jest (one worker)
// and Vitest (forks without isolation). Exits 1 when one fails; prints
// each one's time.

const { spawnSync } = require('node:child_process');
const path = require('node:path');

// vitest's package exports no path to its command.
const vitest = path.join(path.dirname(require.resolve('vitest/package.json')), 'vitest.mjs');

// Each runner with the packages whose Node.js versions it is bound by.
const suites = [
  ['node:test', [process.execPath, '--test', 'node-test/'], []],
  ['Mocha', [process.execPath, require.resolve('mocha/bin/mocha.js'), 'mocha/*.test.js'],
    ['mocha']],
  ['Jest', [process.execPath, require.resolve('jest/bin/jest'), '--ci', '-c', 'jest.config.js'],
    ['jest']],
  ['Vitest', [process.execPath, vitest, 'run'], ['vitest', 'vite', 'rolldown']],
];

// Whether this Node.js is in an engines range of the forms the runners use
// ("^20.19.0 || >=22.12.0").
function inRange(range) {
  const version = process.versions.node.split('.').map(Number);
  const compare = (a, b) => a.reduce((d, x, i) => d || x - b[i], 0);
  return range.split('||').some((clause) => {
    const [, op, text] = clause.trim().match(/^(\^|>=)?\s*(\d+\.\d+\.\d+)$/) || [];
    if (!text) return true;  // a form not read here: let the runner decide
    const wanted = text.split('.').map(Number);
    if (op === '>=') return compare(version, wanted) >= 0;
    if (op === '^') return version[0] === wanted[0] && compare(version, wanted) >= 0;
    return compare(version, wanted) === 0;
  });
}

// The first package that this Node.js is too old or too new for, with its range.
function unsupported(packages) {
  for (const name of packages) {
    let manifest;
    try {
      manifest = require(`${name}/package.json`);
    } catch {
      continue;
    }
    const range = manifest.engines && manifest.engines.node;
    if (range && !inRange(range)) return `${name} ${manifest.version} needs Node.js ${range}`;
  }
  return null;
}

let failed = 0;
for (const [name, [command, ...args], packages] of suites) {
  const why = unsupported(packages);
  if (why) {
    console.log(`${name}: skipped: ${why}, this is ${process.versions.node}`);
    continue;
  }
  const start = process.hrtime.bigint();
  const run = spawnSync(command, args, { cwd: __dirname, stdio: 'inherit' });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const passed = run.status === 0;
  if (!passed) failed += 1;
  console.log(`${name}: ${passed ? 'passed' : `FAILED (${run.status ?? run.signal})`} in `
    + `${seconds.toFixed(1)} s`);
}
process.exit(failed ? 1 : 0);
