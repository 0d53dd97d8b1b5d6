'use strict';
// The client under test: a discovery client that loads libfauxprint into the
// test process through koffi, when this module is required (before any
// scenario exists: the library takes its keys from TMPDIR at every start).
//
//   start()          OrvDiscoveryInit and the information subscription
//   ask(printer)     asks for a printer's information
//   answer(hostname) resolves with the next information document about it
//   stop()           OrvDiscoveryTerminate
//
// The library is FAUXPRINT_LIBRARY, else the build tree's.

const path = require('node:path');
const koffi = require('koffi');


// Declared once per process: Jest loads this module again for every test
// file, while koffi, a native module, keeps the types of the first load.
function informationCallback() {
  try {
    return koffi.type('OrvPrinterInformationCallback');
  } catch (err) {
    return koffi.proto('void OrvPrinterInformationCallback('
      + 'void *userData, const void *document, unsigned long length)');
  }
}
const InformationCallback = informationCallback();

const lib = koffi.load(process.env.FAUXPRINT_LIBRARY
  || path.resolve(__dirname, '../../build/bin/libfauxprint.so.1'));
const OrvDiscoveryInit = lib.func('int OrvDiscoveryInit(void)');
const OrvPrinterInformationSubscribe = lib.func('OrvPrinterInformationSubscribe', 'int',
  [koffi.pointer(InformationCallback), 'void *']);
const OrvDiscoveryGetPrinterInformation = lib.func(
  'int OrvDiscoveryGetPrinterInformation(const char *ip, const char *hostname, const char *modelname)');
const OrvDiscoveryTerminate = lib.func('int OrvDiscoveryTerminate(void)');

let waiters = [];

// Registered once for the process's life: the library may call it until
// Terminate has returned.
const onInformation = koffi.register((userData, document, length) => {
  const text = koffi.decode.string(document, Number(length));
  waiters = waiters.filter((waiter) => !waiter(text));
}, koffi.pointer(InformationCallback));
process.on('exit', () => onInformation);

function start() {
  if (OrvDiscoveryInit() !== 0) throw new Error('OrvDiscoveryInit failed');
  if (OrvPrinterInformationSubscribe(onInformation, null) !== 0) {
    throw new Error('OrvPrinterInformationSubscribe failed');
  }
}

function ask({ ip, hostname, modelname }) {
  if (OrvDiscoveryGetPrinterInformation(ip, hostname, modelname) !== 0) {
    throw new Error('OrvDiscoveryGetPrinterInformation failed');
  }
}

// No timer of its own: the test's timeout bounds the wait.
function answer(hostname) {
  return new Promise((resolve) => {
    waiters.push((text) => text.includes(`hostname= "${hostname}"`) && (resolve(text), true));
  });
}

function stop() {
  OrvDiscoveryTerminate();
}

module.exports = { start, ask, answer, stop };
