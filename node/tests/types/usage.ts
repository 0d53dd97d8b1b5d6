// Compiled with tsc --noEmit --strict: the declarations accept what the
// README shows and refuse what the package refuses.
import { prepare, Simulator, CtlError, definitionFile } from '../..';
import type { Printer, JournalEntry, Status, Fault, Scenario, Follower, Clock,
  VerifyResult } from '../..';

async function usage(): Promise<void> {
  const scenario: Scenario = await prepare({
    printers: [{ hostname: 'plotter-a1', ip: '192.168.10.11', alerts: ['Cyan ink low'] }],
    clock: 'auto',
    delays: [0.05, 0.1],
    seed: 7,
    quiet: true,
  });
  const { dir, env, simulator } = scenario;
  const cwd: string = dir;
  const tmp: string | undefined = env.TMPDIR;

  const status: Status = await simulator.ready({ timeout: 5000, interval: 20 });
  const printers: number = status.printers;
  const cycles: number | undefined = status.counters?.cycles;
  const lost: number | undefined = status.counters?.journalFileLost;
  const running: Clock | undefined = status.clock;
  const owner: number | undefined = status.owner?.pid;
  const refused: number | undefined = status.counters?.requestsRefused;
  const clock: Clock = await simulator.clock('manual');
  const same: Clock = await simulator.clock();
  await prepare({ clock: 'virtual', at: new Date(0) });
  await prepare({ clock: 'virtual', at: '2030-01-01T00:00:00Z' });
  await prepare({ clock: 'virtual', scenario: 'examples/scenarios/late-printer.json' });
  await prepare({
    scenario: { steps: [{ at: '10s', args: ['set', '1', '--status', 'Unreachable'] },
      { cycle: 3, args: ['fault', '1', 'drop'], comment: 'retry' }] },
  });
  // @ts-expect-error a step is at an instant or before a cycle, not both
  await prepare({ scenario: { steps: [{ at: '1s', cycle: 1, args: ['seed', '1'] }] } });
  const chosen: Clock = await simulator.clock('virtual', { at: 1893456000000 });
  const time: string | undefined = status.time;
  const advanced: number = await simulator.advance(1500, { timeout: 1000 });
  const ticked: number = await simulator.tick(1500, { tick: (ms: number) => ms });
  await simulator.tick(10, (ms: number) => undefined);
  const journalFile: string | null = simulator.journalFile;
  const all: Printer[] = await simulator.list();
  const one: Printer = await simulator.show(0);
  await simulator.set(1, { ...one, status: 'Unreachable' });
  await simulator.remove(1);
  await simulator.delete(1);
  await simulator.send(0);
  await simulator.send('all');
  await simulator.delays(0.05, 0.2);
  const xml: string = await simulator.exportScenario();
  await simulator.importScenario(xml);
  await simulator.cycle();
  await simulator.waitIdle({ timeout: 1000 });
  const settled: number = await simulator.settle({ max: 10, timeout: 1000 });
  await simulator.reset();
  await simulator.reset({ timeout: 1000 });
  const entries: JournalEntry[] = await simulator.journal({ kind: 'answer', host: 'plotter-a1' });
  const cleared: JournalEntry[] = await simulator.journal({ kind: 'fault-cleared' });
  const why: string | undefined = cleared[0]?.reason;
  const seq: number = entries[0].seq;
  const count: number = await simulator.countRequests({ kind: 'logfile', since: seq });
  const request: JournalEntry =
    await simulator.waitForRequest({ kind: 'information' }, { timeout: 100 });
  const named: JournalEntry =
    await simulator.waitForRequest({ kind: 'logfile-request', hostname: 'a' });
  const both: number = await simulator.countRequests({ kind: 'request', hostname: 'plotter-a1' });
  const byName: JournalEntry[] =
    await simulator.journal({ hostname: 'plotter-a1', kind: 'answer' });
  const third: JournalEntry =
    await simulator.waitForRequest({ host: 'plotter-a1' }, { count: 3, new: false });
  await simulator.fault(0, 'late', { cycles: 2, times: 1, probability: 0.5 });
  await simulator.fault(0, 'clear');
  const route: 'libc' | 'process.env' = scenario.applyToProcess();
  await prepare({ timeout: 4000, root: '/tmp' });
  new Simulator({ timeout: 1500 });
  await simulator.fault(1, 'late', { ms: 300, kind: 'information' });
  await simulator.fault(1, ['drop', { mode: 'late', cycles: 2, times: 3 }, 'ok'],
    { kind: 'information', loop: true });
  const position: number | undefined = (await simulator.faults())[0].step;
  await simulator.fault(1,
    ['drop', { mode: 'answer', file: 'cut.xml' }, { mode: 'answer', text: '<x/>' }]);
  await simulator.fault(1, 'answer', { text: '<x/>', times: 1 });
  const verified: VerifyResult = await simulator.verify({ host: 'a', model: 'm' }, { count: 1 });
  await simulator.verify({}, { none: true });
  await simulator.verify({ kind: 'logfile' }, { atLeast: verified.actual });
  const faults: Fault[] = await simulator.faults();
  await simulator.clearFaults();
  const follower: Follower = await simulator.follow({ host: 'plotter-a1' });
  const followed2: Follower = await simulator.follow({ hostname: 'plotter-a1' });
  const globbed: number = await simulator.countRequests({ hostname: { glob: 'plotter-*' } });
  const answer: JournalEntry = await follower.waitFor((entry) => entry.kind === 'logfile');
  const followed: JournalEntry[] = await follower.stop();
  await simulator.clearJournal();
  await simulator.seed(1);
  await simulator.seed(2n ** 64n - 1n);
  const copied: Scenario =
    await prepare({ printersFile: 'printers.xml', seed: 18446744073709551615n });
  const out: string = await simulator.run(['status'], { timeout: 1000 });
  await simulator.close();

  const other = new Simulator({ env: { TMPDIR: '/tmp/x' }, ctl: 'fauxprint-ctl', grace: 5000 });
  try {
    await other.status();
  } catch (err) {
    if (err instanceof CtlError) {
      const exit: number | null = err.status;
      const code: string = err.code;
      const message: string = err.message;
    }
  }
  const text: string = definitionFile(all);

  // @ts-expect-error a slot is a number
  await simulator.show('0');
  // @ts-expect-error no such field
  await simulator.set(0, { colour: 'red' });
  // @ts-expect-error verify takes no answer kinds
  await simulator.verify({ kind: 'answer' }, { count: 1 });
  // @ts-expect-error no such fault mode
  await simulator.fault(0, 'explode');
  // @ts-expect-error waitForRequest takes request kinds only
  await simulator.waitForRequest({ kind: 'announcement' });
  // @ts-expect-error countRequests takes request kinds only
  await simulator.countRequests({ kind: 'answer' });
  // @ts-expect-error printers or printersFile, not both
  await prepare({ printers: [], printersFile: 'printers.xml' });
  // @ts-expect-error no such filter
  await simulator.journal({ modelname: 'x' });
  // @ts-expect-error a pattern is { glob }
  await simulator.journal({ host: { regexp: 'p.*' } });
  // @ts-expect-error a seed is a number
  await prepare({ seed: '7' });
  // @ts-expect-error delays are a pair
  await prepare({ delays: [1] });
  // @ts-expect-error no such clock
  await prepare({ clock: 'fast' });
  // @ts-expect-error a Simulator takes no delays: the host's environment does
  new Simulator({ delays: [1, 1] });
  // @ts-expect-error tick() needs a fake clock
  await simulator.tick(10);
  // @ts-expect-error an instant is a Date, a number or a text
  await prepare({ clock: 'virtual', at: true });
  // @ts-expect-error settle() resolves with a number
  const wrong: string = await simulator.settle();
  // @ts-expect-error alerts are strings
  await prepare({ printers: [{ alerts: [1] }] });
  // @ts-expect-error a late fault needs cycles or ms
  await simulator.fault(0, 'late');
  // @ts-expect-error a late fault needs cycles or ms
  await simulator.fault(0, 'late', { times: 1 });
  // @ts-expect-error cycles or ms, not both
  await simulator.fault(0, 'late', { cycles: 1, ms: 5 });
  // @ts-expect-error repeat acts on announcements: no step of a sequence
  await simulator.fault(0, ['repeat']);
  // @ts-expect-error a late step needs cycles or ms
  await simulator.fault(0, [{ mode: 'late' }]);
  // @ts-expect-error an answer is a file or a text, not both
  await simulator.fault(0, [{ mode: 'answer', file: 'a', text: 'b' }]);
  // @ts-expect-error one of count, atLeast and none
  await simulator.verify({}, { count: 1, atLeast: 1 });
  // @ts-expect-error one of count, atLeast and none
  await simulator.verify({}, { none: true, count: 0 });
  // @ts-expect-error applyToProcess() takes no scenario of another
  scenario.applyToProcess('elsewhere');
}

usage;
