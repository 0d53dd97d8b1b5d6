'use strict';
// The System V objects of a scenario: prepare() takes a TMPDIR whose keys
// nothing uses, a host's segments sit at the keys of that directory's key
// files, and close() removes what a killed host left there.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { prepare } = require('..');
const keys = require('../lib/keys');
const { startProbe, systemVKeys, keyFileKeys } = require('./harness');

// Replaces the package's look at the system's keys for one test: inUse(wanted,
// tried) says which keys of the tried-th directory (from 1) count as used.
function fakeKeysInUse(t, inUse) {
  const { makeKeyFiles, keysInUse } = keys;
  const tried = [];
  keys.makeKeyFiles = (dir) => {
    const made = makeKeyFiles(dir);
    tried.push({ dir, keys: made });
    return made;
  };
  keys.keysInUse = (wanted) => {
    // Every directory passed over is still there while the next is tried.
    tried.slice(0, -1).forEach(({ dir }) => assert.ok(fs.existsSync(dir), dir));
    return inUse(wanted, tried.length);
  };
  t.after(() => Object.assign(keys, { makeKeyFiles, keysInUse }));
  return tried;
}

test('prepare() passes over directories whose keys are in use', async (t) => {
  // One key of each of the first two directories is taken.
  const tried = fakeKeysInUse(t, (wanted, attempt) => (attempt <= 2 ? [wanted[attempt]] : []));
  const { dir, env, simulator } = await prepare();
  t.after(() => simulator.close());
  assert.equal(tried.length, 3);
  assert.equal(env.TMPDIR, path.join(dir, 'tmp'));
  assert.deepEqual(fs.readdirSync(dir).sort(), ['printers.xml', 'tmp']);
  tried.slice(0, 2).forEach((attempt) => assert.ok(!fs.existsSync(attempt.dir), attempt.dir));
  // The key files of the third, made as the library makes them, and moved
  // with their keys.
  assert.deepEqual(Object.values(keyFileKeys(env.TMPDIR)).sort(), [...tried[2].keys].sort());
  for (const file of fs.readdirSync(env.TMPDIR)) {
    const stat = fs.lstatSync(path.join(env.TMPDIR, file));
    assert.ok(stat.isFile(), file);
    assert.equal(stat.mode & 0o777, 0o600, file);
  }
});

test('prepare() gives up when no directory has free keys, and leaves none', async (t) => {
  const tried = fakeKeysInUse(t, (wanted) => wanted);
  await assert.rejects(prepare(), {
    message: /^no temporary directory with free System V keys in 50 tries below .*fauxprint-/,
  });
  assert.equal(tried.length, 50);
  assert.ok(!fs.existsSync(path.dirname(tried[0].dir)));
});

test('a host uses the keys of its key files, and close() removes what a killed one left',
  async (t) => {
    const scenario = await prepare({ printers: [{ hostname: 'plotter-a1' }] });
    const { simulator, env } = scenario;
    t.after(() => simulator.close());
    const probe = startProbe(scenario);
    t.after(() => probe.stop());
    await simulator.ready();

    // Segments at the keys of the qipc_sharedmemory_ files, their locks at
    // those of the qipc_systemsem_ files: all four in use, as the package sees.
    const own = keyFileKeys(env.TMPDIR);
    const names = Object.keys(own);
    assert.equal(names.length, 4, names.join(' '));
    const kept = (prefix) => names.filter((name) => name.startsWith(prefix)).map((n) => own[n]);
    const used = systemVKeys();
    kept('qipc_sharedmemory_').forEach((key) => assert.ok(used.shm.includes(key), `shm ${key}`));
    kept('qipc_systemsem_').forEach((key) => assert.ok(used.sem.includes(key), `sem ${key}`));
    assert.deepEqual(keys.keysInUse(Object.values(own)), Object.values(own));

    // Killed, the host leaves them all behind.
    probe.child.kill('SIGKILL');
    await probe.exited;
    const left = systemVKeys();
    assert.ok(Object.values(own).every((key) => left.shm.includes(key) || left.sem.includes(key)));

    await simulator.close();
    assert.ok(!fs.existsSync(scenario.dir));
    const after = systemVKeys();
    assert.deepEqual(Object.values(own).filter((key) =>
      after.shm.includes(key) || after.sem.includes(key)), []);
  });
