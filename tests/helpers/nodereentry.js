'use strict';
// A Node.js host that calls libfauxprint synchronously from the JavaScript
// thread while update cycles run back to back, and from inside its callbacks,
// which both layers run on the JavaScript thread while the update thread
// waits for them. Prints "passed" and exits 0 when every call answered.
//
//   node nodereentry.js koffi|ffi-napi LIBRARY EXAMPLES_DIR CTL_PROGRAM
//
// Run in a directory that holds printers.xml, with a TMPDIR of its own.

const path = require('path');
const { execFileSync } = require('child_process');

const [layer, libraryFile, examples, ctl] = process.argv.slice(2);
const load = (module) => require(path.join(examples, 'node_modules', module));
const printer = ['192.168.10.11', 'plotter-a1', 'Orv Plotter A1'];
const counts = { newPrinter: 0, information: 0, logFile: 0 };
const failures = [];
let lib;

function expect(what, result, wanted) {
  if (result !== wanted && failures.length < 20) failures.push(`${what}: ${result}`);
}

// Every function but terminate, from a callback: the second subscriptions are
// refused, the requests queued for the next cycle, the reload succeeds.
function reenter(kind) {
  counts[kind] += 1;
  expect('subscribe from a callback', lib.subscribeNewPrinter(), 1);
  expect('subscribe from a callback', lib.subscribeInformation(), 1);
  expect('subscribe from a callback', lib.subscribeLogFile(), 1);
  // One request per answer, alternating kinds: the queues stay short.
  if (kind !== 'information')
    expect('request from a callback', lib.requestInformation(...printer), 0);
  if (kind !== 'logFile')
    expect('request from a callback', lib.requestLogFile(...printer), 0);
  if (kind === 'logFile' && counts.logFile === 1) {
    expect('reload from a callback', lib.init(), 0);
    noDelays();   // a reload restores the delays of a fresh table
  }
}

function noDelays() {
  execFileSync(ctl, ['delays', '0', '0'], { stdio: 'ignore' });
}

function koffiBindings() {
  const koffi = load('koffi');
  const handle = koffi.load(libraryFile);
  const types = {
    newPrinter: koffi.proto('void NewPrinterCb(void *u, const void *d, int n)'),
    information: koffi.proto('void InformationCb(void *u, const void *d, unsigned long n)'),
    logFile: koffi.proto('void LogFileCb(void *u, const void *d, unsigned long n)'),
  };
  const callbacks = {};
  for (const kind of Object.keys(types))
    callbacks[kind] = koffi.register(() => reenter(kind), koffi.pointer(types[kind]));
  const f = (signature) => handle.func(signature);
  const subscribe = (name, kind) => {
    const fn = f(`int ${name}(${kind === 'newPrinter' ? 'NewPrinterCb'
      : kind === 'information' ? 'InformationCb' : 'LogFileCb'} *cb, void *u)`);
    return () => fn(callbacks[kind], null);
  };
  return {
    callbacks,
    init: f('int OrvDiscoveryInit(void)'),
    subscribeNewPrinter: subscribe('OrvDiscoverySubscribe', 'newPrinter'),
    subscribeInformation: subscribe('OrvPrinterInformationSubscribe', 'information'),
    subscribeLogFile: subscribe('OrvPrinterLogFileSubscribe', 'logFile'),
    requestInformation: f('int OrvDiscoveryGetPrinterInformation(const char *, const char *, const char *)'),
    requestLogFile: f('int OrvDiscoveryGetPrinterLogFile(const char *, const char *, const char *)'),
    terminate: f('int OrvDiscoveryTerminate(void)'),
  };
}

function ffiNapiBindings() {
  const ffi = load('@2060.io/ffi-napi');
  const text = ['int', ['string', 'string', 'string']];
  const handle = ffi.Library(libraryFile, {
    OrvDiscoveryInit: ['int', []],
    OrvDiscoverySubscribe: ['int', ['pointer', 'pointer']],
    OrvPrinterInformationSubscribe: ['int', ['pointer', 'pointer']],
    OrvPrinterLogFileSubscribe: ['int', ['pointer', 'pointer']],
    OrvDiscoveryGetPrinterInformation: text,
    OrvDiscoveryGetPrinterLogFile: text,
    OrvDiscoveryTerminate: ['int', []],
  });
  const callbacks = {
    newPrinter: ffi.Callback('void', ['pointer', 'pointer', 'int'], () => reenter('newPrinter')),
    information: ffi.Callback('void', ['pointer', 'pointer', 'ulong'], () => reenter('information')),
    logFile: ffi.Callback('void', ['pointer', 'pointer', 'ulong'], () => reenter('logFile')),
  };
  return {
    callbacks,
    init: handle.OrvDiscoveryInit,
    subscribeNewPrinter: () => handle.OrvDiscoverySubscribe(callbacks.newPrinter, null),
    subscribeInformation: () => handle.OrvPrinterInformationSubscribe(callbacks.information, null),
    subscribeLogFile: () => handle.OrvPrinterLogFileSubscribe(callbacks.logFile, null),
    requestInformation: handle.OrvDiscoveryGetPrinterInformation,
    requestLogFile: handle.OrvDiscoveryGetPrinterLogFile,
    terminate: handle.OrvDiscoveryTerminate,
  };
}

const turn = () => new Promise((resolve) => setImmediate(resolve));

async function main() {
  lib = layer === 'koffi' ? koffiBindings() : ffiNapiBindings();
  process.on('exit', () => lib.callbacks);
  try {
    expect('subscribe', lib.subscribeNewPrinter(), 0);
    expect('subscribe', lib.subscribeInformation(), 0);
    expect('subscribe', lib.subscribeLogFile(), 0);
    expect('init', lib.init(), 0);
    noDelays();
    // The first cycle comes when the sleep that was running at init ends.
    const first = Date.now() + 15000;
    while (counts.newPrinter === 0 && Date.now() < first)
      await new Promise((resolve) => setTimeout(resolve, 20));
    // Bursts of synchronous calls while the update thread waits in a
    // callback for this very thread; between bursts the callbacks run.
    // For 3 s, and on until the reload's announcements are in (the reload
    // brings back a sleep of 1 to 5 s).
    const end = Date.now() + 3000;
    const last = end + 10000;
    for (let bursts = 0; Date.now() < end || (counts.newPrinter < 4 && Date.now() < last);
      bursts += 1) {
      for (let i = 0; i < 200; i += 1) {
        expect('subscribe', lib.subscribeNewPrinter(), 1);
        expect('subscribe', lib.subscribeInformation(), 1);
        expect('subscribe', lib.subscribeLogFile(), 1);
        // Now and then a request: the callbacks keep the queues going.
        if (i === 0 && bursts % 50 === 0) {
          expect('request', lib.requestInformation(...printer), 0);
          expect('request', lib.requestLogFile(...printer), 0);
        }
      }
      await turn();
    }
  } finally {
    expect('terminate', lib.terminate(), 0);
  }
  if (counts.newPrinter < 4 || counts.information < 2 || counts.logFile < 2)
    failures.push(`too few deliveries: ${JSON.stringify(counts)}`);
  console.log(JSON.stringify(counts));
  console.log(failures.length ? `failed:\n${failures.join('\n')}` : 'passed');
  process.exitCode = failures.length ? 1 : 0;
}

main().catch((err) => {
  console.log(`failed: ${err.stack || err}`);
  process.exitCode = 1;
});
