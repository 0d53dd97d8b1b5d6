'use strict';
// The timeout example of docs/harness.md, run exactly as written: saved in
// examples/node (under a name of its own) and run from the repository's root.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs/promises');
const path = require('node:path');
const { promisify } = require('node:util');

const { repo } = require('./harness');

const run = promisify(execFile);

test('the virtual-time example of docs/harness.md passes as written', async (t) => {
  if (!await fs.stat(path.join(repo, 'examples/node/node_modules/koffi')).catch(() => null)) {
    assert.fail(`koffi is not installed: run \`npm ci\` in ${path.join(repo, 'examples/node')}`);
  }
  const doc = await fs.readFile(path.join(repo, 'docs', 'harness.md'), 'utf8');
  const found = doc.match(/<!-- example: timeout\.test\.js -->\n```js\n([^]*?)\n```\n/);
  assert.ok(found, 'no example timeout.test.js in docs/harness.md');
  const file = path.join(repo, 'examples', 'node', `timeout-${process.pid}.test.js`);
  t.after(() => fs.rm(file, { force: true }));
  await fs.writeFile(file, `${found[1]}\n`);
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT;
  const result = await run(process.execPath, ['--test', file], { cwd: repo, env })
    .catch((err) => err);
  const output = `${result.stdout}${result.stderr}`;
  assert.ok(!result.code, output);
  assert.match(output, /^# pass 1$/m);
});
