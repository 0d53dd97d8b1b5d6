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
const { startProbe, systemVObjects, keyFileKeys } = require('./harness');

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
    const used = systemVObjects();
    const ownObjects = (table, prefix) => used[table]
      .filter(({ key }) => kept(prefix).includes(key)).map(({ key, id }) => ({ table, key, id }));
    const objects = [...ownObjects('shm', 'qipc_sharedmemory_'), ...ownObjects('sem', 'qipc_systemsem_')];
    assert.deepEqual(objects.map(({ key }) => key).sort(),
      [...kept('qipc_sharedmemory_'), ...kept('qipc_systemsem_')].sort());
    assert.deepEqual(keys.keysInUse(Object.values(own)), Object.values(own));

    // Killed, the host leaves them all behind.
    probe.child.kill('SIGKILL');
    await probe.exited;
    // Ids are per table: a segment and a semaphore set may share one.
    const present = (found) => ({ table, id }) => found[table].some((object) => object.id === id);
    assert.ok(objects.every(present(systemVObjects())));

    // close() removes these very objects. Their keys are not looked at: the
    // directory gone, another test's new key file may take a freed inode and
    // make a segment at the same key.
    await simulator.close();
    assert.ok(!fs.existsSync(scenario.dir));
    assert.deepEqual(objects.filter(present(systemVObjects())), []);
  });
