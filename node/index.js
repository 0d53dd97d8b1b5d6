'use strict';
// A test harness for clients of the printer discovery simulator: scenarios in
// directories of their own, and every action of fauxprint-ctl as a promise.
// A Simulator sends its commands through one `fauxprint-ctl session`, which
// answers in JSON lines; nothing but JSON is parsed.

const { AssertionError } = require('node:assert');
const { execFile, spawn } = require('node:child_process');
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
  'FAUXPRINT_CLOCK', 'FAUXPRINT_DELAYS', 'FAUXPRINT_JOURNAL',
];

// Printer fields in the definition file's order: the Printer element's
// attributes, then the Information element's.
const printerAttributes = ['hostname', 'ip', 'modelname'];
const informationAttributes = ['status', 'firmwareVersion', 'printerType', 'partNumber'];
const textFields = [...printerAttributes, ...informationAttributes];
// Fields of `show` output that a definition file or `set` does not carry.
const derivedFields = ['slot', 'pending', 'fault'];

class CtlError extends Error {
  constructor(message, {
    status = null, code, args = [], stderr = '', result,
  } = {}) {
    super(message);
    this.name = 'CtlError';
    this.status = status;
    this.code = code;
    this.args = args;
    this.stderr = stderr;
    // What a failed command printed besides its error (verify's details).
    if (result !== undefined) this.result = result;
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

// Sessions and followers still running. They keep no test process alive
// while nothing waits for them, and end with it.
const sessions = new Set();
const followers = new Set();
process.on('exit', () => {
  sessions.forEach((session) => session.child.kill('SIGTERM'));
  followers.forEach((follower) => follower.child.kill('SIGTERM'));
});

// Keeps the test process alive for a child, or lets it end without waiting.
function hold(child, on) {
  for (const handle of [child, child.stdin, child.stdout, child.stderr]) {
    if (handle) (on ? handle.ref() : handle.unref());
  }
}

// One `fauxprint-ctl session`: requests go out as JSON lines with an id of
// their own, answers come back in the order the commands end. Once it has
// ended (`finished` holds why), a Simulator starts another.
class Session {
  constructor(ctl, env) {
    this.ctl = ctl;
    this.pending = new Map();
    this.nextId = 1;
    this.stderr = '';
    this.finished = null;
    this.closing = false;
    this.child = spawn(ctl, ['session'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    sessions.add(this);
    hold(this.child, false);
    this.exited = new Promise((resolve) => {
      // A child that could not start; one that runs ends with 'close'.
      this.child.on('error', (err) => {
        if (this.child.pid !== undefined) return;
        resolve();
        this.end(new CtlError(`cannot run ${ctl}: ${err.message}`, { code: err.code }));
      });
      this.child.on('close', (code, signal) => {
        resolve();
        this.end(this.cause(code, signal));
      });
    });
    // A session that ended takes the blame in `close`; a write to it is no
    // error of its own.
    this.child.stdin.on('error', () => {});
    let partial = '';
    this.child.stdout.setEncoding('utf8').on('data', (text) => {
      const lines = (partial + text).split('\n');
      partial = lines.pop();
      lines.forEach((line) => this.answer(line));
    });
    this.child.stderr.setEncoding('utf8').on('data', (text) => { this.stderr += text; });
  }

  // Why the session ended, for the requests it leaves unanswered.
  cause(code, signal) {
    if (this.closing) return new CtlError('the simulator was closed', { code: 'FAUXPRINT_FAILED' });
    const why = signal ? `was ended by ${signal}` : `exited with status ${code}`;
    const line = errorLine(this.stderr);
    return new CtlError(`fauxprint-ctl session ${why}${line ? `: ${line}` : ''}`,
      { code: 'FAUXPRINT_FAILED' });
  }

  request(args, guard) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const request = { args, resolve, reject };
      // Node's timers take at most 2^31 - 1 ms (24 days): as good as never.
      request.timer = setTimeout(() => {
        const hung = `fauxprint-ctl ${args.join(' ')} did not end within ${guard} ms`;
        this.child.kill('SIGKILL');
        this.end(new CtlError(`the session was killed: ${hung}`, { code: 'FAUXPRINT_FAILED' }),
          { request, error: new CtlError(hung, { code: 'FAUXPRINT_TIMEOUT' }) });
      }, Math.min(guard, 2 ** 31 - 1));
      this.pending.set(id, request);
      if (this.pending.size === 1) hold(this.child, true);
      this.child.stdin.write(`${JSON.stringify({ id, args })}\n`);
    });
  }

  answer(line) {
    if (!line.trim() || this.finished) return;
    let message;
    try {
      message = JSON.parse(line);
    } catch (err) {
      this.child.kill('SIGKILL');
      this.end(new CtlError(`fauxprint-ctl session printed no JSON: ${line}`,
        { code: 'FAUXPRINT_BAD_OUTPUT' }));
      return;
    }
    const request = this.pending.get(message.id);
    if (!request) return;
    this.settle(message.id, request);
    const { error } = message;
    if (!error) {
      request.resolve(message.result);
      return;
    }
    request.reject(new CtlError(error.message, {
      status: error.status, code: error.code, args: request.args,
      stderr: `fauxprint-ctl: ${error.message}\n`, result: message.result,
    }));
  }

  settle(id, request) {
    clearTimeout(request.timer);
    this.pending.delete(id);
    if (!this.pending.size && !this.closing) hold(this.child, false);
  }

  // The session is over: every request still waiting rejects with why
  // (one of them may have a reason of its own).
  end(error, own = {}) {
    if (this.finished) return;
    this.finished = error;
    sessions.delete(this);
    hold(this.child, false);
    for (const [id, request] of this.pending) {
      this.settle(id, request);
      const reason = request === own.request ? own.error : error;
      request.reject(Object.assign(new CtlError(reason.message, reason),
        { args: request.args, stderr: this.stderr }));
    }
  }

  // Ends the input: the session answers what it still runs (waits with
  // "cancelled") and exits; one that does not within guard ms is killed.
  async close(guard) {
    if (this.finished) return;
    this.closing = true;
    hold(this.child, true);
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), guard);
    await this.exited;
    clearTimeout(timer);
  }
}

// Entries of a `journal --follow --json` that runs until stop() or until the
// host ends. Entries it has seen stay in `entries`; once it has ended, the
// rest of the journal is read from the simulator or its journal file.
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
    this.waiters = [];
    this.end = null;
    this.exited = new Promise((resolve) => {
      this.child.on('error', (err) => resolve({ err }));
      this.child.on('close', (code, signal) => resolve({ code, signal }));
    }).then(async (end) => {
      followers.delete(this);
      // Status 3: the host has ended, perhaps before the follower could
      // attach. The journal file holds what it did not print.
      if (end.code === 3) end.complete = await this.readRest().then(() => true, () => false);
      this.end = end;
      this.waiters.forEach((waiter) => waiter(null));
      return end;
    });
    hold(this.child, false);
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
  }

  take(entry) {
    const last = this.entries[this.entries.length - 1];
    if (last && entry.seq <= last.seq) return;
    this.entries.push(entry);
    this.waiters = this.waiters.filter((waiter) => !waiter(entry));
  }

  // Takes the matching entries after the last one seen.
  async readRest() {
    const last = this.entries[this.entries.length - 1];
    const since = last ? last.seq : this.filters.since;
    (await this.simulator.journal({ ...this.filters, since })).forEach((entry) => this.take(entry));
  }

  // The error of a follower that has ended, or null for an end that is no
  // fault: the host's, or stop()'s own signal.
  endError(stopped) {
    const { err, code, signal, complete } = this.end;
    if (err) return failure(this.simulator.ctl, this.args, 0, err, this.stderr);
    if (complete || !(code || (signal && !stopped))) return null;
    return failure(this.simulator.ctl, this.args, 0,
      Object.assign(new Error('journal --follow failed'), { code, signal }), this.stderr);
  }

  /**
   * Resolves with the first entry, seen or to come, for which match(entry) is
   * true; rejects at once when the follower has ended without one.
   */
  waitFor(match, { timeout = 30000 } = {}) {
    const seen = this.entries.find(match);
    if (seen) return Promise.resolve(seen);
    const ended = () => this.endError(false) || new CtlError(
      `no matching journal entry: ${this.end.complete ? 'the simulator ended' : 'the follower ended'}`,
      { status: 3, code: exitCodes[3], args: this.args, stderr: this.stderr });
    if (this.end) return Promise.reject(ended());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((waiter) => waiter !== check);
        reject(new CtlError(`no matching journal entry within ${timeout} ms`,
          { code: 'FAUXPRINT_TIMEOUT', args: this.args }));
      }, timeout);
      const check = (entry) => {
        if (entry && !match(entry)) return false;
        clearTimeout(timer);
        if (entry) resolve(entry);
        else reject(ended());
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
    const running = !this.end;
    // Waited for now: the follower keeps the test process alive until it ends.
    hold(this.child, true);
    if (running) {
      await this.readRest().catch(() => {});
      this.child.kill('SIGTERM');
    }
    await this.exited;
    const error = this.endError(running);
    if (error) throw error;
    if (this.badLine !== undefined) {
      throw new CtlError(`fauxprint-ctl ${this.args.join(' ')} printed no JSON: ${this.badLine}`,
        { code: 'FAUXPRINT_BAD_OUTPUT', args: this.args });
    }
    return this.entries;
  }
}

// Whether a file can be read.
const readable = (file) => fs.access(file).then(() => true, () => false);

class Simulator {
  /**
   * options.env: the environment of the simulator's host (its TMPDIR above
   * all, and FAUXPRINT_JOURNAL); options.ctl: the tool; options.dir: a
   * scenario directory that close() removes; options.grace: how long a
   * command may take beyond its own timeout before its session is killed.
   */
  constructor({ env = process.env, ctl, dir = null, grace = 30000, ...rest } = {}) {
    if ('delays' in rest) {
      throw new TypeError('Simulator takes no delays: the host reads FAUXPRINT_DELAYS, '
        + 'or call delays() once it runs');
    }
    if (typeof grace !== 'number' || !(grace > 0)) {
      throw new TypeError('grace must be a number of milliseconds above 0');
    }
    this.env = env;
    this.ctl = ctl || env.FAUXPRINT_CTL || process.env.FAUXPRINT_CTL || 'fauxprint-ctl';
    this.dir = dir;
    this.grace = grace;
    this.journalFile = env.FAUXPRINT_JOURNAL || null;
    this.session = null;
  }

  /** Runs the tool with args in a process of its own; resolves with its standard output. */
  run(args, { timeout = 0 } = {}) {
    return new Promise((resolve, reject) => {
      const options = { env: this.env, encoding: 'utf8', maxBuffer: 256 * 1024 * 1024, timeout };
      execFile(this.ctl, args, options, (err, stdout, stderr) => {
        if (err) reject(failure(this.ctl, args, timeout, err, stderr));
        else resolve(stdout);
      });
    });
  }

  // Runs a command in the session, started when there is none, and resolves
  // with what it printed as JSON (null for nothing, a string for text). A
  // command that waits gets the tool's --timeout; only a session that
  // outlives that by the grace counts as hung.
  command(args, { timeout } = {}) {
    if (!this.session || this.session.finished) this.session = new Session(this.ctl, this.env);
    if (timeout === undefined) return this.session.request(args, this.grace);
    return this.session.request([...args, `--timeout=${seconds(timeout)}`], timeout + this.grace);
  }

  // A query of the journal: of the live simulator, else of the journal file
  // once the simulator has gone (status 3). With nothing to read there, the
  // live command's error stands.
  async journalQuery(args) {
    try {
      return await this.command(args);
    } catch (err) {
      if (err.status !== 3 || !this.journalFile || !await readable(this.journalFile)) throw err;
      return this.command([...args, `--file=${this.journalFile}`])
        .catch((fileErr) => { throw fileErr.status === 1 ? err : fileErr; });
    }
  }

  /**
   * Waits until a simulator is up with its control segment, which the
   * library makes just after the printer table; resolves with its status.
   */
  async ready({ timeout = 30000, interval = 50 } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      let error;
      try {
        const status = await this.status();
        if (status.clock !== undefined) return status;
        error = new CtlError('the simulator has no control segment (yet)',
          { status: 3, code: exitCodes[3], args: ['status'] });
      } catch (err) {
        if (err.status !== 3) throw err;
        error = err;
      }
      if (Date.now() >= end) {
        error.message = `no simulator within ${timeout} ms: ${error.message}`;
        throw error;
      }
      await sleep(interval);
    }
  }

  /** The simulator's state: printers, pending announcements, clock, delays, counters. */
  async status() { return this.command(['status']); }

  /** The printers in use, in slot order. */
  async list() { return this.command(['list']); }

  /** The printer in slot. */
  async show(slot) { return this.command(['show', checkSlot(slot)]); }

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
    await this.command(args);
  }

  /** Frees slot. */
  async remove(slot) { await this.command(['delete', checkSlot(slot)]); }

  /** Marks the printer in slot, or every printer with 'all', for announcement. */
  async send(slot) {
    await this.command(slot === 'all' ? ['send', '--all'] : ['send', checkSlot(slot)]);
  }

  /** Sets the shortest and longest delay between cycles, in seconds (decimal). */
  async delays(min, max) { await this.command(['delays', String(min), String(max)]); }

  /** The clock after setting it to mode ('manual' or 'auto'), or as it is. */
  async clock(mode) {
    return (await this.command(mode === undefined ? ['clock'] : ['clock', String(mode)])).clock;
  }

  /** The printers in use as a definition file (XML text). */
  async exportScenario() { return (await this.command(['export'])) || ''; }

  /** Replaces every printer with those of a definition file: its XML text or its path. */
  async importScenario(xmlOrPath) {
    if (!xmlOrPath.trimStart().startsWith('<')) {
      // The session may run in another directory than the caller by now.
      await this.command(['import', path.resolve(xmlOrPath)]);
      return;
    }
    const scratch = await fs.mkdtemp(path.join(this.dir || os.tmpdir(), 'import-'));
    try {
      const file = path.join(scratch, 'printers.xml');
      await fs.writeFile(file, xmlOrPath);
      await this.command(['import', file]);
    } finally {
      await fs.rm(scratch, { recursive: true, force: true });
    }
  }

  /** Runs an update cycle now; resolves once its last callback has returned. */
  async cycle({ timeout = 30000 } = {}) {
    await this.command(['cycle', '--wait'], { timeout });
  }

  /** Runs cycles back to back until one ends idle; resolves with how many ran. */
  async settle({ max, timeout = 30000 } = {}) {
    const args = ['cycle', '--until-idle'];
    if (max !== undefined) args.push(`--max=${max}`);
    return (await this.command(args, { timeout })).cycles;
  }

  /**
   * Brings the running simulator back to its start: its definition file
   * loaded again, faults cleared, the journal emptied (a `reset` entry says
   * how many waiting requests were dropped), clock and delays as the host's
   * environment gave them. Resolves once the update thread has done it.
   */
  async reset({ timeout = 30000 } = {}) {
    await this.command(['reset'], { timeout });
  }

  /** Resolves once a cycle that starts after the call has ended idle. */
  async waitIdle({ timeout = 30000 } = {}) {
    await this.command(['wait', 'idle'], { timeout });
  }

  /** Journal entries, oldest first, filtered by since, kind, host and ip. */
  async journal(filters) { return this.journalQuery(['journal', ...filterOptions(filters)]); }

  /**
   * Follows the journal from its oldest entry on: resolves with a follower
   * whose `entries` grow as entries arrive; its stop() ends it.
   */
  async follow(filters = {}) {
    return new Follower(this, filters);
  }

  /** Empties the journal. */
  async clearJournal() { await this.command(['journal', '--clear']); }

  /** How many requests match the filters (kind: 'information', 'logfile' or a journal kind). */
  async countRequests(filters = {}) {
    const args = filterOptions({ ...filters, kind: requestKind(filters.kind) });
    return (await this.journalQuery(['journal', '--count', ...args])).count;
  }

  /**
   * Resolves with the count-th request matching the filters in the journal
   * (since its last clear, or after entry `since`), waiting for it to come;
   * with `new`, only requests recorded after the call count.
   */
  async waitForRequest(filters = {}, { count, new: recent = false, timeout = 30000 } = {}) {
    const args = ['wait', 'request', ...filterOptions(filters)];
    if (count !== undefined) args.push(`--count=${count}`);
    if (recent) args.push('--new');
    try {
      return await this.command(args, { timeout });
    } catch (err) {
      // Once the host has gone its journal file holds all there will be.
      if (err.status !== 3 || recent || !this.journalFile || !await readable(this.journalFile)) {
        throw err;
      }
      const file = [...args, `--file=${this.journalFile}`, '--timeout=0'];
      return this.command(file).catch((fileErr) => { throw fileErr.status === 1 ? err : fileErr; });
    }
  }

  /**
   * Sets a fault on the printer in slot: 'drop', 'malformed', 'repeat',
   * 'late' (options.cycles, or options.ms: held that long) or 'clear';
   * options.times, options.probability, options.kind ('information' or
   * 'logfile': only answers of that kind).
   */
  async fault(slot, mode, options = {}) {
    await this.command(faultArguments(slot, mode, options));
  }

  /** The faults in effect. */
  async faults() { return this.command(['faults']); }

  /** Clears every fault. */
  async clearFaults() { await this.command(['fault', '--clear-all']); }

  /** Reseeds the generator of delays and fault probabilities. */
  async seed(n) { await this.command(['seed', String(n)]); }

  /**
   * Resolves when the journal, since it was last cleared, holds as many
   * requests matching filters as expected asks: { count } exactly,
   * { atLeast } or more, or { none: true }. Rejects otherwise with an
   * AssertionError whose message names the requests that came closest and
   * those that matched no printer, with actual and expected set.
   */
  async verify(filters = {}, expected = {}) {
    const args = verifyArguments(filters, expected);
    try {
      return await this.command(args);
    } catch (err) {
      const { result } = err;
      if (err.status !== 1 || !result || typeof result !== 'object') throw err;
      const wanted = 'count' in result.expected ? result.expected.count
        : 'atLeast' in result.expected ? result.expected.atLeast : 0;
      throw new AssertionError({
        message: result.message,
        actual: result.actual,
        expected: wanted,
        operator: 'atLeast' in result.expected ? '>=' : '===',
      });
    }
  }

  /** Ends the session and removes the scenario directory (stop the host first). */
  async close() {
    const { session } = this;
    this.session = null;
    if (session) await session.close(this.grace);
    if (this.dir) await fs.rm(this.dir, { recursive: true, force: true });
    this.dir = null;
  }
}

// The tool's arguments of a fault.
function faultArguments(slot, mode, {
  cycles, ms, times, probability, kind,
} = {}) {
  const args = ['fault', checkSlot(slot), String(mode)];
  if (mode === 'late') {
    if (cycles !== undefined && ms !== undefined) {
      throw new TypeError('a late fault takes options.cycles or options.ms, not both');
    }
    if (ms !== undefined) {
      if (!Number.isInteger(ms) || ms < 1) {
        throw new TypeError('options.ms must be a whole number of milliseconds, 1 or more');
      }
      args.push(`${ms}ms`);
    } else {
      if (!Number.isInteger(cycles)) {
        throw new TypeError('a late fault needs options.cycles or options.ms');
      }
      args.push(String(cycles));
    }
  }
  if (times !== undefined) args.push(`--times=${times}`);
  if (probability !== undefined) args.push(`--probability=${probability}`);
  if (kind !== undefined) {
    if (!['information', 'logfile'].includes(kind)) {
      throw new TypeError('options.kind must be "information" or "logfile"');
    }
    args.push(`--kind=${kind}`);
  }
  return args;
}

// The tool's arguments of verify: filters as waitForRequest takes them
// (and model), one expectation.
function verifyArguments(filters, expected) {
  const { model, ...rest } = filters || {};
  const args = ['verify', ...filterOptions(rest)];
  if (model !== undefined) args.push(`--model=${model}`);
  const given = ['count', 'atLeast', 'none'].filter((key) => expected[key] !== undefined
    && expected[key] !== false);
  if (given.length !== 1) {
    throw new TypeError('verify expects one of { count }, { atLeast } and { none: true }');
  }
  const [key] = given;
  if (key === 'none') return [...args, '--none'];
  const value = expected[key];
  if (!Number.isInteger(value) || value < 0) {
    throw new TypeError(`${key} must be a whole number, 0 or more`);
  }
  return [...args, key === 'count' ? `--count=${value}` : `--at-least=${value}`];
}

// Delays as FAUXPRINT_DELAYS takes them: seconds with at most three decimals.
function delaysVariable(delays) {
  const texts = Array.isArray(delays) && delays.length === 2 ? delays.map(String) : [];
  if (texts.length !== 2 || texts.some((text) => !/^\d{1,10}(\.\d{1,3})?$/.test(text))
      || delays[0] > delays[1]) {
    throw new TypeError('delays must be [min, max] in seconds, min <= max, '
      + 'with at most three decimals');
  }
  return texts.join(',');
}

/**
 * Makes a scenario directory with its printers.xml, a TMPDIR of its own and
 * a journal file; resolves with { dir, env, simulator }. Start the host with
 * cwd: dir, env.
 */
async function prepare({
  printers = [], clock = 'manual', delays, seed, quiet = false, ctl,
} = {}) {
  const xml = definitionFile(printers);
  if (!['manual', 'auto'].includes(clock)) throw new TypeError('clock must be "manual" or "auto"');
  const delaysText = delays === undefined ? undefined : delaysVariable(delays);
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
  env.FAUXPRINT_CLOCK = clock;
  env.FAUXPRINT_JOURNAL = path.join(dir, 'journal.jsonl');
  if (delaysText !== undefined) env.FAUXPRINT_DELAYS = delaysText;
  if (seed !== undefined) env.FAUXPRINT_SEED = String(seed);
  if (quiet) env.FAUXPRINT_QUIET = '1';
  const simulator = new Simulator({ env, ctl, dir });
  return { dir, env, simulator };
}

module.exports = { prepare, Simulator, CtlError, definitionFile };
