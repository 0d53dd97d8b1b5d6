'use strict';
// A test harness for clients of the printer discovery simulator: scenarios in
// directories of their own, and every action of fauxprint-ctl as a promise.
// Everything goes through the tool with --json; nothing but JSON is parsed.

const { execFile, spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');
const { setTimeout: sleep } = require('node:timers/promises');

// The tool's exit statuses and the codes that stand for them on an error.
const exitCodes = {
  1: 'FAUXPRINT_FAILED',
  2: 'FAUXPRINT_USAGE',
  3: 'FAUXPRINT_NO_SIMULATOR',
};

// Host variables that would move a scenario's files or behaviour elsewhere;
// a scenario sets them itself or leaves them unset.
const scenarioVariables = [
  'FAUXPRINT_PRINTERS', 'FAUXPRINT_LOG_DIR', 'FAUXPRINT_QUIET', 'FAUXPRINT_SEED',
];

// Printer fields in the definition file's order: the Printer element's
// attributes, then the Information element's.
const printerAttributes = ['hostname', 'ip', 'modelname'];
const informationAttributes = ['status', 'firmwareVersion', 'printerType', 'partNumber'];
const textFields = [...printerAttributes, ...informationAttributes];
// Fields of `show` output that a definition file or `set` does not carry.
const derivedFields = ['slot', 'pending', 'fault'];

class CtlError extends Error {
  constructor(message, { status = null, code, args = [], stderr = '' } = {}) {
    super(message);
    this.name = 'CtlError';
    this.status = status;
    this.code = code;
    this.args = args;
    this.stderr = stderr;
  }
}

// The last error line of the tool (warnings aside), without its prefix.
function errorLine(stderr) {
  const lines = stderr.split('\n').filter((line) =>
    line.startsWith('fauxprint-ctl: ') && !line.startsWith('fauxprint-ctl: warning: '));
  return lines.length ? lines[lines.length - 1].slice('fauxprint-ctl: '.length) : '';
}

// Characters that XML 1.0 cannot carry at all, escaped or not.
const unwritable = /[^\t\n\r\u0020-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/u;

function escapeXml(value, what, attribute) {
  if (unwritable.test(value)) {
    throw new TypeError(`${what} holds a character that a definition file cannot carry`);
  }
  let text = value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/\r/g, '&#13;');
  // A parser turns white space in an attribute into plain spaces unless escaped.
  if (attribute) text = text.replace(/"/g, '&quot;').replace(/\t/g, '&#9;').replace(/\n/g, '&#10;');
  return text;
}

function checkPrinter(printer, where) {
  if (printer === null || typeof printer !== 'object' || Array.isArray(printer)) {
    throw new TypeError(`${where} must be an object`);
  }
  for (const [key, value] of Object.entries(printer)) {
    if (derivedFields.includes(key) || value === undefined) continue;
    if (key === 'alerts') {
      if (!Array.isArray(value) || value.some((alert) => typeof alert !== 'string')) {
        throw new TypeError(`${where}.alerts must be an array of strings`);
      }
    } else if (!textFields.includes(key)) {
      throw new TypeError(`${where} has an unknown field "${key}"`);
    } else if (typeof value !== 'string') {
      throw new TypeError(`${where}.${key} must be a string`);
    }
  }
}

function attributes(printer, names, where) {
  return names.filter((name) => printer[name] !== undefined)
    .map((name) => ` ${name}="${escapeXml(printer[name], `${where}.${name}`, true)}"`).join('');
}

/**
 * A printer definition file holding `printers`, plain objects with the fields
 * of `fauxprint-ctl show --json`, in slots 0, 1, 2... in that order.
 */
function definitionFile(printers) {
  if (!Array.isArray(printers)) throw new TypeError('printers must be an array');
  const lines = ['<?xml version="1.0" encoding="utf-8"?>', '<Printers>'];
  printers.forEach((printer, index) => {
    const where = `printers[${index}]`;
    checkPrinter(printer, where);
    lines.push(`  <Printer${attributes(printer, printerAttributes, where)}>`);
    lines.push(`    <Information${attributes(printer, informationAttributes, where)}/>`);
    const alerts = printer.alerts || [];
    if (alerts.length) {
      lines.push('    <Alerts>');
      alerts.forEach((alert, i) =>
        lines.push(`      <Alert>${escapeXml(alert, `${where}.alerts[${i}]`, false)}</Alert>`));
      lines.push('    </Alerts>');
    }
    lines.push('  </Printer>');
  });
  lines.push('</Printers>', '');
  return lines.join('\n');
}

function checkSlot(slot) {
  if (!Number.isInteger(slot)) {
    throw new TypeError(`slot must be an integer, not ${JSON.stringify(slot)}`);
  }
  return String(slot);
}

// Whole milliseconds as the tool's decimal seconds.
function seconds(milliseconds) {
  return String(Math.round(Math.max(0, milliseconds)) / 1000);
}

// The tool's filter options for journal queries.
function filterOptions(filters = {}) {
  const args = [];
  for (const [key, value] of Object.entries(filters)) {
    if (value === undefined) continue;
    if (!['since', 'kind', 'host', 'ip'].includes(key)) {
      throw new TypeError(`unknown journal filter "${key}"`);
    }
    args.push(`--${key}=${value}`);
  }
  return args;
}

// The request kinds as `journal` names them, from the short names that
// `wait request` takes.
function requestKind(kind) {
  if (kind === undefined) return 'request';
  return ['information', 'logfile'].includes(kind) ? `${kind}-request` : kind;
}

// The CtlError for a run of the tool that failed.
function failure(ctl, args, timeout, err, stderr) {
  const command = `fauxprint-ctl ${args.join(' ')}`;
  if (typeof err.code === 'number') {
    return new CtlError(errorLine(stderr) || `${command} exited with status ${err.code}`,
      { status: err.code, code: exitCodes[err.code] || 'FAUXPRINT_FAILED', args, stderr });
  }
  if (err.killed) {
    return new CtlError(`${command} did not end within ${timeout} ms`,
      { code: 'FAUXPRINT_TIMEOUT', args, stderr });
  }
  if (err.signal) {
    return new CtlError(`${command} was ended by ${err.signal}`,
      { code: 'FAUXPRINT_FAILED', args, stderr });
  }
  // The tool could not be started: err.code is ENOENT, EACCES...
  return new CtlError(`cannot run ${ctl}: ${err.message}`, { code: err.code, args, stderr });
}

// Runs a command with --json and resolves with what it printed, parsed.
async function runJson(simulator, args, options) {
  const stdout = await simulator.run([...args, '--json'], options);
  try {
    return JSON.parse(stdout);
  } catch (err) {
    throw new CtlError(`fauxprint-ctl ${args.join(' ')} printed no JSON: ${err.message}`,
      { code: 'FAUXPRINT_BAD_OUTPUT', args });
  }
}

// For commands that wait: the tool's own timeout ends them, the process
// timeout only a tool that hangs.
function waitArgs(timeout) {
  return { args: [`--timeout=${seconds(timeout)}`], options: { timeout: timeout + 30000 } };
}

// Followers still running. They keep no test process alive, and end with it.
const followers = new Set();
process.on('exit', () => followers.forEach((follower) => follower.child.kill('SIGTERM')));

// Entries of a `journal --follow --json` that runs until stop(). While it
// runs it holds the journal's segment, so the journal stays readable after
// the host has ended.
class Follower {
  constructor(simulator, filters) {
    this.simulator = simulator;
    this.filters = filters;
    this.entries = [];
    this.stderr = '';
    this.args = ['journal', '--follow', '--json', ...filterOptions(filters)];
    this.child = spawn(simulator.ctl, this.args,
      { env: simulator.env, stdio: ['ignore', 'pipe', 'pipe'] });
    followers.add(this);
    this.exited = new Promise((resolve) => {
      this.child.on('error', (err) => resolve({ err }));
      this.child.on('close', (code, signal) => resolve({ code, signal }));
    }).finally(() => followers.delete(this));
    this.child.unref();
    this.child.stdout.unref();
    this.child.stderr.unref();
    let partial = '';
    this.child.stdout.setEncoding('utf8').on('data', (text) => {
      const lines = (partial + text).split('\n');
      partial = lines.pop();
      for (const line of lines) {
        try {
          this.take(JSON.parse(line));
        } catch (err) {
          this.badLine = this.badLine || line;
        }
      }
    });
    this.child.stderr.setEncoding('utf8').on('data', (text) => { this.stderr += text; });
    this.waiters = [];
  }

  take(entry) {
    const last = this.entries[this.entries.length - 1];
    if (last && entry.seq <= last.seq) return;
    this.entries.push(entry);
    this.waiters = this.waiters.filter((waiter) => !waiter(entry));
  }

  /** Resolves with the first entry, seen or to come, for which match(entry) is true. */
  waitFor(match, { timeout = 30000 } = {}) {
    const seen = this.entries.find(match);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((waiter) => waiter !== check);
        reject(new CtlError(`no matching journal entry within ${timeout} ms`,
          { code: 'FAUXPRINT_TIMEOUT', args: this.args }));
      }, timeout);
      const check = (entry) => {
        if (!match(entry)) return false;
        clearTimeout(timer);
        resolve(entry);
        return true;
      };
      this.waiters.push(check);
    });
  }

  /**
   * Reads what the follower has not printed yet, ends it, and resolves with
   * every entry it saw.
   */
  async stop() {
    const running = this.child.exitCode === null && this.child.signalCode === null;
    // Waited for now: the follower keeps the test process alive until it ends.
    this.child.ref();
    this.child.stdout.ref();
    this.child.stderr.ref();
    if (running) {
      const last = this.entries[this.entries.length - 1];
      const rest = await this.simulator.journal({ ...this.filters, since: last ? last.seq : 0 })
        .catch(() => []);
      rest.forEach((entry) => this.take(entry));
      this.child.kill('SIGTERM');
    }
    const { err, code, signal } = await this.exited;
    if (err) throw failure(this.simulator.ctl, this.args, 0, err, this.stderr);
    if (code || (signal && !running)) {
      throw failure(this.simulator.ctl, this.args, 0,
        Object.assign(new Error('journal --follow failed'), { code, signal }), this.stderr);
    }
    if (this.badLine !== undefined) {
      throw new CtlError(`fauxprint-ctl ${this.args.join(' ')} printed no JSON: ${this.badLine}`,
        { code: 'FAUXPRINT_BAD_OUTPUT', args: this.args });
    }
    return this.entries;
  }
}

class Simulator {
  /**
   * options.env: the environment of the simulator's host (its TMPDIR above
   * all); options.ctl: the tool; options.dir: a scenario directory that
   * close() removes; options.delays: [min, max] applied by the first ready().
   */
  constructor({ env = process.env, ctl, dir = null, delays = null } = {}) {
    this.env = env;
    this.ctl = ctl || env.FAUXPRINT_CTL || process.env.FAUXPRINT_CTL || 'fauxprint-ctl';
    this.dir = dir;
    this.pendingDelays = delays;
  }

  /** Runs the tool with args; resolves with its standard output. */
  run(args, { timeout = 0 } = {}) {
    return new Promise((resolve, reject) => {
      const options = { env: this.env, encoding: 'utf8', maxBuffer: 256 * 1024 * 1024, timeout };
      execFile(this.ctl, args, options, (err, stdout, stderr) => {
        if (err) reject(failure(this.ctl, args, timeout, err, stderr));
        else resolve(stdout);
      });
    });
  }

  /** Waits until a simulator is up, then applies the scenario's delays. */
  async ready({ timeout = 30000, interval = 50 } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      try {
        const status = await this.status();
        if (this.pendingDelays) {
          await this.delays(...this.pendingDelays);
          this.pendingDelays = null;
        }
        return status;
      } catch (err) {
        if (err.status !== 3) throw err;
        if (Date.now() >= end) {
          err.message = `no simulator within ${timeout} ms: ${err.message}`;
          throw err;
        }
      }
      await sleep(interval);
    }
  }

  /** The simulator's state: printers, pending announcements, delays, counters. */
  async status() { return runJson(this, ['status']); }

  /** The printers in use, in slot order. */
  async list() { return runJson(this, ['list']); }

  /** The printer in slot. */
  async show(slot) { return runJson(this, ['show', checkSlot(slot)]); }

  /** Changes the given fields of the printer in slot (creating it), marks it for announcement. */
  async set(slot, fields) {
    const args = ['set', checkSlot(slot)];
    checkPrinter(fields, 'fields');
    for (const name of textFields) {
      if (fields[name] !== undefined) args.push(`--${name}=${fields[name]}`);
    }
    if (fields.alerts !== undefined) {
      args.push('--clear-alerts', ...fields.alerts.map((alert) => `--alert=${alert}`));
    }
    await this.run(args);
  }

  /** Frees slot. */
  async remove(slot) { await this.run(['delete', checkSlot(slot)]); }

  /** Marks the printer in slot, or every printer with 'all', for announcement. */
  async send(slot) {
    await this.run(slot === 'all' ? ['send', '--all'] : ['send', checkSlot(slot)]);
  }

  /** Sets the shortest and longest delay between cycles, in seconds (decimal). */
  async delays(min, max) { await this.run(['delays', String(min), String(max)]); }

  /** The printers in use as a definition file (XML text). */
  async exportScenario() { return this.run(['export']); }

  /** Replaces every printer with those of a definition file: its XML text or its path. */
  async importScenario(xmlOrPath) {
    if (!xmlOrPath.trimStart().startsWith('<')) {
      await this.run(['import', xmlOrPath]);
      return;
    }
    const scratch = await fs.mkdtemp(path.join(this.dir || os.tmpdir(), 'import-'));
    try {
      const file = path.join(scratch, 'printers.xml');
      await fs.writeFile(file, xmlOrPath);
      await this.run(['import', file]);
    } finally {
      await fs.rm(scratch, { recursive: true, force: true });
    }
  }

  /** Runs an update cycle now; resolves once its last callback has returned. */
  async cycle({ timeout = 30000 } = {}) {
    const wait = waitArgs(timeout);
    await this.run(['cycle', '--wait', ...wait.args], wait.options);
  }

  /** Resolves once a cycle has completed with nothing new and no request waiting. */
  async waitIdle({ timeout = 30000 } = {}) {
    const wait = waitArgs(timeout);
    await this.run(['wait', 'idle', ...wait.args], wait.options);
  }

  /** Journal entries, oldest first, filtered by since, kind, host and ip. */
  async journal(filters) { return runJson(this, ['journal', ...filterOptions(filters)]); }

  /**
   * Follows the journal from its oldest entry on: resolves with a follower
   * whose `entries` grow as entries arrive; its stop() ends it.
   */
  async follow(filters = {}) {
    return new Follower(this, filters);
  }

  /** Empties the journal. */
  async clearJournal() { await this.run(['journal', '--clear']); }

  /** How many requests match the filters (kind: 'information', 'logfile' or a journal kind). */
  async countRequests(filters = {}) {
    const args = filterOptions({ ...filters, kind: requestKind(filters.kind) });
    return (await runJson(this, ['journal', '--count', ...args])).count;
  }

  /**
   * Resolves with the first request entry matching the filters recorded after
   * the call, or after entry `since` when given.
   */
  async waitForRequest(filters = {}, { timeout = 30000 } = {}) {
    const wait = waitArgs(timeout);
    const args = ['wait', 'request', ...filterOptions(filters), ...wait.args];
    return runJson(this, args, wait.options);
  }

  /**
   * Sets a fault on the printer in slot: 'drop', 'malformed', 'repeat',
   * 'late' (options.cycles) or 'clear'; options.times, options.probability.
   */
  async fault(slot, mode, { cycles, times, probability } = {}) {
    const args = ['fault', checkSlot(slot), String(mode)];
    if (mode === 'late') {
      if (!Number.isInteger(cycles)) throw new TypeError('a late fault needs options.cycles');
      args.push(String(cycles));
    }
    if (times !== undefined) args.push(`--times=${times}`);
    if (probability !== undefined) args.push(`--probability=${probability}`);
    await this.run(args);
  }

  /** The faults in effect. */
  async faults() { return runJson(this, ['faults']); }

  /** Clears every fault. */
  async clearFaults() { await this.run(['fault', '--clear-all']); }

  /** Reseeds the generator of delays and fault probabilities. */
  async seed(n) { await this.run(['seed', String(n)]); }

  /** Removes the scenario directory (stop the host first). */
  async close() {
    if (this.dir) await fs.rm(this.dir, { recursive: true, force: true });
    this.dir = null;
  }
}

/**
 * Makes a scenario directory with its printers.xml and a TMPDIR of its own;
 * resolves with { dir, env, simulator }. Start the host with cwd: dir, env.
 */
async function prepare({ printers = [], delays, seed, quiet = false, ctl } = {}) {
  const xml = definitionFile(printers);
  if (delays !== undefined && (!Array.isArray(delays) || delays.length !== 2)) {
    throw new TypeError('delays must be [min, max] in seconds');
  }
  if (seed !== undefined && !Number.isInteger(seed)) throw new TypeError('seed must be an integer');
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'fauxprint-'));
  try {
    await fs.writeFile(path.join(dir, 'printers.xml'), xml);
    await fs.mkdir(path.join(dir, 'tmp'));
  } catch (err) {
    await fs.rm(dir, { recursive: true, force: true });
    throw err;
  }
  const env = { ...process.env, TMPDIR: path.join(dir, 'tmp') };
  for (const name of scenarioVariables) delete env[name];
  if (seed !== undefined) env.FAUXPRINT_SEED = String(seed);
  if (quiet) env.FAUXPRINT_QUIET = '1';
  const simulator = new Simulator({ env, ctl, dir, delays: delays || null });
  return { dir, env, simulator };
}

module.exports = { prepare, Simulator, CtlError, definitionFile };
