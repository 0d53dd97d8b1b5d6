'use strict';
// Entries of a `journal --follow --json` that runs until stop() or until the
// host ends (with `restarts`, until stop()). Entries it has seen stay in
// `entries`; once it has ended, the rest of the journal is read from the
// simulator or its journal file. The tool's notices among the entries are
// counted: entries the ring overwrote (`lost`) and new runs (`restarts`).

const {
  exitCodes, CtlError, failure, signalTree, killTree, hold, startTool,
} = require('./tool');
const { setTimeout, clearTimeout } = require('./clock');
const { checkTimeout, filterOptions } = require('./vocabulary');

class Follower {
  constructor(simulator, filters, { restarts = false } = {}) {
    this.simulator = simulator;
    this.filters = filters;
    this.entries = [];
    this.lost = 0;
    this.restarts = 0;
    // The sequence number of the last entry taken, in the run followed now.
    this.lastSeq = null;
    this.stderr = '';
    this.args = ['journal', '--follow', '--json', ...filterOptions(filters),
      ...(restarts ? ['--restarts'] : [])];
    this.waiters = [];
    this.end = null;
    this.exited = new Promise((resolve) => {
      this.child = startTool(simulator.tool, this.args, ['ignore', 'pipe', 'pipe'], resolve);
    }).then(async (end) => {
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
    if (entry.seq === undefined) {
      if (Number.isInteger(entry.lost)) this.lost += entry.lost;
      if (Number.isInteger(entry.restarted)) {
        // A new run numbers its entries from 1 again.
        this.restarts += 1;
        this.lastSeq = entry.restarted - 1;
      }
      return;
    }
    if (this.lastSeq !== null && entry.seq <= this.lastSeq) return;
    this.lastSeq = entry.seq;
    this.entries.push(entry);
    this.waiters = this.waiters.filter((waiter) => !waiter(entry));
  }

  // Takes the matching entries after the last one seen.
  async readRest() {
    const since = this.lastSeq !== null ? this.lastSeq : this.filters.since;
    (await this.simulator.journal({ ...this.filters, since })).forEach((entry) => this.take(entry));
  }

  // The error of a follower that has ended, or null for an end that is no
  // fault: the host's, or stop()'s own signal.
  endError(stopped) {
    const { err, code, signal, complete } = this.end;
    const { tool } = this.simulator;
    if (err) return failure(tool, this.args, 0, err, this.stderr);
    if (complete || !(code || (signal && !stopped))) return null;
    return failure(tool, this.args, 0, { code, signal }, this.stderr);
  }

  /**
   * Resolves with the first entry, seen or to come, for which match(entry) is
   * true; rejects at once when the follower has ended without one.
   */
  waitFor(match, { timeout = this.simulator.timeout } = {}) {
    if (typeof match !== 'function') {
      return Promise.reject(new TypeError('match must be a function'));
    }
    try {
      checkTimeout(timeout);
    } catch (err) {
      return Promise.reject(err);
    }
    const seen = this.entries.find(match);
    if (seen) return Promise.resolve(seen);
    const ended = () => this.endError(false) || new CtlError('no matching journal entry: '
      + `${this.end.complete ? 'the simulator ended' : 'the follower ended'}`,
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
   * every entry it saw. One that does not end on SIGTERM within the grace
   * is killed.
   */
  async stop() {
    const running = !this.end;
    // Waited for now: the follower keeps the test process alive until it ends.
    hold(this.child, true);
    if (running) {
      await this.readRest().catch(() => {});
      signalTree(this.child, 'SIGTERM');
    }
    const timer = setTimeout(() => killTree(this.child), this.simulator.grace);
    await this.exited;
    clearTimeout(timer);
    const error = this.endError(running);
    if (error) throw error;
    if (this.badLine !== undefined) {
      throw new CtlError(`fauxprint-ctl ${this.args.join(' ')} printed no JSON: ${this.badLine}`,
        { code: 'FAUXPRINT_BAD_OUTPUT', args: this.args });
    }
    return this.entries;
  }
}

module.exports = { Follower };
