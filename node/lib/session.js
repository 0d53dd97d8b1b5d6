'use strict';
// One `fauxprint-ctl session`: requests go out as JSON lines with an id of
// their own, answers come back in the order the commands end. Once it has
// ended (`finished` holds why), a Simulator starts another.

const {
  CtlError, errorLine, failure, killTree, hold, startTool,
} = require('./tool');
const { setTimeout, clearTimeout } = require('./clock');

// Node's timers take at most 2^31 - 1 ms (24 days): as good as never.
const never = 2 ** 31 - 1;

class Session {
  constructor(tool) {
    this.tool = tool;
    this.pending = new Map();
    this.nextId = 1;
    this.stderr = '';
    this.finished = null;
    this.closing = false;
    this.exited = new Promise((resolve) => {
      this.child = startTool(tool, ['session'], ['pipe', 'pipe', 'pipe'], (end) => {
        resolve();
        this.end(end.err ? failure(tool, ['session'], 0, end.err, '')
          : this.cause(end.code, end.signal));
      });
    });
    hold(this.child, false);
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

  /**
   * Sends a command; one that has not answered within guard ms counts as
   * hung: the session is killed, and every command in it rejects.
   */
  request(args, guard) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const request = { args, resolve, reject };
      request.timer = setTimeout(() => {
        const hung = `fauxprint-ctl ${args.join(' ')} did not end within ${guard} ms`;
        this.kill(new CtlError(`the session was killed: ${hung}`, { code: 'FAUXPRINT_FAILED' }),
          { request, error: new CtlError(hung, { code: 'FAUXPRINT_TIMEOUT' }) });
      }, Math.min(guard, never));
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
      this.kill(new CtlError(`fauxprint-ctl session printed no JSON: ${line}`,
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
    hold(this.child, false);
    for (const [id, request] of this.pending) {
      this.settle(id, request);
      const reason = request === own.request ? own.error : error;
      request.reject(Object.assign(new CtlError(reason.message, reason),
        { args: request.args, stderr: this.stderr }));
    }
  }

  // Kills the session with what it started; its requests reject at once.
  kill(error, own) {
    killTree(this.child);
    this.end(error, own);
  }

  // Ends the input: the session answers what it still runs (waits with
  // "cancelled") and exits; one that does not within guard ms is killed.
  async close(guard) {
    if (this.finished) return;
    this.closing = true;
    hold(this.child, true);
    this.child.stdin.end();
    const timer = setTimeout(() => killTree(this.child), Math.min(guard, never));
    await this.exited;
    clearTimeout(timer);
  }
}

module.exports = { Session };
