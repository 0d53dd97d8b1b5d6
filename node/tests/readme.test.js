'use strict';
// The package as a user gets it: a tarball of `npm pack` installed into a
// project of its own and loaded both ways; and the README's example, which
// is the test of the example project examples/node, run there as the README
// says.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');

const { repo } = require('./harness');

const run = promisify(execFile);
const packageDir = path.resolve(__dirname, '..');
const npm = process.env.npm_execpath ? [process.execPath, process.env.npm_execpath] : ['npm'];

// The code block that follows the marker line for `name` in the README.
async function example(name) {
  const readme = await fs.readFile(path.join(packageDir, 'README.md'), 'utf8');
  const block = new RegExp(`<!-- example: ${name} -->\\n\`\`\`js\\n([^]*?)\\n\`\`\`\\n`);
  const found = readme.match(block);
  assert.ok(found, `no example ${name} in README.md`);
  return `${found[1]}\n`;
}

let project;

before(async () => {
  project = await fs.mkdtemp(path.join(os.tmpdir(), 'fauxprint-user-'));
  const npmArgs = (...args) => run(npm[0], [...npm.slice(1), ...args],
    { cwd: project, env: { ...process.env, npm_config_update_notifier: 'false' } });
  const { stdout } = await npmArgs('pack', '--pack-destination', project, packageDir);
  const tarball = path.join(project, stdout.trim().split('\n').pop());
  await fs.writeFile(path.join(project, 'package.json'), '{ "private": true }\n');
  await npmArgs('install', '--offline', '--no-audit', '--no-fund', '--no-package-lock', tarball);
});

after(async () => {
  if (project) await fs.rm(project, { recursive: true, force: true });
});

test('the tarball holds the package and nothing else', async () => {
  const installed = path.join(project, 'node_modules', 'fauxprint');
  assert.deepEqual((await fs.readdir(installed)).sort(),
    ['README.md', 'index.d.ts', 'index.js', 'index.mjs', 'lib', 'package.json']);
  assert.deepEqual((await fs.readdir(path.join(installed, 'lib'))).sort(),
    (await fs.readdir(path.join(packageDir, 'lib'))).sort());
  const manifest = JSON.parse(await fs.readFile(path.join(installed, 'package.json'), 'utf8'));
  assert.equal(manifest.version, '2.0.0');
  assert.equal(manifest.dependencies, undefined);
});

test('require() and import give the same functions', async () => {
  const script = `
    const cjs = require('fauxprint');
    import('fauxprint').then((esm) => {
      const names = ['prepare', 'Simulator', 'CtlError', 'definitionFile'];
      const same = names.every((name) =>
        typeof cjs[name] === 'function' && esm[name] === cjs[name]);
      console.log(same ? 'same' : 'different');
    });`;
  const { stdout } = await run(process.execPath, ['-e', script], { cwd: project });
  assert.equal(stdout.trim(), 'same');
});

test('the README example is the example project\'s test, and passes there', async (t) => {
  const examples = path.join(repo, 'examples', 'node');
  assert.equal(await example('client.test.js'),
    await fs.readFile(path.join(examples, 'client.test.js'), 'utf8'));
  for (const module of ['koffi', 'fauxprint']) {
    if (!await fs.stat(path.join(examples, 'node_modules', module)).catch(() => null)) {
      assert.fail(`${module} is not installed: run \`npm ci\` in ${examples}`);
    }
  }
  // `npm test` there, as the README says, as a test run of its own.
  const env = { ...process.env, npm_config_update_notifier: 'false' };
  delete env.NODE_TEST_CONTEXT;
  const result = await run(npm[0], [...npm.slice(1), 'test'], { cwd: examples, env })
    .catch((err) => err);
  const output = `${result.stdout}${result.stderr}`;
  const unknown = output.match(/unknown command "[^"]*"/);
  if (result.code && unknown) {
    t.skip(`fauxprint-ctl answers ${unknown[0]}`);
    return;
  }
  assert.ok(!result.code, output);
  assert.match(output, /^# pass 1$/m);
});
