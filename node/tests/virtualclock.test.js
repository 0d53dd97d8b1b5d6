'use strict';
// The virtual clock from Node.js: advance() runs the cycles due, and tick()
// moves a test's fake timers and the simulator together, in time order,
// with the library in this process (through koffi) as an application under
// test has it.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { repo } = require('./harness');
const { prepare } = require('..');

const b2 = { ip: '192.168.10.12', hostname: 'plotter-b2', modelname: 'Orv Plotter B2' };

function loadKoffi() {
  const where = path.join(repo, 'examples', 'node', 'node_modules', 'koffi');
  if (!fs.existsSync(where)) {
    assert.fail(`koffi is not installed: run \`npm ci\` in ${path.join(repo, 'examples/node')}`);
  }
  return require(where);
}

// The library with an information callback that notes each answer as an
// event of the test.
function bindLibrary(koffi, events) {
  const lib = koffi.load(process.env.FAUXPRINT_LIBRARY);
  const Information = koffi.proto(
    'void VirtualInformation(void *userData, const void *document, unsigned long length)');
  const api = {
    init: lib.func('int OrvDiscoveryInit(void)'),
    subscribe: lib.func('int OrvPrinterInformationSubscribe(VirtualInformation *cb, void *data)'),
    ask: lib.func(
      'int OrvDiscoveryGetPrinterInformation(const char *ip, const char *host, const char *model)'),
    terminate: lib.func('int OrvDiscoveryTerminate(void)'),
  };
  api.callback = koffi.register(() => events.push('answer'), koffi.pointer(Information));
  return api;
}

describe('the virtual clock with the library in this process', () => {
  let scenario;
  let sim;
  let api;
  const events = [];

  before(async () => {
    scenario = await prepare({
      clock: 'virtual', at: new Date('2030-01-01T00:00:00Z'), delays: [1, 1], quiet: true,
    });
    sim = scenario.simulator;
    // The library reads its environment from this process, TMPDIR when it
    // is loaded.
    for (const name of ['TMPDIR', 'FAUXPRINT_CLOCK', 'FAUXPRINT_EPOCH', 'FAUXPRINT_DELAYS',
      'FAUXPRINT_JOURNAL', 'FAUXPRINT_QUIET']) {
      process.env[name] = scenario.env[name];
    }
    process.env.FAUXPRINT_PRINTERS = path.join(scenario.dir, 'printers.xml');
    process.env.FAUXPRINT_LOG_DIR = path.join(scenario.dir, 'logs');
    fs.copyFileSync(path.join(repo, 'examples', 'printers.xml'), process.env.FAUXPRINT_PRINTERS);
    api = bindLibrary(loadKoffi(), events);
    assert.equal(api.subscribe(api.callback, null), 0);
    assert.equal(api.init(), 0);
    await sim.ready();
  });

  after(async () => {
    if (api) api.terminate();
    if (sim) await sim.close();
  });

  test('advance() runs the cycles due and moves the time', async () => {
    const { time } = await sim.status();
    assert.equal(await sim.advance(2500), 2);
    assert.equal(Date.parse((await sim.status()).time) - Date.parse(time), 2500);
    // Back on a cycle's instant for the tests below.
    assert.equal(await sim.advance(500), 1);
    const status = await sim.status();
    assert.equal(status.clock, 'virtual');
    await assert.rejects(sim.advance(-1), RangeError);
  });

  // The next cycle falls due 1000 ms from now; the client's timer at
  // `timer` ms. Each runs in its turn, and the cycle's answer has reached
  // the client before a later timer fires.
  for (const [timer, order] of [[900, ['timer', 'answer']], [1200, ['answer', 'timer']]]) {
    test(`a client timer at ${timer} ms and a cycle at 1000 ms: ${order.join(' first, ')}`,
      async (t) => {
        // The time stands on a cycle's instant: the next is one delay away.
        const { time, next } = await sim.command(['clock']);
        assert.equal(Date.parse(next) - Date.parse(time), 1000);
        events.length = 0;
        // Node 20 on takes { apis }, Node 18 a list.
        try { t.mock.timers.enable({ apis: ['setTimeout'] }); } catch { t.mock.timers.enable(['setTimeout']); }
        setTimeout(() => events.push('timer'), timer);
        assert.equal(api.ask(b2.ip, b2.hostname, b2.modelname), 0);
        await sim.waitForRequest({ host: 'plotter-b2' }, { new: false, count: 1 });
        assert.equal(await sim.tick(1500, t.mock.timers), 1);
        assert.deepEqual(events, order);
        await sim.advance(500);
        await sim.clearJournal();
      });
  }

  test('tick() takes a fake clock only', async () => {
    await assert.rejects(sim.tick(10), TypeError);
    await assert.rejects(sim.tick(10, {}), TypeError);
    let moved = 0;
    assert.equal(await sim.tick(0, (ms) => { moved += ms; }), 0);
    assert.equal(moved, 0);
  });
});

