'use strict';
// What a host does with libfauxprint, whatever foreign-function layer it uses:
// subscribe, initialise, queue a few requests, print every document that
// arrives, and terminate once the answers are in.
//
// A host hands run() its bindings: seven functions that each return a promise
// of the library function's result (see "Node.js hosts" in docs/c-interface.md).

const fs = require('fs');
const path = require('path');

// The console client's sample printers (examples/printers.xml).
const samplePrinters = [
  ['192.168.10.11', 'plotter-a1', 'Orv Plotter A1'],
  ['192.168.10.12', 'plotter-b2', 'Orv Plotter B2'],
  ['192.168.10.13', 'sheetfeed-c3', 'Orv Sheetfeed C3'],
];

// The library to load: the first argument, else $FAUXPRINT_LIBRARY, else the
// one in the repository's build tree. Without it the host says where it
// looked and ends with status 1.
function libraryPath() {
  const file = process.argv[2] || process.env.FAUXPRINT_LIBRARY ||
    path.resolve(__dirname, '..', '..', 'build', 'bin', 'libfauxprint.so.1');
  if (!fs.existsSync(file)) {
    console.log(`host failed: no libfauxprint.so.1 at ${file}: build it with scripts/build.sh, `
      + 'or name it in FAUXPRINT_LIBRARY');
    process.exit(1);
  }
  return file;
}

// How long to wait for the answers: the first update cycle comes 1 to 5 s
// after initialisation with the delays as loaded.
const answerTimeoutMs = 30000;

function createEvents() {
  let expected = Infinity;
  let received = 0;
  let failure = null;
  let done = () => {};
  const answered = () => {
    received += 1;
    if (received >= expected) done(true);
  };
  // A handler that throws, or standard output closing (`| head -1`), ends
  // the session: the host terminates the library and exits instead of
  // waiting for answers that it can no longer use.
  const guard = (handler) => (document) => {
    try {
      handler(document);
    } catch (err) {
      failure = failure || err;
      done(false);
    }
  };
  process.stdout.on('error', (err) => {
    failure = failure || err;
    done(false);
  });
  return {
    // Handlers for the three callbacks. They run on the JavaScript thread
    // while the library's update thread waits for them (holding no lock).
    newPrinter: guard((document) => {
      console.log(`new printer: ${document}`);
    }),
    information: guard((document) => {
      console.log(`printer information: ${document}`);
      answered();
    }),
    logFile: guard((document) => {
      console.log(`printer log file: ${document}`);
      answered();
    }),
    // What ended the session early, if anything.
    failure: () => failure,
    // Resolves with true once `count` answers have arrived, false on timeout.
    waitForAnswers(count, timeoutMs) {
      expected = count;
      return new Promise((resolve) => {
        const timer = setTimeout(() => resolve(false), timeoutMs);
        done = (ok) => { clearTimeout(timer); resolve(ok); };
        if (failure) done(false);
        else if (received >= expected) done(true);
      });
    },
  };
}

async function run(lib, events) {
  let ok = true;
  try {
    const subscribed = [
      await lib.subscribeNewPrinter(),
      await lib.subscribeInformation(),
      await lib.subscribeLogFile(),
    ];
    if (subscribed.some((result) => result !== 0)) {
      console.log(`subscription refused: ${subscribed.join(' ')}`);
      ok = false;
    }

    // Initialisation reads a file and waits for the shared table's
    // system-wide lock: off the JavaScript thread as well.
    if ((await lib.init()) !== 0) {
      console.log('OrvDiscoveryInit failed: is there a printers.xml in the working directory?');
      ok = false;
    } else {
      for (const printer of samplePrinters) {
        if ((await lib.requestInformation(...printer)) !== 0) ok = false;
      }
      if ((await lib.requestLogFile(...samplePrinters[0])) !== 0) ok = false;
      if (!ok) {
        console.log('request rejected');
      } else if (!(await events.waitForAnswers(samplePrinters.length + 1, answerTimeoutMs))
                 && !events.failure()) {
        console.log(`no answers within ${answerTimeoutMs / 1000} s`);
        ok = false;
      }
    }
  } finally {
    // Whatever happened: the update thread stops at once, and once it has,
    // nothing keeps Node running.
    await lib.terminate();
  }
  const failure = events.failure();
  if (failure && failure.code === 'EPIPE') return;   // output closed: stop quietly
  if (failure) {
    console.error(`handler failed: ${failure.stack || failure}`);
    ok = false;
  }
  console.log('terminated');
  if (!ok) process.exitCode = 1;
}

module.exports = { libraryPath, createEvents, run };
