'use strict';
// What every runner's suite does, in the runner's own clothes: a scenario
// for a client in this process, the client asking and being answered, and
// a run of the runner over a test that fails on purpose.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { prepare } = require('fauxprint');
const client = require('./client');

const printers = [
  { hostname: 'plotter-a1', ip: '192.168.10.11', modelname: 'Orv Plotter A1', status: 'Awake' },
  { hostname: 'plotter-b2', ip: '192.168.10.12', modelname: 'Orv Plotter B2', status: 'Busy' },
];

// Below every runner's own test timeout (Mocha's 2 s is the shortest).
const timeout = 1500;

/**
 * The client asks for printer's information and is answered by one
 * settle(). With fakeTimers, the test's timers are faked meanwhile: the
 * harness's limits still hold on real time (ready() with no simulator
 * yet rejects after its timeout).
 */
async function answered(printer, { fakeTimers } = {}) {
  const scenario = await prepare({ printers, quiet: true, timeout });
  const { simulator } = scenario;
  scenario.applyToProcess();
  const restore = fakeTimers ? fakeTimers() : () => {};
  try {
    if (fakeTimers) {
      await assert.rejects(simulator.ready({ timeout: 100 }), /no simulator within 100 ms/);
    }
    client.start();
    await simulator.ready();
    const document = client.answer(printer.hostname);
    client.ask(printer);
    await simulator.waitForRequest({ hostname: printer.hostname });
    await simulator.settle();
    return await document;
  } finally {
    restore();
    client.stop();
    await simulator.close();
  }
}

/**
 * A verify that fails: the client asked once, the test says twice. Run by
 * the fixtures, each under its runner.
 */
async function failingVerify() {
  const scenario = await prepare({ printers, quiet: true, timeout });
  const { simulator } = scenario;
  scenario.applyToProcess();
  try {
    client.start();
    await simulator.ready();
    client.ask(printers[0]);
    await simulator.waitForRequest({ hostname: 'plotter-a1' });
    await simulator.verify({ hostname: 'plotter-a1' }, { count: 2 });
  } finally {
    client.stop();
    await simulator.close();
  }
}

/**
 * Runs a runner (command, args) over its fixture that fails on purpose;
 * checks that it failed with verify's message, its stack at the fixture's
 * own line, and left no scenario behind.
 */
function failsInChildRun(command, args, fixture) {
  // A run of its own, not a part of the runner's run that started it.
  const env = Object.fromEntries(Object.entries(process.env)
    .filter(([name]) => !/^(NODE_TEST_CONTEXT|JEST_WORKER_ID|VITEST.*|TINYPOOL.*|FORCE_COLOR)$/
      .test(name)));
  const run = spawnSync(command, args, {
    cwd: __dirname, encoding: 'utf8', timeout: 60000, env: { ...env, CI: '1', NO_COLOR: '1' },
  });
  const output = `${run.stdout}${run.stderr}`;
  assert.notEqual(run.status, 0, output);
  assert.match(output, /expected exactly 2 request\(s\) matching requests with hostname "plotter-a1", found 1/, output);
  const file = path.basename(fixture).replace(/[.]/g, '\\.');
  assert.match(output, new RegExp(`${file}:\\d+`), output);
  return output;
}

// node:test's mock.timers of the running Node: from Node 20 on it takes
// { apis } and can fake Date; Node 18 takes a list and cannot.
function mockTimers(t, apis) {
  try {
    t.mock.timers.enable({ apis });
  } catch {
    t.mock.timers.enable(apis.filter((api) => api !== 'Date'));
  }
  return () => t.mock.timers.reset();
}

module.exports = { printers, timeout, answered, failingVerify, failsInChildRun, mockTimers };
