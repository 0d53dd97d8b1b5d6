'use strict';
// A client that loads the library into the test process itself: the
// scenario's variables written where the C library reads them (libc's
// environment, which Jest's per-file process.env and a worker thread's copy
// never reach), the simulator of this very process stopped before its
// scenario goes, and the segments of open scenarios removed when a signal
// ends the test process. The native calls go through koffi when the test
// project has it; it is no dependency of this package.

const fs = require('node:fs');
const { createRequire } = require('node:module');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const keys = require('./keys');
const { scenarioVariables } = require('./scenario');

// Variables a scenario sets for a client in this process: every one it
// sets for its host, so that the two cannot drift apart, and the tool that
// plays its timeline.
const processVariables = ['TMPDIR', 'FAUXPRINT_CTL', ...scenarioVariables];

let native;

// koffi as the process has it: the instance a client loaded already, else
// one found from this package or from the working directory (the test
// project); null without.
function findKoffi() {
  const loaded = Object.keys(require.cache || {})
    .find((file) => /[\\/]node_modules[\\/]koffi[\\/]index\.c?js$/.test(file));
  for (const [from, name] of [[__filename, loaded], [__filename, 'koffi'],
    [path.join(process.cwd(), 'package.json'), 'koffi']]) {
    if (!name) continue;
    try {
      return createRequire(from)(name);
    } catch (err) {
      // Not there.
    }
  }
  return null;
}

// koffi's handles on libc, or null without koffi.
function nativeCalls() {
  if (native !== undefined) return native;
  native = null;
  const koffi = findKoffi();
  if (koffi) {
    try {
      const libc = koffi.load('libc.so.6');
      native = {
        koffi,
        getenv: libc.func('const char *getenv(const char *name)'),
        setenv: libc.func('int setenv(const char *name, const char *value, int overwrite)'),
        unsetenv: libc.func('int unsetenv(const char *name)'),
        shmget: libc.func('int shmget(int key, size_t size, int flags)'),
        shmctl: libc.func('int shmctl(int id, int command, void *status)'),
        semget: libc.func('int semget(int key, int count, int flags)'),
        semctl: libc.func('int semctl(int id, int number, int command)'),
      };
    } catch (err) {
      native = null;
    }
  }
  return native;
}

// Sets (undefined: unsets) a variable in process.env and in libc's environment.
function writeVariable(name, value) {
  const calls = nativeCalls();
  if (value === undefined) {
    delete process.env[name];
    if (calls) calls.unsetenv(name);
  } else {
    process.env[name] = value;
    if (calls) calls.setenv(name, value, 1);
  }
}

// The scenario applied to this process now: { dir, undo }.
let applied = null;

/**
 * Writes the scenario's variables into this process for a client loaded
 * here, FAUXPRINT_PRINTERS and FAUXPRINT_LOG_DIR pointing into the scenario
 * directory; resolves with the route taken, 'libc' (through koffi) or
 * 'process.env'. undo() puts back what was there.
 */
function applyToProcess(dir, env) {
  if (applied && applied.dir !== dir) {
    throw new Error(`the scenario ${applied.dir} is applied to this process: close its `
      + 'simulator first');
  }
  if (applied) return applied.route;
  const calls = nativeCalls();
  const wanted = {
    ...Object.fromEntries(processVariables.map((name) => [name, env[name]])),
    FAUXPRINT_PRINTERS: path.join(dir, 'printers.xml'),
    FAUXPRINT_LOG_DIR: path.join(dir, 'logs'),
  };
  const before = processVariables.map((name) => [name, process.env[name],
    calls ? calls.getenv(name) ?? undefined : undefined]);
  for (const [name, value] of Object.entries(wanted)) writeVariable(name, value);
  const route = calls ? 'libc' : 'process.env';
  applied = {
    dir,
    route,
    undo() {
      for (const [name, own, libc] of before) {
        if (own === undefined) delete process.env[name];
        else process.env[name] = own;
        if (calls && libc === undefined) calls.unsetenv(name);
        else if (calls) calls.setenv(name, libc, 1);
      }
      applied = null;
    },
  };
  return route;
}

/** Undoes applyToProcess() of the scenario in dir, if it is the one applied. */
function undoProcess(dir) {
  if (applied && applied.dir === dir) applied.undo();
}

/**
 * Marks the segments and removes the semaphores at the keys of tmpdir's key
 * files (made by the scenario, whose keys were free then), through koffi;
 * false without it. A segment still attached goes once its last process
 * detaches or ends. Synchronous, for a signal handler.
 */
function removeObjects(tmpdir) {
  const calls = nativeCalls();
  if (!calls) return false;
  const IPC_RMID = 0;
  for (const file of keys.keyFiles(tmpdir)) {
    let key;
    try {
      key = keys.systemKey(file);
    } catch (err) {
      continue;
    }
    const segment = calls.shmget(key, 0, 0);
    if (segment !== -1) calls.shmctl(segment, IPC_RMID, null);
    const semaphore = calls.semget(key, 0, 0);
    if (semaphore !== -1) calls.semctl(semaphore, 0, IPC_RMID);
  }
  return true;
}

// Simulators whose scenario directory is still there.
const open = new Set();
const signals = ['SIGTERM', 'SIGINT'];

// On SIGTERM or SIGINT: each open scenario's segments and directory go. The
// signal then ends the process as it would have, unless someone else (the
// test runner) listens to it and so decides.
function onSignal(signal) {
  for (const simulator of open) {
    const tmp = simulator.env.TMPDIR;
    if (!removeObjects(tmp)) {
      spawnSync(simulator.tool.command, ['cleanup'], { env: simulator.env, stdio: 'ignore',
        timeout: 5000 });
    }
    fs.rmSync(simulator.dir, { recursive: true, force: true });
    undoProcess(simulator.dir);
  }
  open.clear();
  signals.forEach((name) => process.removeListener(name, onSignal));
  if (process.listenerCount(signal) === 0) process.kill(process.pid, signal);
}

/** Keeps a scenario's simulator for the signal handler until forget(). */
function track(simulator) {
  if (!open.size) signals.forEach((name) => process.on(name, onSignal));
  open.add(simulator);
}

function forget(simulator) {
  open.delete(simulator);
  if (!open.size) signals.forEach((name) => process.removeListener(name, onSignal));
}

/**
 * Stops the simulator of this process, when status names this process as
 * its owner: through koffi, OrvDiscoveryTerminate of the library this
 * process loaded. Resolves with true when it called it.
 */
function terminateHere(status) {
  const calls = nativeCalls();
  if (!status || !status.owner || status.owner.pid !== process.pid || !calls) return false;
  let maps = '';
  try {
    maps = fs.readFileSync('/proc/self/maps', 'utf8');
  } catch (err) {
    return false;
  }
  const line = maps.split('\n').find((text) => /\/libfauxprint\.so[.\d]*$/.test(text));
  if (!line) return false;
  const library = calls.koffi.load(line.slice(line.indexOf('/')));
  library.func('int OrvDiscoveryTerminate(void)')();
  return true;
}

module.exports = {
  applyToProcess, undoProcess, removeObjects, track, forget, terminateHere,
};
