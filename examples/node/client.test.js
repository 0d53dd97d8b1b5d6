'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const path = require('node:path');
const { prepare } = require('fauxprint');

// The client under test, and the repository's programs: the control tool
// from build/bin unless FAUXPRINT_CTL names another. The client finds the
// library the same way (FAUXPRINT_LIBRARY, else build/bin).
const client = path.join(__dirname, 'koffi-host.js');
const ctl = process.env.FAUXPRINT_CTL
  || path.resolve(__dirname, '..', '..', 'build', 'bin', 'fauxprint-ctl');

test('the client is told that plotter-a1 is unreachable', async (t) => {
  // The simulator runs on the manual clock: no update cycle, and so no
  // answer, until the test asks for one.
  const { dir, env, simulator } = await prepare({
    ctl,
    printers: [
      { hostname: 'plotter-a1', ip: '192.168.10.11', modelname: 'Orv Plotter A1',
        status: 'Awake', firmwareVersion: '3.4.1', alerts: ['Cyan ink low'] },
      { hostname: 'plotter-b2', ip: '192.168.10.12', modelname: 'Orv Plotter B2',
        status: 'Awake' },
    ],
  });

  // The client runs in the scenario's directory, with its environment.
  const host = spawn(process.execPath, [client], { cwd: dir, env });
  let output = '';
  host.stdout.setEncoding('utf8').on('data', (text) => { output += text; });
  host.stderr.setEncoding('utf8').on('data', (text) => { output += text; });
  const exited = once(host, 'exit');
  t.after(async () => {
    if (host.exitCode === null) host.kill();
    await exited;
    await simulator.close();
  });

  // Given the host, ready() fails at once when the client ends before its
  // simulator runs (a library it cannot find, say), with its last lines.
  await simulator.ready({ host });

  // Nothing is answered yet, however fast the client asks: change the
  // printer, then wait for the client's last request (one already in the
  // journal counts).
  await simulator.set(0, { status: 'Unreachable' });
  await simulator.waitForRequest({ kind: 'logfile', host: 'plotter-a1' });

  // One cycle answers all four requests. The client ends as soon as it has
  // its answers, which may be before that cycle has ended: cycle() then
  // rejects with status 3, "the simulator ended".
  await simulator.cycle().catch((err) => assert.equal(err.status, 3, err.message));
  const [code] = await exited;
  assert.equal(code, 0, output);
  assert.match(output, /hostname= "plotter-a1"> <status>Unreachable<\/status>/);

  // What the client asked and what it was answered. The client has ended:
  // the journal comes from the scenario's journal file.
  assert.equal(await simulator.countRequests({ kind: 'logfile' }), 1);
  const asked = await simulator.journal({ kind: 'information-request' });
  assert.deepEqual(asked.map((entry) => entry.hostname),
    ['plotter-a1', 'plotter-b2', 'sheetfeed-c3']);
  const answers = await simulator.journal({ kind: 'information' });
  assert.deepEqual(answers.map((entry) => [entry.hostname, entry.status]), [
    ['plotter-a1', 'Unreachable'],
    ['plotter-b2', 'OK'],
    ['sheetfeed-c3', 'PRINTER_NOT_FOUND'],
  ]);
});
