'use strict';
// Every promise of the package settles within its time, kills what it
// started to get there, and rejects with the cause: tools that hang (with a
// process of their own holding the pipes), die, or cannot be found.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');

const { Simulator } = require('..');
const { fakeTool, patience, until } = require('./harness');

// A tool that never answers: it notes its pid and the pid of a process it
// starts beside it, both ignoring SIGTERM, in dir/pids, and waits.
const hangs = (dir) => `
  trap '' TERM
  echo "$$ fake-ctl" >> '${dir}/pids'
  sleep 3600 &
  echo "$! sleep" >> '${dir}/pids'
  wait`;

// The processes noted in dir/pids: [pid, what].
async function noted(dir) {
  const text = await fs.readFile(path.join(dir, 'pids'), 'utf8').catch(() => '');
  return text.split('\n').filter(Boolean).map((line) => line.split(' '));
}

// Whether pid is still the process noted as `what` (a zombie is gone).
async function running([pid, what]) {
  const [stat, cmdline] = await Promise.all([`/proc/${pid}/stat`, `/proc/${pid}/cmdline`]
    .map((file) => fs.readFile(file, 'utf8').catch(() => '')));
  const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  return state !== '' && state !== 'Z' && cmdline.includes(what);
}

test('a tool that hangs: each wait settles, and every process it started is killed',
  async (t) => {
    const top = await fs.mkdtemp(path.join(os.tmpdir(), 'fauxprint-hangs-'));
    t.after(() => fs.rm(top, { recursive: true, force: true }));
    // Each case starts the hung tool; `started` is what it waits for first
    // (the session up, so that the time below runs against a tool that is
    // there), then `settles` must end.
    const cases = [
      ['ready() past its timeout', patience, (sim) => sim.status(),
        (sim) => assert.rejects(sim.ready({ timeout: 200 }), {
          name: 'CtlError', code: 'FAUXPRINT_TIMEOUT', status: null,
          message: 'no simulator within 200 ms: fauxprint-ctl status did not answer, '
            + 'and its session was killed',
        }),
        { message: /^the session was killed: fauxprint-ctl status did not end within \d+ ms$/ }],
      ['a command past the grace', 300, (sim) => sim.waitIdle({ timeout: patience }),
        (sim) => assert.rejects(sim.status(), {
          code: 'FAUXPRINT_TIMEOUT', message: 'fauxprint-ctl status did not end within 300 ms',
        }),
        { message: /^the session was killed: fauxprint-ctl status did not end/ }],
      ['close() of a session that does not end', 300,
        (sim) => sim.cycle({ timeout: patience }), (sim) => sim.close(),
        { message: 'the simulator was closed' }],
      ['stop() of a follower that does not end', 300, null,
        async (sim) => assert.deepEqual(await (await sim.follow()).stop(), []), null],
      ['run() past its timeout', patience, null,
        (sim) => assert.rejects(sim.run(['status'], { timeout: 300 }), {
          code: 'FAUXPRINT_TIMEOUT', message: 'fauxprint-ctl status did not end within 300 ms',
        }), null],
    ];
    for (const [name, grace, start, settles, startedError] of cases) {
      await t.test(name, async () => {
        const dir = await fs.mkdtemp(path.join(top, 'case-'));
        const tool = await fakeTool(dir, hangs(dir));
        const sim = new Simulator({ ctl: tool.ctl, grace, env: { ...process.env, TMPDIR: dir } });
        const started = start && start(sim);
        if (started) {
          started.catch(() => {});
          await until(async () => (await noted(dir)).length >= 2, 'the tool is up');
        }
        await settles(sim);
        if (started) await assert.rejects(started, startedError);
        // The session of the follower's stop() is killed too.
        await until(async () => !(await Promise.all((await noted(dir)).map(running))).some(Boolean),
          `the processes of ${JSON.stringify(await noted(dir))} are gone`);
        await sim.close();
      });
    }
  });

test('Follower.waitFor() ends as soon as the follower does, with its cause', async (t) => {
  const top = await fs.mkdtemp(path.join(os.tmpdir(), 'fauxprint-follower-'));
  t.after(() => fs.rm(top, { recursive: true, force: true }));
  // What the tool says and its status, once the test lets it go on; none:
  // there is no tool.
  const cases = [
    ['no tool', null,
      { code: 'ENOENT', message: /^cannot run fauxprint-ctl: not found at "[^"]*no-such-ctl"/ }],
    ['the simulator ends', ['the simulator ended', 3],
      { code: 'FAUXPRINT_NO_SIMULATOR', status: 3, message: 'the simulator ended' }],
    ['the journal cannot be read', ['cannot read the journal: broken', 1],
      { code: 'FAUXPRINT_FAILED', status: 1, message: 'cannot read the journal: broken' }],
  ];
  for (const [name, says, expected] of cases) {
    await t.test(name, async () => {
      const dir = await fs.mkdtemp(path.join(top, 'case-'));
      const gate = path.join(dir, 'gate');
      let ctl = path.join(dir, 'no-such-ctl');
      if (says) {
        execFileSync('mkfifo', [gate]);
        // The follower waits at the gate; the session reading the rest fails alike.
        ctl = (await fakeTool(dir, `[ "$1" = journal ] && read line < '${gate}'
          echo 'fauxprint-ctl: ${says[0]}' >&2; exit ${says[1]}`)).ctl;
      }
      const sim = new Simulator({ ctl, env: { ...process.env, TMPDIR: dir } });
      const follower = await sim.follow();
      const waiting = assert.rejects(follower.waitFor(() => true, { timeout: patience }),
        { name: 'CtlError', ...expected });
      if (says) await fs.writeFile(gate, 'go\n');
      await waiting;
      await assert.rejects(follower.stop(), expected);
      await sim.close();
    });
  }
});

test('a follower takes the tool\'s notices: a new run from its first entry, lost entries counted',
  async (t) => {
    const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'fauxprint-notices-'));
    t.after(() => fs.rm(dir, { recursive: true, force: true }));
    const entry = (seq, kind) => JSON.stringify({ seq, kind });
    // Two entries of a run, a new run from entry 1, a gap the ring made;
    // then the follower waits until it is stopped.
    const lines = [entry(1, 'init'), entry(2, 'announcement'), '{"restarted":1}', entry(1, 'init'),
      '{"lost":3}', entry(5, 'information-request')];
    const { ctl } = await fakeTool(dir, `[ "$1" = journal ] || exit 1
      printf '%s\\n' ${lines.map((line) => `'${line}'`).join(' ')}
      exec sleep 3600`);
    const sim = new Simulator({ ctl, env: { ...process.env, TMPDIR: dir } });
    const follower = await sim.follow();
    await follower.waitFor((e) => e.kind === 'information-request', { timeout: patience });
    const entries = await follower.stop();
    assert.deepEqual(entries.map((e) => [e.seq, e.kind]),
      [[1, 'init'], [2, 'announcement'], [1, 'init'], [5, 'information-request']]);
    assert.equal(follower.restarts, 1);
    assert.equal(follower.lost, 3);
    await sim.close();
  });
