'use strict';
// A test harness for clients of the printer discovery simulator: scenarios in
// directories of their own, and every action of fauxprint-ctl as a promise.
// A Simulator sends its commands through one `fauxprint-ctl session`, which
// answers in JSON lines; nothing but JSON is parsed. The units below lib/
// hold the plumbing: the tool's processes (tool.js, session.js,
// follower.js), the words callers use (vocabulary.js) and scenario
// directories (scenario.js, keys.js).

const { AssertionError } = require('node:assert');
const fs = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');
const clock = require('./lib/clock');

const { Follower } = require('./lib/follower');
const { watchHost } = require('./lib/hostwatch');
const inProcess = require('./lib/inprocess');
const { makeScenario } = require('./lib/scenario');
const { Session } = require('./lib/session');
const { instantText, spanText, tick } = require('./lib/virtualtime');
const {
  exitCodes, CtlError, resolveTool, runTool,
} = require('./lib/tool');
const {
  definitionFile, setOptions, checkSlot, checkTimeout, seconds, seedText, filterOptions,
  countFilters, waitFilters, faultArguments, verifyArguments,
} = require('./lib/vocabulary');

// Whether a file can be read.
const readable = (file) => fs.access(file).then(() => true, () => false);

class Simulator {
  /**
   * options.env: the environment of the simulator's host (its TMPDIR above
   * all, and FAUXPRINT_JOURNAL); options.ctl: the tool; options.dir: a
   * scenario directory that close() cleans up and removes; options.grace:
   * how long a command may take beyond its own timeout before its session
   * is killed; options.timeout: the timeout of every wait that is given
   * none (ready, cycle, settle, reset, waitIdle, waitForRequest, a
   * follower's waitFor).
   */
  constructor({
    env = process.env, ctl, dir = null, grace = 30000, timeout = 30000, ...rest
  } = {}) {
    if ('delays' in rest) {
      throw new TypeError('Simulator takes no delays: the host reads FAUXPRINT_DELAYS, '
        + 'or call delays() once it runs');
    }
    if (checkTimeout(grace, 'grace') === 0) {
      throw new RangeError('grace must be a number of milliseconds above 0');
    }
    checkTimeout(timeout);
    this.env = env;
    this.timeout = timeout;
    this.tool = resolveTool(ctl, env);
    this.ctl = this.tool.command;
    this.dir = dir;
    this.grace = grace;
    this.journalFile = env.FAUXPRINT_JOURNAL || null;
    this.session = null;
    if (dir) inProcess.track(this);
  }

  /** Runs the tool with args in a process of its own; resolves with its standard output. */
  async run(args, { timeout = 0 } = {}) { return runTool(this.tool, args, { timeout }); }

  // Runs a command in the session, started when there is none, and resolves
  // with what it printed as JSON (null for nothing, a string for text). A
  // command that waits gets the tool's --timeout; only a session that
  // outlives that by the grace counts as hung. A command that does not
  // wait may have a guard shorter than the grace.
  command(args, { timeout, guard = this.grace } = {}) {
    if (timeout !== undefined) checkTimeout(timeout);
    if (!this.session || this.session.finished) this.session = new Session(this.tool);
    if (timeout === undefined) return this.session.request(args, guard);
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
   * A look that has no answer by the timeout counts as hung: the session is
   * killed, and so are the commands it still runs. With options.host, the
   * ChildProcess of the host, it rejects as soon as the host ends first,
   * with the host's last lines.
   */
  async ready({ timeout = this.timeout, interval = 50, host } = {}) {
    checkTimeout(timeout);
    checkTimeout(interval, 'interval');
    if (host === undefined) return this.lookForSimulator(timeout, interval, null);
    const watch = watchHost(host);
    const gone = watch.ended.then((how) => {
      const tail = watch.tail();
      throw new CtlError(`the host ${how} before its simulator was ready`
        + (tail ? `; its last lines:\n${tail}` : ' (and printed nothing through a pipe)'),
      { status: 3, code: exitCodes[3], args: ['status'] });
    });
    try {
      return await Promise.race([this.lookForSimulator(timeout, interval, gone), gone]);
    } finally {
      watch.stop();
    }
  }

  // ready()'s looks, until a simulator answers or the timeout; a look
  // still running when `gone` rejects is left to end by itself.
  async lookForSimulator(timeout, interval, gone) {
    let ended = false;
    if (gone) gone.catch(() => { ended = true; });
    const end = clock.now() + timeout;
    for (;;) {
      if (ended) return null;
      let error;
      try {
        const status = await this.command(['status'],
          { guard: Math.max(0, Math.ceil(end - clock.now())) });
        if (status.clock !== undefined) return status;
        error = new CtlError('the simulator has no control segment (yet)',
          { status: 3, code: exitCodes[3], args: ['status'] });
      } catch (err) {
        if (err.code === 'FAUXPRINT_TIMEOUT') {
          throw Object.assign(new CtlError(`no simulator within ${timeout} ms: fauxprint-ctl `
            + 'status did not answer, and its session was killed', err), { stderr: err.stderr });
        }
        if (err.status !== 3) throw err;
        error = err;
      }
      // No look starts that would have less time than the others.
      const left = end - clock.now();
      if (left > 0) await clock.sleep(Math.min(interval, left));
      if (end - clock.now() < Math.min(interval, timeout)) {
        error.message = `no simulator within ${timeout} ms: ${error.message}`;
        throw error;
      }
    }
  }

  /** The simulator's state: printers, pending announcements, clock, delays, counters. */
  async status() { return this.command(['status']); }

  /** The printers in use, in slot order. */
  async list() { return this.command(['list']); }

  /** The printer in slot. */
  async show(slot) { return this.command(['show', checkSlot(slot)]); }

  /** Changes the given fields of the printer in slot (creating it), marks it for announcement. */
  async set(slot, fields) { await this.command(['set', checkSlot(slot), ...setOptions(fields)]); }

  /** Frees slot (the tool's `delete`). */
  async delete(slot) { await this.command(['delete', checkSlot(slot)]); }

  /** Frees slot: delete() under its first name. */
  async remove(slot) { await this.delete(slot); }

  /** Marks the printer in slot, or every printer with 'all', for announcement. */
  async send(slot) {
    await this.command(slot === 'all' ? ['send', '--all'] : ['send', checkSlot(slot)]);
  }

  /** Sets the shortest and longest delay between cycles, in seconds (decimal). */
  async delays(min, max) { await this.command(['delays', String(min), String(max)]); }

  /**
   * The clock after setting it to mode ('manual', 'auto' or 'virtual', this
   * one at options.at: a Date, ms since the epoch or an ISO 8601 text), or
   * as it is.
   */
  async clock(mode, { at } = {}) {
    if (mode === undefined) return (await this.command(['clock'])).clock;
    const args = ['clock', String(mode)];
    if (at !== undefined) args.push(`--at=${instantText(at)}`);
    return (await this.command(args)).clock;
  }

  /**
   * Moves the virtual clock by ms, running every cycle due on the way, each
   * at its own instant; resolves with how many ran.
   */
  async advance(ms, { timeout = this.timeout } = {}) {
    return (await this.command(['clock', 'advance', spanText(ms)], { timeout })).cycles;
  }

  /**
   * Moves a fake clock of the test (sinon's, Jest's, node:test's
   * mock.timers, or a function of ms) and the virtual clock by ms together,
   * so that the client's timers and the simulator's cycles run in time
   * order; resolves with how many cycles ran.
   */
  async tick(ms, clock, { timeout = this.timeout } = {}) {
    return tick((step) => this.command(['clock', 'advance', spanText(step)], { timeout }), ms,
      clock);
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
  async cycle({ timeout = this.timeout } = {}) {
    await this.command(['cycle', '--wait'], { timeout });
  }

  /** Runs cycles back to back until one ends idle; resolves with how many ran. */
  async settle({ max, timeout = this.timeout } = {}) {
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
  async reset({ timeout = this.timeout } = {}) {
    await this.command(['reset'], { timeout });
  }

  /**
   * Resolves once a cycle that starts after the call has ended idle. On the
   * manual and virtual clocks no cycle comes by itself: it rejects at once
   * (status 2).
   */
  async waitIdle({ timeout = this.timeout } = {}) {
    try {
      await this.command(['wait', 'idle'], { timeout });
    } catch (err) {
      if (err.status === 2 && /^wait idle on the manual clock/.test(err.message)) {
        err.message = 'waitIdle() on the manual clock would never end: no cycle comes by '
          + 'itself; call settle() (cycle --until-idle) instead';
      } else if (err.status === 2 && /^wait idle on the virtual clock/.test(err.message)) {
        err.message = 'waitIdle() on the virtual clock would never end: time stands still; '
          + 'call settle() or advance() instead';
      }
      throw err;
    }
  }

  /** Journal entries, oldest first, filtered by since, kind, host (or hostname) and ip. */
  async journal(filters) { return this.journalQuery(['journal', ...filterOptions(filters)]); }

  /**
   * Follows the journal from its oldest entry on: resolves with a follower
   * whose `entries` grow as entries arrive; its stop() ends it. A new run of
   * the simulator is followed from its first entry. With options.restarts
   * the follower outlives the host and waits for the next one in the
   * scenario, until stop().
   */
  async follow(filters = {}, { restarts = false } = {}) {
    return new Follower(this, filters || {}, { restarts });
  }

  /** Empties the journal. */
  async clearJournal() { await this.command(['journal', '--clear']); }

  /**
   * How many requests match the filters (kind: 'information-request',
   * 'logfile-request', their short names 'information' and 'logfile', or
   * 'request' for both, as when absent).
   */
  async countRequests(filters) {
    return (await this.journalQuery(['journal', '--count', ...countFilters(filters)])).count;
  }

  /**
   * Resolves with the count-th request matching the filters in the journal
   * (since its last clear, or after entry `since`), waiting for it to come;
   * with `new`, only requests recorded after the call count.
   */
  async waitForRequest(filters, { count, new: recent = false, timeout = this.timeout } = {}) {
    checkTimeout(timeout);
    const args = ['wait', 'request', ...waitFilters(filters)];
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
   * options.times, options.probability, options.kind ('information-request'
   * or 'logfile-request', or the short names: only answers of that kind).
   * With an array of steps instead of a mode, an answer sequence: each
   * answer of the kind takes the next step ('drop', 'malformed', 'ok', or
   * { mode, cycles, ms, times }, or { mode: 'answer', file | text, times }),
   * then answers are as usual again, or with options.loop the sequence
   * starts again. 'answer' alone takes options.file or options.text.
   */
  async fault(slot, mode, options = {}) {
    await this.command(faultArguments(slot, mode, options));
  }

  /** The faults in effect. */
  async faults() { return this.command(['faults']); }

  /** Clears every fault. */
  async clearFaults() { await this.command(['fault', '--clear-all']); }

  /** Reseeds the generator of delays and fault probabilities. */
  async seed(n) { await this.command(['seed', seedText(n)]); }

  /**
   * Resolves when the journal, since it was last cleared, holds as many
   * requests matching filters as expected asks: { count } exactly,
   * { atLeast } or more, or { none: true }. Rejects otherwise with an
   * AssertionError whose message names the requests that came closest and
   * those that matched no printer, with actual and expected set.
   */
  async verify(filters = {}, expected = {}) {
    // The caller's frames, taken before the first await loses them.
    const site = {};
    Error.captureStackTrace(site, Simulator.prototype.verify);
    const args = verifyArguments(filters, expected);
    try {
      return await this.command(args);
    } catch (err) {
      const { result } = err;
      if (err.status !== 1 || !result || typeof result !== 'object') throw err;
      const wanted = 'count' in result.expected ? result.expected.count
        : 'atLeast' in result.expected ? result.expected.atLeast : 0;
      const error = new AssertionError({
        message: result.message,
        actual: result.actual,
        expected: wanted,
        operator: 'atLeast' in result.expected ? '>=' : '===',
      });
      // The stack starts at the caller's verify(), as assert's own do.
      const frames = (stack) => stack.indexOf('\n    at ');
      if (frames(error.stack) > 0 && frames(site.stack) >= 0) {
        error.stack = error.stack.slice(0, frames(error.stack)) + site.stack.slice(frames(site.stack));
      }
      throw error;
    }
  }

  /**
   * Ends the session, removes what a killed host left in the scenario's
   * TMPDIR (`fauxprint-ctl cleanup`) and then the scenario directory; stop
   * the host first.
   */
  async close() {
    if (this.dir) await this.stopHere();
    const { session } = this;
    this.session = null;
    if (session) await session.close(this.grace);
    if (!this.dir) return;
    await this.removeLeftovers();
    await fs.rm(this.dir, { recursive: true, force: true });
    inProcess.forget(this);
    inProcess.undoProcess(this.dir);
    this.dir = null;
  }

  // A simulator of this very process holds its segments until its
  // OrvDiscoveryTerminate: it is stopped here (through koffi), or waited
  // for, before the key files that lead to the segments go. One that does
  // not end within the timeout leaves the scenario in place.
  async stopHere() {
    const status = await this.status().catch(() => null);
    if (!status || !status.owner || status.owner.pid !== process.pid) return;
    inProcess.terminateHere(status);
    const end = clock.now() + this.timeout;
    for (;;) {
      const still = await this.status().catch(() => null);
      if (!still || still.owner.pid !== process.pid) return;
      if (clock.now() >= end) {
        throw new CtlError(`the simulator runs in this process: call OrvDiscoveryTerminate `
          + `before close() (${this.dir} stays)`, { status: 1, code: exitCodes[1] });
      }
      await clock.sleep(50);
    }
  }

  // Segments and semaphores of a host that was killed stay in the kernel;
  // `cleanup` finds them through the key files of the scenario's TMPDIR,
  // which must still be there. A host that still runs keeps them, and
  // removes them when it ends. Only a TMPDIR inside the scenario is cleaned.
  async removeLeftovers() {
    const tmp = this.env.TMPDIR;
    const below = tmp && path.relative(this.dir, tmp);
    if (!below || below.startsWith('..') || path.isAbsolute(below)) return;
    try {
      await runTool(this.tool, ['cleanup'], { timeout: this.grace });
    } catch (err) {
      if (err.status === 1 && /attached to|held by a running process/.test(err.message)) return;
      err.message = `cannot remove the scenario's shared memory: ${err.message} (${this.dir} `
        + `stays: run fauxprint-ctl cleanup with TMPDIR=${tmp})`;
      throw err;
    }
  }
}

/**
 * Makes a scenario directory with its printers.xml (from printers, or a copy
 * of printersFile), a TMPDIR of its own whose System V keys are free and a
 * journal file; resolves with { dir, env, simulator }. Start the host with
 * cwd: dir, env.
 */
async function prepare({ ctl, timeout, ...options } = {}) {
  if (timeout !== undefined) checkTimeout(timeout);
  const { dir, env } = await makeScenario(options);
  // The host's library runs the tool that plays the timeline: this one.
  if (ctl && env.FAUXPRINT_SCENARIO) env.FAUXPRINT_CTL = ctl.includes('/') ? path.resolve(ctl) : ctl;
  const simulator = new Simulator({ env, ctl, dir, timeout });
  if (env.FAUXPRINT_SCENARIO) {
    // The host would only say on its console why the timeline cannot play.
    try {
      await runTool(simulator.tool, ['play', '--check', env.FAUXPRINT_SCENARIO], { timeout: 30000 });
    } catch (err) {
      await fs.rm(dir, { recursive: true, force: true });
      throw err;
    }
  }
  return {
    dir,
    env,
    simulator,
    applyToProcess: () => inProcess.applyToProcess(dir, env),
  };
}

module.exports = { prepare, Simulator, CtlError, definitionFile };
