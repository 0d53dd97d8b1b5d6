'use strict';
// The journal, cycles on demand and faults, through the real control tool,
// with the console client asking as a discovery client would.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { prepare } = require('..');
const { withCommands, startProbe } = require('./harness');

const a1 = ['192.168.10.11', 'plotter-a1', 'Orv Plotter A1'];
const b2 = ['192.168.10.12', 'plotter-b2', 'Orv Plotter B2'];
const printers = [a1, b2].map(([ip, hostname, modelname]) =>
  ({ ip, hostname, modelname, status: 'Awake' }));

describe('the control segment', () => {
  let scenario;
  let sim;
  let probe;

  // The sequence number of the journal's last entry.
  const lastSeq = async () => {
    const entries = await sim.journal();
    return entries.length ? entries[entries.length - 1].seq : 0;
  };

  before(async () => {
    scenario = await prepare({ printers, delays: [1, 1], seed: 1 });
    sim = scenario.simulator;
    probe = startProbe(scenario);
    await sim.ready();
  });

  after(async () => {
    if (probe) await probe.stop();
    if (scenario) await sim.close();
  });

  test('waitForRequest(), journal() and countRequests() see what the client asked',
    withCommands(async () => {
      const since = await lastSeq();
      const asked = sim.waitForRequest({ kind: 'information', host: 'plotter-b2', since });
      probe.ask('information', ...b2);
      const request = await asked;
      assert.ok(request.seq > since);
      assert.match(request.time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
      assert.deepEqual([request.kind, request.ip, request.hostname, request.modelname],
        ['information-request', ...b2]);

      await sim.cycle();
      const answers = await sim.journal({ kind: 'information', host: 'plotter-b2', since });
      assert.equal(answers.length, 1);
      assert.equal(answers[0].status, 'OK');
      assert.equal(answers[0].slot, 1);
      assert.ok(answers[0].length > 0);
      assert.deepEqual(await sim.journal({ kind: 'answer', ip: b2[0], since: answers[0].seq }), []);

      assert.equal(await sim.countRequests({ kind: 'information', host: 'plotter-b2', since }), 1);
      assert.equal(await sim.countRequests({ kind: 'logfile', since }), 0);
      assert.equal(await sim.countRequests({ since }), 1);
      const counters = (await sim.status()).counters;
      assert.ok(counters.answers.information.OK >= 1, JSON.stringify(counters));

      // A wait that sees nothing ends with status 1 and the tool's line.
      await assert.rejects(sim.waitForRequest({ host: 'nobody' }, { timeout: 100 }),
        { status: 1, code: 'FAUXPRINT_FAILED', message: /^no matching request within 0\.1 s/ });
    }));

  test('cycle() runs a cycle now and waitIdle() sees it through', withCommands(async () => {
    await sim.cycle();
    const before = (await sim.status()).counters.cycles;
    await sim.send(0);
    await sim.cycle();
    assert.equal((await sim.show(0)).pending, false);
    assert.ok((await sim.status()).counters.cycles > before);
    await sim.waitIdle({ timeout: 10000 });
  }));

  test('fault(), faults() and clearFaults()', withCommands(async () => {
    await sim.seed(7);
    await sim.fault(0, 'drop', { times: 1 });
    await sim.fault(1, 'late', { cycles: 2, probability: 0.5 });
    assert.deepEqual(await sim.faults(), [
      { slot: 0, mode: 'drop', cycles: null, times: 1, probability: 1 },
      { slot: 1, mode: 'late', cycles: 2, times: null, probability: 0.5 },
    ]);
    assert.deepEqual((await sim.show(0)).fault,
      { mode: 'drop', cycles: null, times: 1, probability: 1 });

    // The drop takes the next answer of plotter-a1, and is used up.
    const since = await lastSeq();
    const asked = sim.waitForRequest({ kind: 'information', host: 'plotter-a1', since });
    probe.ask('information', ...a1);
    await asked;
    await sim.cycle();
    const faults = await sim.journal({ kind: 'fault', since });
    assert.deepEqual(faults.map((entry) => [entry.slot, entry.mode, entry.hostname]),
      [[0, 'drop', 'plotter-a1']]);
    assert.deepEqual(await sim.journal({ kind: 'information', host: 'plotter-a1', since }), []);
    assert.deepEqual((await sim.faults()).map((fault) => fault.slot), [1]);

    await sim.fault(1, 'clear');
    await sim.fault(0, 'repeat');
    await sim.fault(1, 'malformed');
    assert.deepEqual((await sim.faults()).map((fault) => fault.mode), ['repeat', 'malformed']);
    await sim.clearFaults();
    assert.deepEqual(await sim.faults(), []);
    await assert.rejects(sim.fault(0, 'late'), TypeError);
  }));

  test('clearJournal() empties the journal', withCommands(async () => {
    await sim.clearJournal();
    assert.deepEqual(await sim.journal({ kind: 'request' }), []);
    assert.equal(await sim.countRequests(), 0);
  }));
});

test('follow() keeps the journal readable after the host has ended', withCommands(async () => {
  const scenario = await prepare({ printers });
  const sim = scenario.simulator;
  const probe = startProbe(scenario);
  try {
    await sim.ready();
    await sim.delays(0.05, 0.05);
    const follower = await sim.follow({ host: 'plotter-a1' });
    probe.ask('logfile', ...a1);
    const answer = await follower.waitFor((entry) => entry.kind === 'logfile');
    assert.deepEqual([answer.status, answer.slot], ['OK', 0]);

    await probe.stop();
    assert.deepEqual((await sim.journal({ kind: 'request' })).map((entry) => entry.kind),
      ['logfile-request']);
    // The announcement comes with the first cycle, before or after the request.
    const entries = await follower.stop();
    assert.deepEqual(entries.filter((entry) => entry.kind !== 'announcement')
      .map((entry) => entry.kind), ['logfile-request', 'logfile']);
    assert.ok(entries.every((entry) => entry.hostname === 'plotter-a1'));
    await assert.rejects(sim.journal(), { status: 3 });
  } finally {
    await probe.stop();
    await sim.close();
  }
}));
