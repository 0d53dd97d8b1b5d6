'use strict';
// A Node.js host of libfauxprint on the ffi-napi API.
//
//   node ffi-napi-host.js [path/to/libfauxprint.so.1]
//
// Run it in a directory that holds printers.xml.

const ffi = require('@2060.io/ffi-napi');
const ref = require('@2060.io/ref-napi');
const { libraryPath, createEvents, run } = require('./session');

const lib = ffi.Library(libraryPath(), {
  OrvDiscoveryInit: ['int', []],
  OrvDiscoverySubscribe: ['int', ['pointer', 'pointer']],
  OrvPrinterInformationSubscribe: ['int', ['pointer', 'pointer']],
  OrvPrinterLogFileSubscribe: ['int', ['pointer', 'pointer']],
  OrvDiscoveryGetPrinterInformation: ['int', ['string', 'string', 'string']],
  OrvDiscoveryGetPrinterLogFile: ['int', ['string', 'string', 'string']],
  OrvDiscoveryDeleteBuffer: ['int', ['pointer']],
  OrvDiscoveryTerminate: ['int', []],
});

// The document is valid only during the call: copy its bytes into a string.
function text(document, length) {
  return ref.reinterpret(document, Number(length), 0).toString('utf8');
}

const events = createEvents();

// ffi-napi runs a callback that arrives on the library's update thread on the
// JavaScript thread and blocks the update thread until it returns. The
// library keeps the three pointers for the life of the process, so the
// callback objects must stay reachable as long: freeing one while the
// library holds it crashes the process at the next call.
const callbacks = {
  newPrinter: ffi.Callback('void', ['pointer', 'pointer', 'int'],
    (userData, document, length) => events.newPrinter(text(document, length))),
  information: ffi.Callback('void', ['pointer', 'pointer', 'ulong'],
    (userData, document, length) => events.information(text(document, length))),
  logFile: ffi.Callback('void', ['pointer', 'pointer', 'ulong'],
    (userData, document, length) => events.logFile(text(document, length))),
};
process.on('exit', () => callbacks);

// Every call goes through .async, on a worker thread, so that initialisation
// (a file read, the shared table's lock) never stalls the JavaScript thread.
// A synchronous call would be safe as well: no library function waits for a
// callback.
function call(fn, ...args) {
  return new Promise((resolve, reject) => {
    fn.async(...args, (err, result) => (err ? reject(err) : resolve(result)));
  });
}

run({
  init: () => call(lib.OrvDiscoveryInit),
  subscribeNewPrinter: () => call(lib.OrvDiscoverySubscribe, callbacks.newPrinter, null),
  subscribeInformation: () => call(lib.OrvPrinterInformationSubscribe, callbacks.information, null),
  subscribeLogFile: () => call(lib.OrvPrinterLogFileSubscribe, callbacks.logFile, null),
  requestInformation: (ip, hostname, modelname) =>
    call(lib.OrvDiscoveryGetPrinterInformation, ip, hostname, modelname),
  requestLogFile: (ip, hostname, modelname) =>
    call(lib.OrvDiscoveryGetPrinterLogFile, ip, hostname, modelname),
  terminate: () => call(lib.OrvDiscoveryTerminate),
}, events).catch((err) => {
  console.log(`host failed: ${err.stack || err}`);
  process.exitCode = 1;
});
