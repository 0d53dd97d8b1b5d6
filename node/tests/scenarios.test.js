'use strict';
// Scenarios: their directories and environments, two of them side by side,
// and how failures of the tool reach a test.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');

const { prepare, Simulator, CtlError } = require('..');
const { startProbe } = require('./harness');

test('prepare() makes a directory of its own with the host environment', async () => {
  const { dir, env, simulator } = await prepare({ seed: 42, quiet: true });
  try {
    assert.equal(path.dirname(dir), os.tmpdir());
    assert.deepEqual((await fs.readdir(dir)).sort(), ['printers.xml', 'tmp']);
    assert.equal(env.TMPDIR, path.join(dir, 'tmp'));
    assert.equal(env.FAUXPRINT_SEED, '42');
    assert.equal(env.FAUXPRINT_QUIET, '1');
    assert.equal(env.PATH, process.env.PATH);
    assert.equal(simulator.dir, dir);
  } finally {
    await simulator.close();
  }
  await assert.rejects(fs.access(dir), { code: 'ENOENT' });

  // Variables of the caller's that would move the host's files elsewhere.
  process.env.FAUXPRINT_PRINTERS = '/elsewhere/printers.xml';
  try {
    const plain = await prepare();
    await plain.simulator.close();
    assert.equal(plain.env.FAUXPRINT_PRINTERS, undefined);
    assert.equal(plain.env.FAUXPRINT_SEED, undefined);
    assert.equal(plain.env.FAUXPRINT_QUIET, undefined);
  } finally {
    delete process.env.FAUXPRINT_PRINTERS;
  }
});

test('prepare() refuses what a definition file cannot hold', async (t) => {
  const cases = [
    [{ printers: [{ hostname: 'bell\u0007' }] }, /printers\[0\]\.hostname holds a character/],
    [{ printers: [{ hostname: 'a', colour: 'red' }] }, /unknown field "colour"/],
    [{ printers: [{ ip: 7 }] }, /printers\[0\]\.ip must be a string/],
    [{ printers: [{ alerts: 'one' }] }, /alerts must be an array of strings/],
    [{ delays: [1] }, /delays must be \[min, max\]/],
  ];
  for (const [options, message] of cases) {
    await t.test(String(message), () =>
      assert.rejects(prepare(options), { name: 'TypeError', message }));
  }
});

test('no simulator: status 3 from every command, and ready() gives up', async () => {
  const { simulator } = await prepare();
  try {
    for (const call of [() => simulator.status(), () => simulator.list(), () => simulator.show(0),
      () => simulator.set(0, { status: 'Awake' }), () => simulator.send('all')]) {
      await assert.rejects(call(), (err) => {
        assert.ok(err instanceof CtlError);
        assert.equal(err.status, 3);
        assert.equal(err.code, 'FAUXPRINT_NO_SIMULATOR');
        assert.match(err.message, /^no simulator found: /);
        return true;
      });
    }
    await assert.rejects(simulator.ready({ timeout: 200 }),
      { status: 3, message: /^no simulator within 200 ms: no simulator found/ });
  } finally {
    await simulator.close();
  }
});

test('bad slot: status 2, before the tool looks for a simulator', async () => {
  const { simulator } = await prepare();
  try {
    await assert.rejects(simulator.show(1000), {
      name: 'CtlError', status: 2, code: 'FAUXPRINT_USAGE',
      message: 'slot must be a number from 0 to 999, not "1000"',
    });
    await assert.rejects(simulator.remove(-1), { status: 2, message: /^negative numbers/ });
    await assert.rejects(simulator.show('0'), TypeError);
  } finally {
    await simulator.close();
  }
});

test('a tool that cannot be found rejects with the system code', async () => {
  const simulator = new Simulator({ ctl: path.join(os.tmpdir(), 'no-such-fauxprint-ctl') });
  await assert.rejects(simulator.status(), { name: 'CtlError', status: null, code: 'ENOENT' });
});

test('two scenarios side by side never meet', async () => {
  const one = await prepare({ printers: [{ hostname: 'one-a' }, { hostname: 'one-b' }] });
  const two = await prepare({ printers: [{ hostname: 'two-a' }] });
  const hosts = [startProbe(one), startProbe(two)];
  try {
    await Promise.all([one.simulator.ready(), two.simulator.ready()]);
    await one.simulator.set(0, { status: 'Unreachable' });
    await two.simulator.set(3, { hostname: 'two-d' });

    const names = async (sim) => (await sim.list()).map((p) => [p.slot, p.hostname, p.status]);
    assert.deepEqual(await names(one.simulator), [[0, 'one-a', 'Unreachable'], [1, 'one-b', '']]);
    assert.deepEqual(await names(two.simulator), [[0, 'two-a', ''], [3, 'two-d', '']]);
  } finally {
    await Promise.all(hosts.map((host) => host.stop()));
    await Promise.all([one.simulator.close(), two.simulator.close()]);
  }
});
