'use strict';
// Every method of the Simulator once, through the real control tool, against
// the console client as host, on the manual clock.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs/promises');
const path = require('node:path');

const { prepare } = require('..');
const { withCommands, startProbe, announcements } = require('./harness');

// Texts that a definition file must escape, and characters beyond ASCII.
const printers = [
  {
    hostname: 'plotter-a1', ip: '192.168.10.11', modelname: 'Orv "Plotter" <A1> & co',
    status: 'Awake', firmwareVersion: '3.4.1', printerType: "Printer 'LP1'",
    partNumber: 'PA1-0001', alerts: ['Cyan & magenta < 10%', 'Bac 2 vidé', 'tab\there', '𝄞'],
  },
  {
    hostname: 'plotter-b2', ip: '192.168.10.12', modelname: 'line\nbreak\r\nand\ttab',
    status: 'Busy', firmwareVersion: '', printerType: '', partNumber: '', alerts: [],
  },
];

function printer(slot, fields) {
  return { slot, pending: false, ...fields };
}

// The fields that a definition file carries, without the state that changes
// with the cycles.
function stable(entry) {
  const { pending, fault, ...rest } = entry;
  return rest;
}

describe('a simulator with the console client', () => {
  let scenario;
  let sim;
  let probe;

  before(async () => {
    scenario = await prepare({ printers, delays: [1, 1], clock: 'manual' });
    sim = scenario.simulator;
    probe = startProbe(scenario);
  });

  after(async () => {
    if (probe) await probe.stop();
    if (scenario) await sim.close();
  });

  test('ready() waits for the host, which has the delays of prepare()', async () => {
    const status = await sim.ready();
    assert.equal(status.simulator, true);
    assert.equal(status.printers, 2);
    assert.equal(status.pending, 2);
    assert.equal(status.clock, 'manual');
    assert.deepEqual([status.minSeconds, status.maxSeconds], [1, 1]);
  });

  test('list() and show() give the printers of prepare() exactly', async () => {
    assert.deepEqual((await sim.list()).map(stable), printers.map((p, slot) => printer(slot, p))
      .map(stable));
    assert.deepEqual(stable(await sim.show(1)), stable(printer(1, printers[1])));
  });

  test('set() changes the named fields, replaces alerts and creates printers', async () => {
    await sim.set(0, { status: 'Unreachable', alerts: ['only one'] });
    const changed = await sim.show(0);
    assert.equal(changed.status, 'Unreachable');
    assert.deepEqual(changed.alerts, ['only one']);
    assert.equal(changed.hostname, printers[0].hostname);
    assert.equal(changed.pending, true);

    // A printer as show() gives it goes back in as it is.
    await sim.set(5, { ...changed, hostname: '-starts-with-a-dash', alerts: [] });
    assert.deepEqual(stable(await sim.show(5)),
      { ...stable(changed), slot: 5, hostname: '-starts-with-a-dash', alerts: [] });
    await assert.rejects(sim.set(0, { colour: 'red' }), TypeError);
  });

  test('remove() and delete() free the slot', async () => {
    await sim.set(6, { hostname: 'sheetfeed-c3' });
    for (const [slot, free] of [[5, 'remove'], [6, 'delete']]) {
      await sim[free](slot);
      await assert.rejects(sim.show(slot), { status: 1, message: `slot ${slot} holds no printer` });
    }
  });

  test('send() announces one printer or all of them again', async () => {
    const a1 = announcements('plotter-a1');
    const b2 = announcements('plotter-b2');
    await sim.cycle();
    await probe.waitFor(a1, 1);
    await probe.waitFor(b2, 1);
    const seen = (pattern) => probe.output.match(pattern).length;
    const before = { a1: seen(a1), b2: seen(b2) };
    await sim.send(1);
    await sim.cycle();
    await probe.waitFor(b2, before.b2 + 1);
    await sim.send('all');
    await sim.cycle();
    await probe.waitFor(a1, before.a1 + 1);
    await probe.waitFor(b2, before.b2 + 2);
    // The cycles ran when asked and at no other time.
    assert.equal(seen(a1), before.a1 + 1);
    assert.equal(seen(b2), before.b2 + 2);
  });

  test('delays() sets both delays', async () => {
    await sim.delays(1, 2);
    const status = await sim.status();
    assert.deepEqual([status.minSeconds, status.maxSeconds], [1, 2]);
    await sim.delays(1, 1);
  });

  test('exportScenario() and importScenario() carry the printers both ways', async () => {
    const saved = (await sim.list()).map(stable);
    const xml = await sim.exportScenario();
    assert.match(xml, /<Printer hostname="plotter-a1"/);

    await sim.remove(1);
    await sim.importScenario(xml);
    assert.deepEqual((await sim.list()).map(stable), saved);

    const file = path.join(scenario.dir, 'saved.xml');
    await fs.writeFile(file, xml);
    await sim.remove(0);
    await sim.importScenario(file);
    assert.deepEqual((await sim.list()).map(stable), saved);
    assert.deepEqual((await fs.readdir(scenario.dir)).sort(),
      ['journal.jsonl', 'printers.xml', 'saved.xml', 'tmp']);
  });

  test('delays() takes decimal seconds', withCommands(async () => {
    await sim.delays(0.05, 0.1);
    const status = await sim.status();
    assert.deepEqual(status.delays, { min: 0.05, max: 0.1 });
    await sim.delays(1, 1);
  }));
});
