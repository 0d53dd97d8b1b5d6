'use strict';
// The session, the journal, cycles on demand and faults, through the real
// control tool, with the console client asking as a discovery client would.
// The scenarios run on the manual clock: a cycle runs when a test asks.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { createHash } = require('node:crypto');
const fs = require('node:fs/promises');
const path = require('node:path');

const { prepare, Simulator } = require('..');
const { withCommands, startProbe, countedTool } = require('./harness');

const a1 = ['192.168.10.11', 'plotter-a1', 'Orv Plotter A1'];
const b2 = ['192.168.10.12', 'plotter-b2', 'Orv Plotter B2'];
const printers = [a1, b2].map(([ip, hostname, modelname]) =>
  ({ ip, hostname, modelname, status: 'Awake' }));

describe('the control session', () => {
  let scenario;
  let sim;
  let tool;
  let probe;

  // The sequence number of the journal's last entry.
  const lastSeq = async () => {
    const entries = await sim.journal();
    return entries.length ? entries[entries.length - 1].seq : 0;
  };

  before(async () => {
    scenario = await prepare({ printers, seed: 1 });
    // The real tool, counted: every command should go through one session.
    tool = await countedTool(scenario.dir);
    sim = new Simulator({ env: scenario.env, ctl: tool.ctl, dir: scenario.dir });
    probe = startProbe(scenario);
    await sim.ready();
  });

  after(async () => {
    if (probe) await probe.stop();
    if (sim) await sim.close();
  });

  test('waitForRequest() finds requests already in, the count-th, or only new ones',
    withCommands(async () => {
      probe.ask('information', ...b2);
      probe.ask('information', ...b2);
      const filters = { kind: 'information', host: 'plotter-b2' };
      const second = await sim.waitForRequest(filters, { count: 2 });
      // Both are in: asking now finds the first, and `since` skips it.
      const first = await sim.waitForRequest(filters);
      assert.ok(first.seq < second.seq);
      assert.match(first.time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
      assert.deepEqual([first.kind, first.ip, first.hostname, first.modelname],
        ['information-request', ...b2]);
      assert.equal((await sim.waitForRequest({ ...filters, since: first.seq })).seq, second.seq);

      // Nothing more comes: a third, or one after the call, is never there.
      for (const options of [{ count: 3 }, { new: true }]) {
        await assert.rejects(sim.waitForRequest(filters, { ...options, timeout: 100 }),
          { status: 1, code: 'FAUXPRINT_FAILED', message: /^no matching request within 0\.1 s/ });
      }
      assert.equal(await sim.countRequests(filters), 2);
      assert.equal(await sim.countRequests({ kind: 'logfile' }), 0);

      // One cycle announces both printers and answers; the next is idle.
      assert.equal(await sim.settle(), 2);
      const answers = await sim.journal({ kind: 'information', host: 'plotter-b2' });
      assert.deepEqual(answers.map((entry) => [entry.status, entry.slot]), [['OK', 1], ['OK', 1]]);
      assert.ok(answers[0].length > 0);
      const counters = (await sim.status()).counters;
      assert.equal(counters.answers.information.OK, 2, JSON.stringify(counters));
    }));

  test('one session carries every command, a wait beside the others', withCommands(async () => {
    // A wait, and beside it an edit, an error of the tool and a cycle.
    const asked = sim.waitForRequest({ kind: 'logfile', host: 'plotter-a1' });
    await sim.set(0, { status: 'Unreachable' });
    await assert.rejects(sim.show(7), {
      name: 'CtlError', status: 1, code: 'FAUXPRINT_FAILED', message: 'slot 7 holds no printer',
      args: ['show', '7'],
    });
    await sim.cycle();
    assert.equal((await sim.show(0)).pending, false);
    probe.ask('logfile', ...a1);
    const request = await asked;
    assert.equal(request.kind, 'logfile-request');
    // Answers alone leave a cycle idle.
    assert.equal(await sim.settle(), 1);
    const [answer] = await sim.journal({ kind: 'logfile', since: request.seq });
    assert.deepEqual([answer.hostname, answer.status], ['plotter-a1', 'OK']);
    assert.deepEqual(await tool.runs(), ['session']);
  }));

  test('filters take hostname for host, and request kinds by their journal names',
    withCommands(async () => {
      const since = await lastSeq();
      probe.ask('logfile', ...b2);
      const request = await sim.waitForRequest({ kind: 'logfile', host: 'plotter-b2', since });
      const forms = [
        { kind: 'logfile-request', hostname: 'plotter-b2', since },
        { kind: 'request', host: 'plotter-b2', hostname: 'plotter-b2', since },
        { hostname: 'plotter-b2', since },
      ];
      for (const filters of forms) {
        assert.deepEqual(await sim.waitForRequest(filters), request, JSON.stringify(filters));
        assert.equal(await sim.countRequests(filters), 1, JSON.stringify(filters));
      }
      for (const [filters, count] of [[{ kind: 'information-request', since }, 0],
        [{ kind: 'information', since }, 0], [{ hostname: 'plotter-a1', since }, 0]]) {
        assert.equal(await sim.countRequests(filters), count, JSON.stringify(filters));
      }
      assert.deepEqual(await sim.journal({ hostname: 'plotter-b2', since }), [request]);
      assert.deepEqual(await sim.journal({ hostname: 'plotter-a1', since }), []);
      const follower = await sim.follow({ hostname: 'plotter-b2', since });
      assert.deepEqual(await follower.waitFor((entry) => entry.seq === request.seq), request);
      assert.deepEqual(await follower.stop(), [request]);
    }));

  test('settle() stops at max when no cycle is idle', withCommands(async () => {
    await sim.send('all');
    assert.equal(await sim.settle(), 2);
    assert.equal(await sim.settle(), 1);
    // Announced at every cycle: never idle.
    await sim.fault(1, 'repeat');
    await assert.rejects(sim.settle({ max: 3 }),
      { status: 1, message: 'no idle cycle in 3 cycles' });
    await sim.clearFaults();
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
    probe.ask('information', ...a1);
    await sim.waitForRequest({ kind: 'information', host: 'plotter-a1', since });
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

  test('verify() resolves when the count holds, else rejects with an AssertionError',
    withCommands(async () => {
      await sim.clearJournal();
      probe.ask('information', ...b2);
      probe.ask('information', '192.168.10.12', 'plotter-b', 'Orv Plotter B2');
      await sim.waitForRequest({}, { count: 2 });
      await sim.cycle();

      const passed = await sim.verify({ kind: 'information', host: 'plotter-b2' }, { count: 1 });
      assert.deepEqual([passed.passed, passed.actual], [true, 1]);
      await sim.verify({ model: 'Orv Plotter B2' }, { atLeast: 2 });
      await sim.verify({ kind: 'logfile' }, { none: true });

      const err = await sim.verify({ host: 'plotter-b2' }, { count: 2 }).then(
        () => assert.fail('verify resolved'), (error) => error);
      assert.ok(err instanceof assert.AssertionError);
      assert.deepEqual([err.actual, err.expected], [1, 2]);
      assert.match(err.message, /^expected exactly 2 request\(s\) matching requests with hostname "plotter-b2", found 1\n/);
      assert.match(err.message, /hostname "plotter-b" \(expected "plotter-b2"\)/);
      assert.match(err.message, /nearest slot 1: hostname "plotter-b" \u2260 "plotter-b2"/);
      await assert.rejects(sim.verify({}, { count: 1, none: true }), TypeError);
      await assert.rejects(sim.verify({ host: 'x' }, {}), TypeError);
    }));

  test('fault() narrowed to a kind of answer, or late for a time', withCommands(async () => {
    await sim.fault(1, 'drop', { kind: 'information' });
    await sim.fault(0, 'late', { ms: 250 });
    assert.deepEqual(await sim.faults(), [
      { slot: 0, mode: 'late', cycles: null, ms: 250, times: null, probability: 1 },
      { slot: 1, mode: 'drop', cycles: null, kind: 'information', times: null, probability: 1 },
    ]);
    await assert.rejects(sim.fault(0, 'late', { ms: 0 }), TypeError);
    await assert.rejects(sim.fault(0, 'late', { ms: 5, cycles: 1 }), TypeError);
    await assert.rejects(sim.fault(0, 'drop', { kind: 'answers' }), TypeError);
    await sim.clearFaults();
  }));

  test('fault() with an array of steps: an answer sequence', withCommands(async () => {
    const since = await lastSeq();
    await sim.fault(1, ['drop', { mode: 'late', cycles: 1 }, 'ok'], { kind: 'information' });
    assert.deepEqual(await sim.faults(), [{
      slot: 1, mode: 'drop', cycles: null, kind: 'information', times: null, probability: 1,
      sequence: [{ mode: 'drop', times: 1 }, { mode: 'late', cycles: 1, times: 1 },
        { mode: 'ok', times: 1 }],
      step: 1, used: 0, loop: false,
    }]);
    for (let count = 1; count <= 3; count += 1) {
      probe.ask('information', ...b2);
      await sim.waitForRequest({ kind: 'information', host: 'plotter-b2', since }, { count });
      await sim.cycle();
    }
    const steps = await sim.journal({ kind: 'fault', since });
    assert.deepEqual(steps.map((entry) => [entry.mode, entry.step]),
      [['drop', 1], ['late', 2], ['ok', 3]]);
    // The late answer went out with the third; the sequence is over.
    assert.equal((await sim.journal({ kind: 'information', host: 'plotter-b2', since })).length, 2);
    assert.deepEqual(await sim.faults(), []);
    await sim.fault(1, ['drop', 'ok'], { loop: true });
    assert.deepEqual((await sim.faults()).map((fault) => [fault.step, fault.loop]), [[1, true]]);
    await sim.clearFaults();
    for (const wrong of [[], ['repeat'], [{ mode: 'late' }], [{ mode: 'ok', times: 0 }]]) {
      await assert.rejects(sim.fault(1, wrong), TypeError);
    }
    await assert.rejects(sim.fault(1, ['drop'], { times: 2 }), TypeError);
  }));

  test('fault() answers with exact bytes, from a text or a file', withCommands(async () => {
    const since = await lastSeq();
    const file = path.join(scenario.dir, 'latin1.xml');
    const latin1 = Buffer.from('<PrinterInformation hostname= "caf\xe9"/>', 'latin1');
    await fs.writeFile(file, latin1);
    await sim.fault(1, [{ mode: 'answer', text: '<cut' }, { mode: 'answer', file }],
      { kind: 'information' });
    assert.deepEqual((await sim.faults())[0].sequence.map((step) => step.length),
      [4, latin1.length]);
    for (let count = 1; count <= 2; count += 1) {
      probe.ask('information', ...b2);
      await sim.waitForRequest({ kind: 'information', host: 'plotter-b2', since }, { count });
      await sim.cycle();
    }
    const steps = await sim.journal({ kind: 'fault', since });
    assert.deepEqual(steps.map((entry) => [entry.mode, entry.length, entry.sha256]), [
      ['answer', 4, createHash('sha256').update('<cut').digest('hex')],
      ['answer', latin1.length, createHash('sha256').update(latin1).digest('hex')]]);
    const answers = await sim.journal({ kind: 'information', host: 'plotter-b2', since });
    assert.deepEqual(answers.map((entry) => entry.length), [4, latin1.length]);
    await assert.rejects(sim.fault(1, 'answer', {}), TypeError);
    await assert.rejects(sim.fault(1, 'answer', { text: 'a', file }), TypeError);
    await assert.rejects(sim.fault(1, 'answer', { file: path.join(scenario.dir, 'none') }),
      { status: 2, message: /cannot read the answer .*none: No such file or directory/ });
  }));

  test('text filters take { glob } patterns, exact texts by default', withCommands(async () => {
    const since = await lastSeq();
    probe.ask('information', ...b2);
    const request = await sim.waitForRequest({ hostname: { glob: 'plotter-?2' }, since });
    assert.equal(request.hostname, 'plotter-b2');
    assert.equal(await sim.countRequests({ host: 'plotter-*', since }), 0);
    assert.equal(await sim.countRequests({ host: { glob: '*-b*' }, since }), 1);
    // Beside a pattern an exact text stays exact, special characters and all.
    assert.equal(await sim.countRequests({ host: { glob: '*' }, model: 'Orv Plotter B*', since }),
      0);
    assert.equal(await sim.countRequests({ ip: { glob: '192.168.10.1[0-9]' },
      model: 'Orv Plotter B2', since }), 1);
    await sim.verify({ hostname: { glob: 'plotter-[b]2' }, since }, { count: 1 });
    assert.equal((await sim.journal({ kind: 'information-request', host: { glob: 'p*' }, since }))
      .length, 1);
    await assert.rejects(sim.journal({ since: { glob: '1' } }), TypeError);
    await assert.rejects(sim.countRequests({ host: { regexp: 'p.*' } }), TypeError);
    await sim.settle();
  }));

  test('clearJournal() empties the journal',
    withCommands(async () => {
      await sim.clearJournal();
      assert.deepEqual(await sim.journal({ kind: 'request' }), []);
      assert.equal(await sim.countRequests(), 0);
      await assert.rejects(sim.waitForRequest({}, { timeout: 100 }), { status: 1 });
    }));

  test('clock() turns the clock, and waitIdle() sees an automatic cycle',
    withCommands(async () => {
      assert.equal(await sim.clock(), 'manual');
      assert.equal((await sim.status()).clock, 'manual');
      // On the manual clock no cycle would ever come: at once, not after
      // the minute.
      await assert.rejects(sim.waitIdle({ timeout: 60000 }), {
        status: 2, code: 'FAUXPRINT_USAGE',
        message: 'waitIdle() on the manual clock would never end: no cycle comes by itself; '
          + 'call settle() (cycle --until-idle) instead',
      });
      assert.equal(await sim.clock('virtual'), 'virtual');
      await assert.rejects(sim.waitIdle({ timeout: 60000 }), {
        status: 2, message: /^waitIdle\(\) on the virtual clock would never end: .* advance\(\)/,
      });
      await sim.delays(0.05, 0.05);
      assert.equal(await sim.clock('auto'), 'auto');
      await sim.waitIdle();
      assert.equal(await sim.clock('manual'), 'manual');
      await assert.rejects(sim.clock('fast'), { status: 2, code: 'FAUXPRINT_USAGE' });
    }));

  test('reset() brings the simulator back to its start', withCommands(async () => {
    await sim.set(0, { status: 'Unreachable', alerts: ['Paper jam'] });
    await sim.remove(1);
    await sim.fault(0, 'drop');
    // Automatic, but with no cycle for a minute: the request below waits.
    await sim.delays(60, 60);
    await sim.clock('auto');
    await sim.clearJournal();
    probe.ask('information', ...a1);
    await sim.waitForRequest({ kind: 'information' });

    await sim.reset();
    assert.deepEqual((await sim.list()).map((printer) => [printer.hostname, printer.status]),
      printers.map((printer) => [printer.hostname, printer.status]));
    assert.deepEqual(await sim.faults(), []);
    assert.equal(await sim.clock(), 'manual');
    // The journal holds the reset alone, which dropped the waiting request.
    const entries = await sim.journal();
    assert.deepEqual(entries.map((entry) => [entry.kind, entry.dropped]), [['reset', 1]]);
    // The host runs on: asked again, it is answered as at the start.
    probe.ask('information', ...a1);
    await sim.waitForRequest({ kind: 'information' });
    await sim.settle();
    const [answer] = await sim.journal({ kind: 'information' });
    assert.deepEqual([answer.hostname, answer.status], ['plotter-a1', 'OK']);
  }));
});

test('the journal outlives the host', withCommands(async () => {
  const scenario = await prepare({ printers });
  const sim = scenario.simulator;
  const probe = startProbe(scenario);
  try {
    await sim.ready();
    const follower = await sim.follow({ host: 'plotter-a1' });
    probe.ask('logfile', ...a1);
    await sim.waitForRequest({ kind: 'logfile' });
    await sim.settle();
    await probe.stop();
    await assert.rejects(sim.status(), { status: 3 });

    // From the journal file now.
    const kinds = (await sim.journal()).map((entry) => entry.kind);
    assert.deepEqual([kinds[0], kinds[kinds.length - 1]], ['init', 'terminate']);
    assert.deepEqual((await sim.journal({ kind: 'request' })).map((entry) => entry.hostname),
      ['plotter-a1']);
    assert.equal(await sim.countRequests({ kind: 'logfile' }), 1);
    const request = await sim.waitForRequest({ kind: 'logfile' }, { count: 1 });
    assert.equal(request.hostname, 'plotter-a1');
    // What is not in the file will never come.
    await assert.rejects(sim.waitForRequest({ host: 'nobody' }), { status: 3 });

    // The follower ended with the host; what it saw stays.
    await assert.rejects(follower.waitFor((entry) => entry.kind === 'reload'), { status: 3 });
    const entries = await follower.stop();
    assert.deepEqual(entries.map((entry) => entry.kind),
      ['logfile-request', 'announcement', 'logfile']);
  } finally {
    await probe.stop();
    await sim.close();
  }
}));
