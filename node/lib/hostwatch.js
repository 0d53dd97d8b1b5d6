'use strict';
// The host under test as ready() sees it: a child process that may end
// before its simulator ever runs (no library found, a crash), whose last
// lines then say why.

const { setTimeout, clearTimeout } = require('./clock');

// How much of the host's output is kept: its last lines.
const keptLines = 20;
// How long the output of a host that exited may take to arrive.
const drainMs = 500;

/**
 * Watches host, a ChildProcess: `ended` resolves with a description of its
 * end ("exited with status 1", "was ended by SIGKILL", "could not start:
 * ..."), once its output has arrived; `tail()` gives its last lines of
 * standard output and error that came through pipes since the call;
 * `stop()` lets go of the process.
 */
function watchHost(host) {
  if (!host || typeof host.once !== 'function' || !('exitCode' in host)) {
    throw new TypeError('host must be the ChildProcess of the host under test');
  }
  let text = '';
  const keep = (chunk) => {
    text = (text + String(chunk)).split('\n').slice(-keptLines - 1).join('\n');
  };
  const streams = [host.stdout, host.stderr].filter(Boolean);
  streams.forEach((stream) => stream.on('data', keep));
  const cleanups = [() => streams.forEach((stream) => stream.off('data', keep))];
  const listen = (emitter, event, handler) => {
    emitter.once(event, handler);
    cleanups.push(() => emitter.off(event, handler));
  };
  const describe = (code, signal) => (signal ? `was ended by ${signal}`
    : `exited with status ${code}`);
  const ended = new Promise((resolve) => {
    if (host.exitCode !== null || host.signalCode !== null) {
      resolve(describe(host.exitCode, host.signalCode));
      return;
    }
    listen(host, 'error', (err) => resolve(`could not start: ${err.message}`));
    listen(host, 'exit', (code, signal) => {
      // 'close' comes once the pipes have delivered the rest of the output.
      const timer = setTimeout(() => resolve(describe(code, signal)), drainMs);
      listen(host, 'close', () => {
        clearTimeout(timer);
        resolve(describe(code, signal));
      });
    });
  });
  return {
    ended,
    tail: () => text.trim(),
    stop: () => cleanups.forEach((cleanup) => cleanup()),
  };
}

module.exports = { watchHost };
