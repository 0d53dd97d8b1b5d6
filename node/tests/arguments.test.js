'use strict';
// What the package refuses before the tool runs, and what its messages
// tell: timeouts that a timer cannot keep, seeds the library cannot take,
// unknown filters, fields and kinds, a tool that cannot be found, a
// definition file that cannot be read.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');

const { prepare, Simulator, definitionFile } = require('..');
const { fakeTool, until } = require('./harness');

async function scratch(t, name) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), `fauxprint-${name}-`));
  t.after(() => fs.rm(dir, { recursive: true, force: true }));
  return dir;
}

test('a timeout that a timer cannot keep is refused everywhere one is taken', async (t) => {
  const dir = await scratch(t, 'timeouts');
  // The follower's journal --follow runs until stopped: one that ended
  // would read the rest of the journal through a session of its own, at a
  // moment of its own.
  const tool = await fakeTool(dir, 'case "$1" in journal) exec sleep 600;; esac\nexit 3');
  const sim = new Simulator({ ctl: tool.ctl, env: { ...process.env, TMPDIR: dir } });
  const follower = await sim.follow();
  t.after(() => follower.stop().catch(() => {}));
  const takers = [
    ['ready() timeout', (value) => sim.ready({ timeout: value })],
    ['ready() interval', (value) => sim.ready({ interval: value }), 'interval'],
    ['cycle()', (value) => sim.cycle({ timeout: value })],
    ['settle()', (value) => sim.settle({ timeout: value })],
    ['reset()', (value) => sim.reset({ timeout: value })],
    ['waitIdle()', (value) => sim.waitIdle({ timeout: value })],
    ['waitForRequest()', (value) => sim.waitForRequest({}, { timeout: value })],
    ['run()', (value) => sim.run(['status'], { timeout: value })],
    ['Follower.waitFor()', (value) => follower.waitFor(() => true, { timeout: value })],
    ['Simulator grace', async (value) => new Simulator({ grace: value }), 'grace'],
  ];
  const values = [
    [2 ** 31, RangeError, 'must be from 0 to 2147483647 ms (about 24.8 days), not 2147483648'],
    [-1, RangeError, 'must be from 0 to 2147483647 ms (about 24.8 days), not -1'],
    [Infinity, RangeError, 'must be from 0 to 2147483647 ms (about 24.8 days), not Infinity'],
    [NaN, TypeError, 'must be a number of milliseconds, not NaN'],
    ['100', TypeError, 'must be a number of milliseconds, not "100"'],
    [null, TypeError, 'must be a number of milliseconds, not null'],
  ];
  for (const [what, call, name = 'timeout'] of takers) {
    await t.test(what, async () => {
      for (const [value, type, message] of values) {
        await assert.rejects(call(value), { name: type.name, message: `${name} ${message}` },
          String(value));
      }
    });
  }
  // Nothing but the follower ran (once its process has started).
  await until(async () => (await tool.runs()).length > 0, 'the follower started');
  assert.deepEqual(await tool.runs(), ['journal']);
});

test('seeds: what the library takes passes, the rest is refused with the range', async (t) => {
  const taken = [[0, '0'], [2 ** 53 - 1, '9007199254740991'],
    [2n ** 64n - 1n, '18446744073709551615'], [7n, '7']];
  for (const [seed, variable] of taken) {
    const { env, simulator } = await prepare({ seed });
    await simulator.close();
    assert.equal(env.FAUXPRINT_SEED, variable);
  }
  const range = 'seed must be a whole number from 0 to 18446744073709551615 '
    + '(a bigint beyond 9007199254740991)';
  const refused = [[-1, '-1'], [1.5, '1.5'], [2 ** 53, '9007199254740992'],
    [2n ** 64n, '18446744073709551616n'], [-1n, '-1n'], ['7', '"7"'], [NaN, 'NaN']];
  const dir = await scratch(t, 'seeds');
  const tool = await fakeTool(dir, 'exit 3');
  const sim = new Simulator({ ctl: tool.ctl, env: { ...process.env, TMPDIR: dir } });
  for (const [seed, shown] of refused) {
    const error = { name: 'TypeError', message: `${range}, not ${shown}` };
    await assert.rejects(prepare({ seed }), error);
    await assert.rejects(sim.seed(seed), error);
  }
  assert.deepEqual(await tool.runs(), []);
});

test('unknown words are refused with the known ones', async (t) => {
  const dir = await scratch(t, 'words');
  const tool = await fakeTool(dir, 'exit 3');
  const sim = new Simulator({ ctl: tool.ctl, env: { ...process.env, TMPDIR: dir } });
  const filters = '(known: since, kind, host, hostname, ip, model)';
  const kinds = '(information-request, logfile-request, information, logfile, request)';
  const cases = [
    [() => sim.set(0, { model: 'x' }), 'fields has an unknown field "model" (known: hostname, ip, '
      + 'modelname, status, firmwareVersion, printerType, partNumber, alerts)'],
    [() => sim.journal({ hots: 'a' }), `unknown journal filter "hots" ${filters}`],
    [() => sim.follow({ colour: 'red' }), `unknown journal filter "colour" ${filters}`],
    [() => sim.countRequests({ Host: 'a' }), `unknown journal filter "Host" ${filters}`],
    [() => sim.waitForRequest({ name: 'a' }), `unknown journal filter "name" ${filters}`],
    [() => sim.countRequests({ kind: 'announcement' }),
      `kind must be a request kind ${kinds}, not "announcement"`],
    [() => sim.waitForRequest({ kind: 'answer' }),
      `kind must be a request kind ${kinds}, not "answer"`],
    [() => sim.journal({ host: 'a', hostname: 'b' }),
      'filters host and hostname name the same thing: give one, not "a" and "b"'],
  ];
  for (const [call, message] of cases) {
    await assert.rejects(call(), { name: 'TypeError', message });
  }
  assert.deepEqual(await tool.runs(), []);
});

test('a tool that cannot be started says where it was looked for', async (t) => {
  const dir = await scratch(t, 'missing');
  const empty = path.join(dir, 'empty');
  await fs.mkdir(empty);
  const plain = path.join(dir, 'not-executable');
  await fs.writeFile(plain, '#!/bin/sh\n', { mode: 0o644 });
  const missing = path.join(dir, 'no-such-ctl');
  const hint = ' (set the ctl option or FAUXPRINT_CTL, or put it on PATH)';
  const cases = [
    [{ ctl: missing }, `not found at "${missing}", named by the ctl option${hint}`, 'ENOENT'],
    [{ env: { ...process.env, FAUXPRINT_CTL: missing } },
      `not found at "${missing}", named by FAUXPRINT_CTL${hint}`, 'ENOENT'],
    [{ env: { PATH: empty } }, `not found on PATH (PATH is "${empty}")${hint}`, 'ENOENT'],
    [{ ctl: plain }, `"${plain}", named by the ctl option, cannot be started: spawn ${plain} `
      + `EACCES${hint}`, 'EACCES'],
  ];
  // The package's tests name the build's tool in FAUXPRINT_CTL: not here.
  const named = process.env.FAUXPRINT_CTL;
  delete process.env.FAUXPRINT_CTL;
  t.after(() => { process.env.FAUXPRINT_CTL = named; });
  for (const [options, why, code] of cases) {
    const sim = new Simulator({ env: { ...process.env, TMPDIR: dir }, ...options });
    const message = `cannot run fauxprint-ctl: ${why}`;
    const expected = { name: 'CtlError', status: null, code, message };
    await assert.rejects(sim.status(), { ...expected, args: ['status'] });
    await assert.rejects(sim.run(['list']), { ...expected, args: ['list'] });
    await assert.rejects((await sim.follow()).stop(), expected);
    await sim.close();
  }
});

test('prepare({ printersFile }) copies a definition file, or says why not', async (t) => {
  const dir = await scratch(t, 'printers-file');
  const file = path.join(dir, 'mine.xml');
  const text = definitionFile([{ hostname: 'plotter-a1', alerts: ['Cyan ink low'] }]);
  await fs.writeFile(file, text);
  const copied = await prepare({ printersFile: file });
  t.after(() => copied.simulator.close());
  // A copy: the scenario's own, whatever becomes of the file.
  await fs.writeFile(file, 'changed later\n');
  assert.equal(await fs.readFile(path.join(copied.dir, 'printers.xml'), 'utf8'), text);
  assert.equal(copied.env.FAUXPRINT_PRINTERS, undefined);

  const cases = [
    [{ printers: [], printersFile: file }, TypeError, 'give printers or printersFile, not both'],
    [{ printersFile: 7 }, TypeError, 'printersFile must be the path of a definition file'],
    [{ printersFile: path.join(dir, 'none.xml') }, Error,
      new RegExp(`^printersFile "${dir}/none\\.xml" cannot be read: ENOENT`)],
    [{ printersFile: dir }, Error, new RegExp(`^printersFile "${dir}" cannot be read: EISDIR`)],
  ];
  for (const [options, type, message] of cases) {
    await assert.rejects(prepare(options), { name: type.name, message });
  }
});
