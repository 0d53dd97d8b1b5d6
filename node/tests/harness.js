'use strict';
// What the package's tests share: the programs of the build tree, a console
// client as the host under test, and skipping a check whose command the
// control tool does not have.

const { spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const { setTimeout: sleep } = require('node:timers/promises');

const keys = require('../lib/keys');

// Keys claimed among the tests running on this machine, as the C++ tests'
// SegmentDir claims them: a file per key, named by it in hex, holding the
// claiming process's id. A key that nothing uses yet is free to any
// directory made later, so a scenario's keys could meet those of a test
// whose host has not made its segments yet. prepare() takes only keys that
// it could claim here; the claims go when this process ends, and a claim
// whose process has gone is taken over.
const registry = `/tmp/fauxprint-test-keys-${process.geteuid()}`;
const claims = [];

function claimKey(key) {
  fs.mkdirSync(registry, { mode: 0o700, recursive: true });
  const stat = fs.lstatSync(registry);
  if (!stat.isDirectory() || stat.uid !== process.geteuid()) return false;
  const file = path.join(registry, key.toString(16).padStart(8, '0'));
  const { O_WRONLY, O_CREAT, O_EXCL, O_NOFOLLOW } = fs.constants;
  for (let attempt = 0; attempt < 2; attempt += 1) {
    try {
      const fd = fs.openSync(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0o600);
      fs.writeSync(fd, String(process.pid));
      fs.closeSync(fd);
      claims.push(file);
      return true;
    } catch (err) {
      if (err.code !== 'EEXIST') return false;
    }
    try {
      // A claim still being written (no id yet) counts as alive.
      const holder = Number(fs.readFileSync(file, 'utf8').trim());
      if (!(holder > 0)) return false;
      process.kill(holder, 0);
      return false;
    } catch (err) {
      if (err.code === 'ENOENT') continue;   // released meanwhile
      if (err.code !== 'ESRCH') return false;
      fs.rmSync(file, { force: true });   // its process has gone
    }
  }
  return false;
}

const keysInUseNow = keys.keysInUse;
keys.keysInUse = (wanted) => {
  const used = keysInUseNow(wanted);
  if (used.length) return used;
  return wanted.filter((key) => !claimKey(key));
};
process.on('exit', () => claims.forEach((file) => fs.rmSync(file, { force: true })));

const repo = path.resolve(__dirname, '..', '..');
const bin = path.join(repo, 'build', 'bin');

// The build tree's programs unless the environment names others (the project's
// test command does). Hosts run elsewhere: the paths are made absolute.
const program = (variable, name) => path.resolve(process.env[variable] || path.join(bin, name));
process.env.FAUXPRINT_CTL = program('FAUXPRINT_CTL', 'fauxprint-ctl');
process.env.FAUXPRINT_LIBRARY = program('FAUXPRINT_LIBRARY', 'libfauxprint.so.1');
const probePath = program('FAUXPRINT_PROBE', 'fauxprint-probe');

// How long a test waits for something the simulator does by itself: many
// update cycles, never a measure of speed.
const patience = 30000;

function unknownCommand(err) {
  return err && err.status === 2 && /^unknown command/.test(err.message);
}

// A test of commands that the control tool may not have yet: skipped, with
// the reason, when it answers "unknown command"; failed on anything else.
function withCommands(fn) {
  return async (t) => {
    try {
      await fn(t);
    } catch (err) {
      if (!unknownCommand(err)) throw err;
      t.skip(`fauxprint-ctl has no "${err.args[0]}" command (${err.message})`);
    }
  };
}

// The console client, started in a scenario; `output` grows as it prints.
function startProbe({ dir, env }) {
  const child = spawn(probePath, [], { cwd: dir, env, stdio: ['pipe', 'pipe', 'inherit'] });
  const probe = {
    child,
    output: '',
    exited: once(child, 'exit'),
    // Queues a request: kind 'information' or 'logfile'.
    ask(kind, ip, hostname, modelname) {
      child.stdin.write(`${kind === 'logfile' ? 4 : 3}\n${ip}\n${hostname}\n${modelname}\n`);
    },
    // Resolves once the output holds `count` matches of pattern (a global
    // regular expression); rejects after timeout ms with the output.
    waitFor(pattern, count = 1, timeout = patience) {
      const matches = () => (probe.output.match(pattern) || []).length >= count;
      return new Promise((resolve, reject) => {
        const check = () => {
          if (!matches()) return;
          cleanup();
          resolve();
        };
        const timer = setTimeout(() => {
          cleanup();
          reject(new Error(`no ${count} x ${pattern} within ${timeout} ms in:\n${probe.output}`));
        }, timeout);
        const cleanup = () => {
          clearTimeout(timer);
          child.stdout.off('data', check);
        };
        child.stdout.on('data', check);
        check();
      });
    },
    // Ends the client the way a user does (end of input), and waits for it
    // to exit.
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.stdin.end();
      await probe.exited;
    },
  };
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => { probe.output += chunk; });
  return probe;
}

// Announcement lines of the library for a host name, as a global pattern.
function announcements(hostname) {
  const escaped = hostname.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp(`invoking callback <\\?xml[^\\n]*<Printer hostname="${escaped}"`, 'g');
}

// A tool in dir that runs as script (shell commands) and notes the command
// of every run in dir/runs; runs() resolves with those commands.
async function fakeTool(dir, script) {
  const ctl = path.join(dir, 'fake-ctl');
  const runs = path.join(dir, 'runs');
  await fs.promises.writeFile(ctl, `#!/bin/sh\necho "$1" >> '${runs}'\n${script}\n`,
    { mode: 0o755 });
  const read = () => fs.promises.readFile(runs, 'utf8')
    .then((text) => text.split('\n').slice(0, -1), () => []);
  return { ctl, runs: read };
}

// The real tool behind a fake one that notes every run.
const countedTool = (dir) => fakeTool(dir, `exec '${process.env.FAUXPRINT_CTL}' "$@"`);

// Resolves once condition() (which may return a promise) is true; rejects
// after timeout ms, naming what it waited for. For what happens by itself
// (a killed process that the system reaps), never a measure of speed.
async function until(condition, what, timeout = patience) {
  const end = Date.now() + timeout;
  while (!await condition()) {
    if (Date.now() > end) throw new Error(`not within ${timeout} ms: ${what}`);
    await sleep(20);
  }
}

// The System V keys in use now: of shared memory segments and of semaphores.
// The System V segments and semaphore sets of the machine, each as its key
// and its id: a removed object's key can come back at once (a new file may
// take a freed inode, and so its key), its id does not.
function systemVObjects() {
  const objects = (table) => fs.readFileSync(`/proc/sysvipc/${table}`, 'utf8').split('\n').slice(1)
    .filter((line) => line.trim()).map((line) => {
      const [key, id] = line.trim().split(/\s+/).map(Number);
      return { key, id };
    });
  return { shm: objects('shm'), sem: objects('sem') };
}

// ftok(file, 'Q') of every key file that Qt names in dir (qipc_*), by name.
function keyFileKeys(dir) {
  const names = fs.readdirSync(dir).filter((name) => name.startsWith('qipc_')).sort();
  return Object.fromEntries(names.map((name) => {
    const { ino, dev } = fs.statSync(path.join(dir, name), { bigint: true });
    return [name, Number((ino & 0xffffn) | ((dev & 0xffn) << 16n) | (0x51n << 24n))];
  }));
}

module.exports = {
  repo, patience, withCommands, startProbe, announcements, fakeTool, countedTool, until,
  systemVObjects, keyFileKeys,
};
