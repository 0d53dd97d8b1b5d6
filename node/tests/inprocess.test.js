'use strict';
// The library in this test process, through koffi, as a Node.js application
// under test has it: fifty tests each start a small discovery client
// (subscribe, OrvDiscoveryInit), let it discover the printers of a
// definition file of its own, check an answer, and stop it
// (OrvDiscoveryTerminate). Between tests the process's threads, descriptors
// and shared segments come back to their count, and no test sees a document
// meant for another.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { repo } = require('./harness');
const { prepare, definitionFile } = require('..');

const rounds = 50;

// The process's threads, open descriptors and attached System V segments.
function resources() {
  const maps = fs.readFileSync('/proc/self/maps', 'utf8');
  return {
    threads: fs.readdirSync('/proc/self/task').length,
    descriptors: fs.readdirSync('/proc/self/fd').length,
    segments: maps.split('\n').filter((line) => /\bSYSV[0-9a-f]+\b/.test(line)).length,
  };
}

// The host names a document names.
const hostnames = (document) =>
  [...document.matchAll(/hostname=\s*"([^"]*)"/g)].map((match) => match[1]);

function loadKoffi() {
  const where = path.join(repo, 'examples', 'node', 'node_modules', 'koffi');
  if (!fs.existsSync(where)) {
    assert.fail(`koffi is not installed: run \`npm ci\` in ${path.join(repo, 'examples/node')}`);
  }
  return require(where);
}

// The library's functions and three callbacks that hand every document to
// whichever client runs. The callbacks stay registered for the life of the
// process: the library may hold them until Terminate has returned, and
// unregistering one it can still call is unsafe.
function bindLibrary(koffi) {
  const lib = koffi.load(process.env.FAUXPRINT_LIBRARY);
  const NewPrinter = koffi.proto(
    'void InprocNewPrinter(void *userData, const void *document, int length)');
  const Information = koffi.proto(
    'void InprocInformation(void *userData, const void *document, unsigned long length)');
  const LogFile = koffi.proto(
    'void InprocLogFile(void *userData, const void *document, unsigned long length)');
  const api = {
    init: lib.func('int OrvDiscoveryInit(void)'),
    subscribeNewPrinter: lib.func('int OrvDiscoverySubscribe(InprocNewPrinter *cb, void *data)'),
    subscribeInformation: lib.func(
      'int OrvPrinterInformationSubscribe(InprocInformation *cb, void *data)'),
    subscribeLogFile: lib.func('int OrvPrinterLogFileSubscribe(InprocLogFile *cb, void *data)'),
    requestInformation: lib.func(
      'int OrvDiscoveryGetPrinterInformation(const char *ip, const char *host, const char *model)'),
    terminate: lib.func('int OrvDiscoveryTerminate(void)'),
    // Documents that came while no client ran.
    strays: [],
    running: null,
  };
  const deliver = (kind) => (userData, document, length) => {
    const text = koffi.decode.string(document, Number(length));
    (api.running ? api.running.documents : api.strays).push({ kind, text });
  };
  api.callbacks = {
    newPrinter: koffi.register(deliver('announcement'), koffi.pointer(NewPrinter)),
    information: koffi.register(deliver('information'), koffi.pointer(Information)),
    logFile: koffi.register(deliver('logfile'), koffi.pointer(LogFile)),
  };
  return api;
}

// The application under test: it starts the library, asks for printers'
// information and stops it, as a client's own start() and stop() would.
class Client {
  constructor(api) {
    this.api = api;
    this.documents = [];
  }

  start() {
    const { api } = this;
    assert.equal(api.running, null, 'another client still runs');
    api.running = this;
    const { newPrinter, information, logFile } = api.callbacks;
    assert.deepEqual([api.subscribeNewPrinter(newPrinter, null),
      api.subscribeInformation(information, null), api.subscribeLogFile(logFile, null)],
    [0, 0, 0], 'subscriptions refused');
    assert.equal(api.init(), 0, 'OrvDiscoveryInit failed');
  }

  ask({ ip, hostname, modelname }) {
    assert.equal(this.api.requestInformation(ip, hostname, modelname), 0);
  }

  stop() {
    if (this.api.running !== this) return;
    assert.equal(this.api.terminate(), 0);
    this.api.running = null;
  }

  of(kind) { return this.documents.filter((doc) => doc.kind === kind).map((doc) => doc.text); }
}

describe('the library in the test process, started and stopped in every test', () => {
  let scenario;
  let sim;
  let api;
  let baseline = null;

  before(async () => {
    const koffi = loadKoffi();
    scenario = await prepare({ quiet: true });
    sim = scenario.simulator;
    // The library takes its environment from this process. Its segments'
    // key comes from TMPDIR as it is when the library is loaded, so the
    // whole file runs in the scenario's TMPDIR, where the tool looks too.
    // Quiet: the test runner reads this process's standard output.
    for (const name of ['TMPDIR', 'FAUXPRINT_CLOCK', 'FAUXPRINT_JOURNAL', 'FAUXPRINT_QUIET']) {
      process.env[name] = scenario.env[name];
    }
    for (const name of ['FAUXPRINT_DELAYS', 'FAUXPRINT_SEED']) delete process.env[name];
    process.env.FAUXPRINT_LOG_DIR = path.join(scenario.dir, 'logs');
    api = bindLibrary(koffi);
  });

  after(async () => {
    if (api && api.running) api.running.stop();
    if (sim) await sim.close();
  });

  for (let round = 1; round <= rounds; round += 1) {
    test(`round ${round}: start, discover, ask, stop`, async () => {
      // Printers of this round only, so that an answer meant for another
      // round shows.
      const printers = ['plotter', 'sheetfeed'].map((name, i) => ({
        hostname: `r${round}-${name}`, ip: `10.0.${round}.${i + 1}`,
        modelname: `Orv ${name} ${round}`, status: 'Awake', firmwareVersion: `${round}.${i}`,
      }));
      const file = path.join(scenario.dir, `printers-${round}.xml`);
      fs.writeFileSync(file, definitionFile(printers));
      // Read again by every OrvDiscoveryInit.
      process.env.FAUXPRINT_PRINTERS = file;

      const client = new Client(api);
      try {
        client.start();
        // Announced at the first cycle.
        await sim.settle();
        assert.deepEqual(client.of('announcement').flatMap(hostnames).sort(),
          printers.map((printer) => printer.hostname).sort());

        client.ask(printers[1]);
        assert.equal(await sim.settle(), 1);
        const [answer, ...more] = client.of('information');
        assert.deepEqual(more, []);
        assert.deepEqual(hostnames(answer), [`r${round}-sheetfeed`]);
        assert.match(answer, new RegExp(
          `<status>Awake</status> <firmwareVersion>${round}\\.1</firmwareVersion>`));
      } finally {
        client.stop();
      }
      // Stopped: no cycle runs any more, and nothing came to no one.
      await assert.rejects(sim.cycle(), { status: 3 });
      assert.deepEqual(api.strays, []);
      assert.ok(client.documents.every((doc) => hostnames(doc.text)
        .every((name) => name.startsWith(`r${round}-`))), JSON.stringify(client.documents));

      // The first round is a warm-up: koffi, Node's thread pool and the
      // session start what they keep on its way, and the library attaches
      // its segments at its first OrvDiscoveryInit. Every later round ends
      // where it ended.
      if (!baseline) baseline = resources();
      else assert.deepEqual(resources(), baseline);
    });
  }
});
