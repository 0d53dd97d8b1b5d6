'use strict';
// Scenarios: their directories and environments, two of them side by side,
// and how failures of the tool reach a test.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFile, spawn } = require('node:child_process');
const fs = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');

const { prepare, Simulator, CtlError } = require('..');
const { startProbe, fakeTool, patience } = require('./harness');

test('prepare() makes a directory of its own with the host environment', async () => {
  const { dir, env, simulator } = await prepare({ seed: 42, quiet: true, delays: [0.05, 2] });
  try {
    assert.equal(path.dirname(dir), os.tmpdir());
    assert.deepEqual((await fs.readdir(dir)).sort(), ['printers.xml', 'tmp']);
    assert.equal(env.TMPDIR, path.join(dir, 'tmp'));
    // Delays ask for cycles that come by themselves.
    assert.equal(env.FAUXPRINT_CLOCK, 'auto');
    assert.equal(env.FAUXPRINT_DELAYS, '0.05,2');
    assert.equal(env.FAUXPRINT_JOURNAL, path.join(dir, 'journal.jsonl'));
    assert.equal(env.FAUXPRINT_SEED, '42');
    assert.equal(env.FAUXPRINT_QUIET, '1');
    assert.equal(env.PATH, process.env.PATH);
    assert.equal(simulator.dir, dir);
    assert.equal(simulator.journalFile, env.FAUXPRINT_JOURNAL);
  } finally {
    await simulator.close();
  }
  await assert.rejects(fs.access(dir), { code: 'ENOENT' });

  // Variables of the caller's that would move the host's files elsewhere,
  // or change its timing.
  const callers = { FAUXPRINT_PRINTERS: '/elsewhere/printers.xml', FAUXPRINT_DELAYS: '9,9',
    FAUXPRINT_JOURNAL: '/elsewhere/journal', FAUXPRINT_CLOCK: 'manual' };
  Object.assign(process.env, callers);
  try {
    const plain = await prepare({ clock: 'auto' });
    await plain.simulator.close();
    // The manual clock unless delays are given; a clock named wins.
    for (const [options, clock] of [[{}, 'manual'], [{ delays: [1, 1], clock: 'manual' }, 'manual']]) {
      const scenario = await prepare(options);
      await scenario.simulator.close();
      assert.equal(scenario.env.FAUXPRINT_CLOCK, clock, JSON.stringify(options));
    }
    for (const name of ['FAUXPRINT_PRINTERS', 'FAUXPRINT_DELAYS', 'FAUXPRINT_SEED',
      'FAUXPRINT_QUIET']) {
      assert.equal(plain.env[name], undefined, name);
    }
    assert.equal(plain.env.FAUXPRINT_CLOCK, 'auto');
    assert.equal(plain.env.FAUXPRINT_JOURNAL, path.join(plain.dir, 'journal.jsonl'));
  } finally {
    Object.keys(callers).forEach((name) => delete process.env[name]);
  }
});

test('prepare() refuses what it cannot pass on', async (t) => {
  const cases = [
    [{ printers: [{ hostname: 'bell\u0007' }] }, /printers\[0\]\.hostname holds a character/],
    [{ printers: [{ hostname: 'a', colour: 'red' }] },
      /unknown field "colour" \(known: hostname, ip, modelname, status, .*, alerts\)/],
    [{ printers: [{ ip: 7 }] }, /printers\[0\]\.ip must be a string/],
    [{ printers: [{ alerts: 'one' }] }, /alerts must be an array of strings/],
    [{ delays: [1] }, /delays must be \[min, max\]/],
    [{ delays: [2, 1] }, /min <= max/],
    [{ delays: [0.0001, 1] }, /at most three decimals/],
    [{ delays: [-1, 1] }, /delays must be/],
    [{ clock: 'fast' }, /clock must be "manual", "auto" or "virtual"/],
    [{ at: 0 }, /at goes with clock "virtual"/],
    [{ clock: 'virtual', at: '2030-01-01T00:00:00' }, /at must be a Date, milliseconds/],
  ];
  for (const [options, message] of cases) {
    await t.test(String(message), () =>
      assert.rejects(prepare(options), { name: 'TypeError', message }));
  }
});

test('no simulator: status 3 from every command, and ready() gives up', async () => {
  const { simulator } = await prepare();
  try {
    // No journal file either: the journal's readers say so too.
    for (const call of [() => simulator.status(), () => simulator.list(), () => simulator.show(0),
      () => simulator.set(0, { status: 'Awake' }), () => simulator.send('all'),
      () => simulator.journal(), () => simulator.countRequests(),
      () => simulator.waitForRequest(), () => simulator.settle()]) {
      await assert.rejects(call(), (err) => {
        assert.ok(err instanceof CtlError);
        assert.equal(err.status, 3);
        assert.equal(err.code, 'FAUXPRINT_NO_SIMULATOR');
        assert.match(err.message, /^no simulator found: /);
        return true;
      });
    }
    await assert.rejects(simulator.ready({ timeout: 200 }),
      { status: 3, message: /^no simulator within 200 ms: no simulator found/ });
  } finally {
    await simulator.close();
  }
});

test('ready({ host }) rejects as soon as the host ends first, with its last lines',
  async (t) => {
    // A timeout that would outlast the test: only the host's end can
    // settle ready() in time.
    const cases = [
      ['exits', ['-e', 'console.log("a line"); console.error("no library here"); process.exit(1)'],
        'the host exited with status 1 before its simulator was ready; its last lines:\n'
          + 'a line\nno library here'],
      ['is killed', ['-e', 'process.kill(process.pid, "SIGKILL")'],
        'the host was ended by SIGKILL before its simulator was ready (and printed nothing '
          + 'through a pipe)'],
    ];
    for (const [name, args, message] of cases) {
      await t.test(name, async () => {
        const { dir, env, simulator } = await prepare();
        try {
          const host = spawn(process.execPath, args, { cwd: dir, env });
          await assert.rejects(simulator.ready({ timeout: 600000, host }),
            { name: 'CtlError', status: 3, code: 'FAUXPRINT_NO_SIMULATOR', message });
        } finally {
          await simulator.close();
        }
      });
    }
    await assert.rejects(new Simulator().ready({ host: {} }), TypeError);
  });

test('bad slot: status 2, before the tool looks for a simulator', async () => {
  const { simulator } = await prepare();
  try {
    await assert.rejects(simulator.show(1000), {
      name: 'CtlError', status: 2, code: 'FAUXPRINT_USAGE',
      message: 'slot must be a number from 0 to 999, not "1000"',
    });
    await assert.rejects(simulator.remove(-1), { status: 2, message: /^negative numbers/ });
    await assert.rejects(simulator.show('0'), TypeError);
  } finally {
    await simulator.close();
  }
});

test('a tool that cannot be found rejects with the system code', async () => {
  const simulator = new Simulator({ ctl: path.join(os.tmpdir(), 'no-such-fauxprint-ctl') });
  await assert.rejects(simulator.status(), { name: 'CtlError', status: null, code: 'ENOENT' });
  assert.throws(() => new Simulator({ delays: [1, 1] }), TypeError);
});

test('a session that dies or hangs rejects what waits, and the next call starts another',
  async (t) => {
    const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'fauxprint-tool-'));
    t.after(() => fs.rm(dir, { recursive: true, force: true }));
    const cases = [
      // Exits after the first request, with an error line: both requests
      // learn why.
      ['dies', 'read line; echo "fauxprint-ctl: cannot attach: broken" >&2; exit 1',
        'FAUXPRINT_FAILED', 'fauxprint-ctl session exited with status 1: cannot attach: broken',
        'fauxprint-ctl session exited with status 1: cannot attach: broken'],
      // Never answers: status() outlives the grace, and the session is killed.
      ['hangs', 'exec sleep 60',
        'FAUXPRINT_TIMEOUT', 'fauxprint-ctl status did not end within 200 ms',
        'the session was killed: fauxprint-ctl status did not end within 200 ms'],
    ];
    for (const [name, script, code, message, otherMessage] of cases) {
      await t.test(name, async () => {
        const tool = await fakeTool(await fs.mkdtemp(path.join(dir, `${name}-`)), script);
        const simulator = new Simulator({ ctl: tool.ctl, grace: 200 });
        const waiting = simulator.waitIdle({ timeout: 10000 });
        await assert.rejects(simulator.status(),
          { name: 'CtlError', status: null, code, message, args: ['status'] });
        await assert.rejects(waiting,
          { status: null, message: otherMessage, args: ['wait', 'idle', '--timeout=10'] });
        await assert.rejects(simulator.status(), { code });
        assert.deepEqual(await tool.runs(), ['session', 'session']);
        await simulator.close();
      });
    }
  });

test('an idle session never keeps the test process alive', async () => {
  const { dir, env } = await prepare();
  try {
    // Status 3 through a session that stays open: the script must end by
    // itself, having printed the code.
    const script = `
      const { Simulator } = require(${JSON.stringify(path.resolve(__dirname, '..'))});
      const simulator = new Simulator({ env: ${JSON.stringify(env)} });
      simulator.status().catch((err) => console.log(err.code));`;
    const { stdout } = await promisify(execFile)(process.execPath, ['-e', script],
      { timeout: patience });
    assert.equal(stdout, 'FAUXPRINT_NO_SIMULATOR\n');
  } finally {
    await fs.rm(dir, { recursive: true, force: true });
  }
});

test('two scenarios side by side never meet', async () => {
  const one = await prepare({ printers: [{ hostname: 'one-a' }, { hostname: 'one-b' }] });
  const two = await prepare({ printers: [{ hostname: 'two-a' }] });
  const hosts = [startProbe(one), startProbe(two)];
  try {
    await Promise.all([one.simulator.ready(), two.simulator.ready()]);
    await one.simulator.set(0, { status: 'Unreachable' });
    await two.simulator.set(3, { hostname: 'two-d' });

    const names = async (sim) => (await sim.list()).map((p) => [p.slot, p.hostname, p.status]);
    assert.deepEqual(await names(one.simulator), [[0, 'one-a', 'Unreachable'], [1, 'one-b', '']]);
    assert.deepEqual(await names(two.simulator), [[0, 'two-a', ''], [3, 'two-d', '']]);
  } finally {
    await Promise.all(hosts.map((host) => host.stop()));
    await Promise.all([one.simulator.close(), two.simulator.close()]);
  }
});

test('prepare({ scenario }) has the host play a timeline from its first instant', async () => {
  const timeline = {
    description: 'plotter-b2 away for 5 s',
    steps: [
      { at: '0s', args: ['set', '1', '--status', 'Unreachable'] },
      { at: '5s', args: ['set', '1', '--status', 'Awake'] },
    ],
  };
  const fromFile = path.join(__dirname, '..', '..', 'examples', 'scenarios', 'late-printer.json');
  const printersFile = path.join(__dirname, '..', '..', 'examples', 'printers.xml');
  for (const scenario of [timeline, fromFile]) {
    const prepared = await prepare({
      clock: 'virtual', delays: [2, 2], scenario, printersFile, timeout: patience,
    });
    const { dir, env, simulator } = prepared;
    assert.equal(env.FAUXPRINT_SCENARIO, path.join(dir, 'scenario.json'));
    const host = startProbe(prepared);
    try {
      await simulator.ready();
      if (scenario === timeline) {
        // The host's Init returned with the first instant's steps done.
        assert.equal((await simulator.show(1)).status, 'Unreachable');
        await simulator.advance(6000);
        assert.equal((await simulator.show(1)).status, 'Awake');
        // A reset starts the timeline again.
        await simulator.reset();
        assert.equal((await simulator.show(1)).status, 'Unreachable');
      } else {
        await simulator.advance(24000);
        assert.equal((await simulator.list()).length, 6);
        await simulator.advance(2000);
        assert.equal((await simulator.show(6)).hostname, 'late-plotter');
      }
    } finally {
      await host.stop();
      await simulator.close();
    }
  }
});

test('prepare() refuses a scenario that cannot play, with the step and the reason', async () => {
  const root = await fs.mkdtemp(path.join(os.tmpdir(), 'refused-'));
  try {
    await assert.rejects(
      prepare({ root, scenario: { steps: [{ at: '1s', args: ['cleanup'] }] } }),
      (err) => err instanceof CtlError && err.status === 2
        && /scenario\.json: step 1: "cleanup" cannot run in a scenario/.test(err.message),
    );
    await assert.rejects(prepare({ root, scenario: ['set'] }), TypeError);
    // Nothing left behind.
    assert.deepEqual(await fs.readdir(root), []);
  } finally {
    await fs.rm(root, { recursive: true, force: true });
  }
});
