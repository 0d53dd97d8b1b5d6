'use strict';
// The timeout example of docs/harness.md, run exactly as written from the
// repository's root, with this package installed as `fauxprint`.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs/promises');
const os = require('node:os');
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
  const project = await fs.mkdtemp(path.join(os.tmpdir(), 'fauxprint-doc-'));
  t.after(() => fs.rm(project, { recursive: true, force: true }));
  await fs.mkdir(path.join(project, 'node_modules'));
  await fs.symlink(path.resolve(__dirname, '..'), path.join(project, 'node_modules', 'fauxprint'));
  const file = path.join(project, 'timeout.test.js');
  await fs.writeFile(file, `${found[1]}\n`);
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT;
  const result = await run(process.execPath, ['--test', file], { cwd: repo, env })
    .catch((err) => err);
  const output = `${result.stdout}${result.stderr}`;
  assert.ok(!result.code, output);
  assert.match(output, /^# pass 1$/m);
});
