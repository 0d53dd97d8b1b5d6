'use strict';
// The declarations against a TypeScript program that uses every method,
// through Debian's TypeScript compiler (scripts/setup.sh installs it).

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const path = require('node:path');
const { promisify } = require('node:util');

const run = promisify(execFile);

test('index.d.ts accepts the documented uses and refuses wrong ones', async () => {
  const tsc = process.env.TSC || 'tsc';
  const args = ['--noEmit', '--strict', '--target', 'es2020', '--module', 'commonjs',
    path.join(__dirname, 'types', 'usage.ts')];
  const result = await run(tsc, args).catch((err) => err);
  if (result.code === 'ENOENT') {
    assert.fail(`${tsc} is not installed: run scripts/setup.sh (Debian's node-typescript)`);
  }
  assert.ok(!result.code, `${result.stdout}${result.stderr}`);
});
