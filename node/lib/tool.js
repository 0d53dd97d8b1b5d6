'use strict';
// The control tool's processes: finding it, running one command in a
// process of its own, and a `fauxprint-ctl session` that carries many. A
// process that outlives its time is killed with whatever it started, and
// every promise learns why it ended.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { checkTimeout } = require('./vocabulary');
const { setTimeout, clearTimeout } = require('./clock');

// The tool's exit statuses and the codes that stand for them on an error.
const exitCodes = {
  1: 'FAUXPRINT_FAILED',
  2: 'FAUXPRINT_USAGE',
  3: 'FAUXPRINT_NO_SIMULATOR',
};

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

/**
 * The tool to run and where its name came from: the ctl option, else
 * FAUXPRINT_CTL of the host's environment or of this process, else
 * fauxprint-ctl on the PATH of the host's environment.
 */
function resolveTool(ctl, env) {
  if (ctl) return { command: ctl, from: 'the ctl option', env };
  const named = env.FAUXPRINT_CTL || process.env.FAUXPRINT_CTL;
  if (named) return { command: named, from: 'FAUXPRINT_CTL', env };
  return { command: 'fauxprint-ctl', from: 'PATH', env };
}

// Why the tool could not be started, and how to point at it.
function cannotStart(tool, err, args = []) {
  const { command, from } = tool;
  let why;
  if (err.code === 'ENOENT' && !command.includes('/')) {
    const searched = tool.env.PATH === undefined ? 'PATH is not set' : `PATH is "${tool.env.PATH}"`;
    why = `not found on PATH (${searched})`;
  } else if (err.code === 'ENOENT' && !fs.existsSync(command)) {
    why = `not found at "${path.resolve(command)}", named by ${from}`;
  } else {
    why = `"${path.resolve(command)}", named by ${from}, cannot be started: ${err.message}`;
  }
  return new CtlError(`cannot run fauxprint-ctl: ${why} `
    + '(set the ctl option or FAUXPRINT_CTL, or put it on PATH)', { code: err.code, args });
}

// The CtlError for a run of the tool that failed: err carries the exit
// status (code), the signal, or the error of a start that failed.
function failure(tool, args, timeout, err, stderr) {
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
  return cannotStart(tool, err, args);
}

// Each process's children, read from /proc.
function childrenOf() {
  const children = new Map();
  let entries = [];
  try {
    entries = fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name));
  } catch (err) {
    return children;
  }
  for (const name of entries) {
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      // pid (comm) state ppid ...; comm may hold anything but ends at the last ')'.
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch (err) {
      // Gone meanwhile.
    }
  }
  return children;
}

function signal(pid, name) {
  try {
    process.kill(pid, name);
    return true;
  } catch (err) {
    return false;   // ended by itself meanwhile
  }
}

/**
 * Sends a signal to a child and every process it started (a script that
 * stands for the tool may start some, and they hold its pipes open). Each
 * process is stopped before its children are looked for, so none can start
 * another unseen.
 */
function signalTree(child, name) {
  if (child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
  const stopped = new Set();
  let next = signal(child.pid, 'SIGSTOP') ? [child.pid] : [];
  next.forEach((pid) => stopped.add(pid));
  while (next.length) {
    const children = childrenOf();
    next = [...stopped].flatMap((pid) => children.get(pid) || [])
      .filter((pid) => !stopped.has(pid) && signal(pid, 'SIGSTOP'));
    next.forEach((pid) => stopped.add(pid));
  }
  signal(child.pid, name);
  stopped.forEach((pid) => signal(pid, name));
  if (name !== 'SIGKILL') stopped.forEach((pid) => signal(pid, 'SIGCONT'));
}

/**
 * Kills a child with every process it started, and lets its pipes go:
 * 'close' then follows its end.
 */
function killTree(child) {
  signalTree(child, 'SIGKILL');
  for (const stream of [child.stdin, child.stdout, child.stderr]) {
    if (stream) stream.destroy();
  }
}

// Sessions and followers still running. They keep no test process alive
// while nothing waits for them, and end with it.
const running = new Set();
process.on('exit', () => running.forEach((child) => child.kill('SIGTERM')));

// Keeps the test process alive for a child, or lets it end without waiting.
function hold(child, on) {
  for (const handle of [child, child.stdin, child.stdout, child.stderr]) {
    if (handle) (on ? handle.ref() : handle.unref());
  }
}

/**
 * Starts the tool with args; ended(end) is called once with { code, signal }
 * or { err } (a start that failed), after its output has been read.
 */
function startTool(tool, args, stdio, ended) {
  const child = spawn(tool.command, args, { env: tool.env, stdio });
  running.add(child);
  let done = false;
  const finish = (end) => {
    if (done) return;
    done = true;
    running.delete(child);
    ended(end);
  };
  // An error after the start is one of kill(), which the end reports.
  child.on('error', (err) => { if (child.pid === undefined) finish({ err }); });
  child.on('close', (code, signal) => finish({ code, signal }));
  return child;
}

/**
 * Runs the tool with args in a process of its own and resolves with its
 * standard output; one still running after timeout ms (0: no limit) is killed.
 */
function runTool(tool, args, { timeout = 0 } = {}) {
  checkTimeout(timeout);
  return new Promise((resolve, reject) => {
    let stdout = '';
    let stderr = '';
    let timer = null;
    let killed = false;
    const child = startTool(tool, args, ['ignore', 'pipe', 'pipe'], ({ code, signal, err }) => {
      clearTimeout(timer);
      if (!err && !killed && code === 0) resolve(stdout);
      else reject(failure(tool, args, timeout, err || (killed ? { killed } : { code, signal }),
        stderr));
    });
    child.stdout.setEncoding('utf8').on('data', (text) => { stdout += text; });
    child.stderr.setEncoding('utf8').on('data', (text) => { stderr += text; });
    if (timeout > 0) {
      timer = setTimeout(() => {
        killed = true;
        killTree(child);
      }, timeout);
    }
  });
}

module.exports = {
  exitCodes, CtlError, errorLine, resolveTool, failure, signalTree, killTree, hold, startTool,
  runTool,
};
