'use strict';
// The harness's limits on real time whatever the test fakes: a table of
// calls that can only end by their timeout, under node:test's mock.timers
// and under @sinonjs/fake-timers.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const FakeTimers = require('@sinonjs/fake-timers');
const { prepare, Simulator } = require('fauxprint');
const { mockTimers } = require('../scenarios');

// A tool that starts and then never answers.
const hung = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'hung-ctl-')), 'fauxprint-ctl');
fs.writeFileSync(hung, '#!/bin/sh\nexec sleep 600\n', { mode: 0o700 });

const fakes = {
  'node:test mock.timers': (t) =>
    mockTimers(t, ['setTimeout', 'setInterval', 'setImmediate', 'Date']),
  // Not setImmediate, on which node:test's own runner goes on.
  '@sinonjs/fake-timers': () => {
    const clock = FakeTimers.install({
      toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'],
    });
    return () => clock.uninstall();
  },
};

const calls = {
  // No simulator in the scenario: ready() gives up after its timeout.
  'ready() without a simulator': {
    start: async () => prepare({ quiet: true }),
    call: ({ simulator }) => simulator.ready({ timeout: 200 }),
    error: /no simulator within 200 ms/,
  },
  // A command that does not wait: the session's guard (the grace).
  'a tool call that never answers': {
    start: async () => ({ simulator: new Simulator({ ctl: hung, grace: 200 }) }),
    call: ({ simulator }) => simulator.status(),
    error: /did not end within 200 ms/,
  },
  // A wait: its timeout and the grace.
  'settle() on a tool that never answers': {
    start: async () => ({ simulator: new Simulator({ ctl: hung, grace: 200 }) }),
    call: ({ simulator }) => simulator.settle({ timeout: 100 }),
    error: /did not end within 300 ms/,
  },
};

for (const [fake, install] of Object.entries(fakes)) {
  for (const [name, { start, call, error }] of Object.entries(calls)) {
    test(`${name}, under ${fake}`, { timeout: 10000 }, async (t) => {
      const scenario = await start();
      const restore = install(t);
      try {
        await assert.rejects(call(scenario), error);
      } finally {
        restore();
        await scenario.simulator.close();
      }
    });
  }
}

test.after(() => fs.rmSync(path.dirname(hung), { recursive: true, force: true }));
