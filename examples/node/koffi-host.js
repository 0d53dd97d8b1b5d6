'use strict';
// A Node.js host of libfauxprint on koffi.
//
//   node koffi-host.js [path/to/libfauxprint.so.1]
//
// Run it in a directory that holds printers.xml.

const koffi = require('koffi');
const { libraryPath, createEvents, run } = require('./session');

// The document is declared as a plain pointer so that its exact bytes, as many
// as `length` says, can be copied while the call lasts.
const NewPrinterCallback = koffi.proto(
  'void OrvNewPrinterCallback(void *userData, const void *document, int length)');
const InformationCallback = koffi.proto(
  'void OrvPrinterInformationCallback(void *userData, const void *document, unsigned long length)');
const LogFileCallback = koffi.proto(
  'void OrvPrinterLogFileCallback(void *userData, const void *document, unsigned long length)');

const lib = koffi.load(libraryPath());
const OrvDiscoveryInit = lib.func('int OrvDiscoveryInit(void)');
const OrvDiscoverySubscribe = lib.func(
  'int OrvDiscoverySubscribe(OrvNewPrinterCallback *callback, void *userData)');
const OrvPrinterInformationSubscribe = lib.func(
  'int OrvPrinterInformationSubscribe(OrvPrinterInformationCallback *callback, void *userData)');
const OrvPrinterLogFileSubscribe = lib.func(
  'int OrvPrinterLogFileSubscribe(OrvPrinterLogFileCallback *callback, void *userData)');
const OrvDiscoveryGetPrinterInformation = lib.func(
  'int OrvDiscoveryGetPrinterInformation(const char *ip, const char *hostname, const char *modelname)');
const OrvDiscoveryGetPrinterLogFile = lib.func(
  'int OrvDiscoveryGetPrinterLogFile(const char *ip, const char *hostname, const char *modelname)');
// Not needed here: no function that a host calls hands out a buffer.
lib.func('int OrvDiscoveryDeleteBuffer(char **buffer)');
const OrvDiscoveryTerminate = lib.func('int OrvDiscoveryTerminate(void)');

function text(document, length) {
  return koffi.decode.string(document, Number(length));
}

const events = createEvents();

// Registered callbacks stay valid until koffi.unregister(). koffi runs a call
// that arrives on the library's update thread on the JavaScript thread and
// blocks the update thread until it returns. The library keeps the three
// pointers for the life of the process: never unregister them, and keep
// them reachable as long.
const callbacks = {
  newPrinter: koffi.register((userData, document, length) =>
    events.newPrinter(text(document, length)), koffi.pointer(NewPrinterCallback)),
  information: koffi.register((userData, document, length) =>
    events.information(text(document, length)), koffi.pointer(InformationCallback)),
  logFile: koffi.register((userData, document, length) =>
    events.logFile(text(document, length)), koffi.pointer(LogFileCallback)),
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
  init: () => call(OrvDiscoveryInit),
  subscribeNewPrinter: () => call(OrvDiscoverySubscribe, callbacks.newPrinter, null),
  subscribeInformation: () => call(OrvPrinterInformationSubscribe, callbacks.information, null),
  subscribeLogFile: () => call(OrvPrinterLogFileSubscribe, callbacks.logFile, null),
  requestInformation: (ip, hostname, modelname) =>
    call(OrvDiscoveryGetPrinterInformation, ip, hostname, modelname),
  requestLogFile: (ip, hostname, modelname) =>
    call(OrvDiscoveryGetPrinterLogFile, ip, hostname, modelname),
  terminate: () => call(OrvDiscoveryTerminate),
}, events).catch((err) => {
  console.log(`host failed: ${err.stack || err}`);
  process.exitCode = 1;
});
