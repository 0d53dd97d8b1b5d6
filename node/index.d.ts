// Types of the fauxprint test harness. Delays are in seconds, as the tool
// takes them; timeouts and intervals in milliseconds, as Node's timers:
// from 0 to 2147483647 (about 24.8 days), else a RangeError.

/** An environment for a host and the tool. */
export type Environment = Record<string, string | undefined>;

/** The texts of a printer, as `fauxprint-ctl show --json` names them. */
export interface PrinterFields {
  hostname?: string;
  ip?: string;
  modelname?: string;
  firmwareVersion?: string;
  status?: string;
  partNumber?: string;
  printerType?: string;
  /** The alerts, in order; `set` replaces every alert with these. */
  alerts?: string[];
}

/**
 * What prepare() and set() take: fields, or a printer as show() gives it
 * (slot, pending and fault are ignored).
 */
export interface PrinterDefinition extends PrinterFields {
  slot?: number;
  pending?: boolean;
  fault?: FaultState | null;
}

export type FaultMode = 'drop' | 'late' | 'malformed' | 'repeat';

/** A step of an answer sequence, as faults() gives it. */
export interface SequenceStep {
  mode: 'drop' | 'late' | 'malformed' | 'ok' | 'answer';
  /** Answers the step takes. */
  times: number;
  /** An answer step's bytes. */
  length?: number;
  /** A late step's cycles or milliseconds, one of the two. */
  cycles?: number;
  ms?: number;
}

/** A fault in effect on a printer. */
export interface FaultState {
  /** For an answer sequence: the mode of the step in force ('ok' included). */
  mode: FaultMode | 'ok' | 'answer';
  /** Cycles of a late fault, else null (also for a late fault in milliseconds). */
  cycles: number | null;
  /** Milliseconds of a late fault in time; absent otherwise. */
  ms?: number;
  /** The only kind of answer the fault takes; absent when it takes both. */
  kind?: 'information' | 'logfile';
  /** Uses left, null for unlimited. */
  times: number | null;
  /** Chance of being applied, 0 to 1. */
  probability: number;
  /** An answer sequence: its steps. Absent for a single fault. */
  sequence?: SequenceStep[];
  /** An answer sequence: the step in force, from 1. */
  step?: number;
  /** An answer sequence: the answers the step in force has taken. */
  used?: number;
  /** An answer sequence: whether it starts again after its last step. */
  loop?: boolean;
}

/** A fault in the list of faults(). */
export interface Fault extends FaultState {
  slot: number;
}

/** A printer in use, as show() and list() give it. */
export interface Printer extends Required<PrinterFields> {
  slot: number;
  /** Marked for announcement at the next cycle. */
  pending: boolean;
  /** Present once the tool knows faults. */
  fault?: FaultState | null;
}

export interface AnswerCounts {
  OK: number;
  Unreachable?: number;
  PRINTER_NOT_FOUND: number;
}

export interface Counters {
  cycles: number;
  announcements: number;
  answers: { information: AnswerCounts; logfile: AnswerCounts };
  requestsWaiting: number;
  /** Requests refused because too many of their kind were waiting. */
  requestsRefused: number;
  journalOverflow: number;
  /** Journal entries that could not be written to the journal file. */
  journalFileLost: number;
}

/**
 * 'manual': a cycle only for each cycle(), settle()...; 'auto': one after
 * every random delay; 'virtual': time stands still until advance() or
 * tick() moves it.
 */
export type Clock = 'manual' | 'auto' | 'virtual';

/** An instant: a Date, ms since the epoch, or an ISO 8601 text with its offset from UTC. */
export type Instant = Date | number | string;

/**
 * A test's fake clock that tick() moves: sinon's (@sinonjs/fake-timers),
 * Jest's jest object, node:test's mock.timers, or a function of ms.
 */
export type FakeClock =
  | { tickAsync(ms: number): unknown }
  | { tick(ms: number): unknown }
  | { advanceTimersByTimeAsync(ms: number): unknown }
  | { advanceTimersByTime(ms: number): unknown }
  | ((ms: number) => unknown);

/** status() of a running simulator. */
export interface Status {
  simulator: true;
  printers: number;
  pending: number;
  minSeconds: number;
  maxSeconds: number;
  /** The update thread's clock (absent without a control segment). */
  clock?: Clock;
  /** On the virtual clock: its time, ISO 8601 UTC with milliseconds. */
  time?: string;
  /** The delays in effect, in seconds (absent without a control segment). */
  delays?: { min: number; max: number };
  /** Absent without a control segment. */
  counters?: Counters;
  /** The host that owns the control segment (absent without one). */
  owner?: { pid: number; tmpdir: string };
}

export type RequestKind = 'information-request' | 'logfile-request';
export type AnswerKind = 'announcement' | 'information' | 'logfile';
export type JournalKind = RequestKind | AnswerKind | 'fault' | 'fault-cleared' | 'init'
  | 'reload' | 'reset' | 'terminate';

/** One journal entry; which fields it has depends on its kind. */
export interface JournalEntry {
  /** From 1, increasing. */
  seq: number;
  /** ISO 8601 time, UTC. */
  time: string;
  kind: JournalKind;
  ip?: string;
  hostname?: string;
  modelname?: string;
  /** The matched printer of an answer or fault, null when none. */
  slot?: number | null;
  /** The answer's status: 'announcement', 'OK', 'Unreachable' or 'PRINTER_NOT_FOUND'. */
  status?: string;
  cycle?: number;
  /** Bytes delivered. */
  length?: number;
  mode?: FaultMode | 'ok' | 'answer';
  /** A step of an answer sequence: which one, from 1. */
  step?: number;
  /** An answer step's fault: the SHA-256 of its bytes, in hex (length: their number). */
  sha256?: string;
  /** A fault's kind of answer, when it takes one kind only. */
  requests?: 'information' | 'logfile';
  /** A late fault in time: when its answer is due (ISO 8601, UTC). */
  due?: string;
  /**
   * An answer PRINTER_NOT_FOUND: the nearest printer in use (most fields
   * equal, then the smallest edit distance, then the lowest slot) and the
   * texts that differ; null when the table had no printer.
   */
  nearest?: NearestPrinter | null;
  /** A reset's or an init's count of the waiting requests it dropped. */
  dropped?: number;
  /** A fault cleared with its printer: why. */
  reason?: 'deleted' | 'replaced' | 'reloaded';
}

export interface NearestPrinter {
  slot: number;
  differs: {
    ip?: { requested: string; printer: string };
    hostname?: { requested: string; printer: string };
    modelname?: { requested: string; printer: string };
  };
}

/** verify() takes the filters of waitForRequest(). */
export type VerifyFilters = RequestFilters;

/** One of the three. */
export type VerifyExpectation =
  | { count: number; atLeast?: never; none?: never }
  | { atLeast: number; count?: never; none?: never }
  | { none: true; count?: never; atLeast?: never };

export interface VerifyResult {
  passed: boolean;
  expected: { count: number } | { atLeast: number } | { none: true };
  actual: number;
  message: string;
}

/** The filters every journal query takes; hostname and host name the same one. */
/** A text filter: the text exactly, or a glob pattern (*, ?, [...], \\ escapes). */
export type TextFilter = string | { glob: string };

export interface EntryFilters {
  /** Only entries after this sequence number. */
  since?: number;
  /** Host name (the entries' own field name). */
  hostname?: TextFilter;
  /** Host name: the tool's name for hostname. */
  host?: TextFilter;
  /** Address. */
  ip?: TextFilter;
  /** Model name. */
  model?: TextFilter;
}

export interface JournalFilters extends EntryFilters {
  /** A kind, or 'request' (both request kinds) or 'answer' (information and logfile). */
  kind?: JournalKind | 'request' | 'answer';
}

/** A request kind, by its journal name or its short one; 'request' for both. */
export type RequestFilterKind = RequestKind | 'information' | 'logfile' | 'request';

export interface RequestFilters extends EntryFilters {
  /** Every request when absent. */
  kind?: RequestFilterKind;
}

export interface CountFilters extends EntryFilters {
  /** Request kinds only; every request when absent. */
  kind?: RequestFilterKind;
}

export interface FaultOptions {
  /** Cycles by which a late fault delays the answers ('late' needs this or ms). */
  cycles?: number;
  /** Milliseconds a late fault holds the answers: they go out in the first cycle after. */
  ms?: number;
  /** Only answers of this kind: drop, late and malformed. */
  kind?: RequestKind | 'information' | 'logfile';
  /** The fault clears itself after this many uses. */
  times?: number;
  /** Chance of applying the fault, 0 to 1, drawn from the seeded generator. */
  probability?: number;
}

/** One step of an answer sequence: a mode, or a mode with its hold and repeats. */
export type FaultStep = 'drop' | 'malformed' | 'ok'
  | { mode: 'drop' | 'malformed' | 'ok'; times?: number }
  | AnswerStep
  | { mode: 'late'; cycles: number; ms?: undefined; times?: number }
  | { mode: 'late'; ms: number; cycles?: undefined; times?: number };

/** Exact bytes as the answer: a file's (at most 1 MiB), or a text's as UTF-8. */
export type AnswerBytes =
  | { file: string; text?: undefined }
  | { text: string; file?: undefined };

/** A step that answers with bytes of its own. */
export type AnswerStep = { mode: 'answer'; times?: number } & AnswerBytes;

export interface SequenceOptions {
  /** Only answers of this kind take the steps. */
  kind?: RequestKind | 'information' | 'logfile';
  /** Start again after the last step instead of answering as usual. */
  loop?: boolean;
}

/** A late fault: held for cycles, or for ms milliseconds, one of the two. */
export type LateFaultOptions = FaultOptions & (
  | { cycles: number; ms?: undefined }
  | { ms: number; cycles?: undefined });

export interface Timeout {
  /** Milliseconds; the Simulator's timeout (30000 unless given) when absent. */
  timeout?: number;
}

export interface SettleOptions extends Timeout {
  /** At most this many cycles (the tool's default: 100); more reject with status 1. */
  max?: number;
}

export interface WaitForRequestOptions extends Timeout {
  /** Wait for this many matching requests and resolve with the last; 1 when absent. */
  count?: number;
  /** Only requests recorded after the call count (not with `since`). */
  new?: boolean;
}

export interface ReadyOptions extends Timeout {
  /** Milliseconds between two looks; 50 when absent. */
  interval?: number;
  /**
   * The host's process: ready() rejects (status 3) as soon as it ends
   * before its simulator is ready, with its last lines from its pipes.
   */
  host?: HostProcess;
}

/** What ready() uses of the host's ChildProcess (node:child_process). */
export interface HostProcess {
  readonly exitCode: number | null;
  readonly signalCode: string | null;
  readonly stdout?: HostOutput | null;
  readonly stderr?: HostOutput | null;
  once(event: string, listener: (...args: any[]) => void): unknown;
  off(event: string, listener: (...args: any[]) => void): unknown;
}

/** A pipe of the host's output. */
export interface HostOutput {
  on(event: 'data', listener: (chunk: any) => void): unknown;
  off(event: 'data', listener: (chunk: any) => void): unknown;
}

export interface RunOptions {
  /** Milliseconds after which the tool is killed; none when 0 or absent. */
  timeout?: number;
}

export interface SimulatorOptions {
  /** The environment of the simulator's host: its TMPDIR; process.env when absent. */
  env?: Environment;
  /**
   * The tool: else FAUXPRINT_CTL of env, else that of process.env, else
   * fauxprint-ctl on env's PATH.
   */
  ctl?: string;
  /** A scenario directory that close() cleans up (env's TMPDIR inside it) and removes. */
  dir?: string | null;
  /**
   * Milliseconds a command may take beyond its own timeout (one that does
   * not wait: at all) before its session counts as hung and is killed; 30000.
   */
  grace?: number;
  /**
   * Milliseconds: the timeout of every wait given none (ready, cycle,
   * settle, reset, waitIdle, waitForRequest, a follower's waitFor); 30000.
   * Keep it below the test runner's own (Jest 5 s, Mocha 2 s, Vitest 5 s).
   */
  timeout?: number;
}

/** A `journal --follow` running until stop() or until the host ends. */
export interface Follower {
  /** The entries seen so far, oldest first; grows as entries arrive. */
  readonly entries: JournalEntry[];
  /** Entries the journal's ring overwrote before the follower could read them. */
  readonly lost: number;
  /** New runs of the simulator followed from their first entry. */
  readonly restarts: number;
  /**
   * The first entry, seen or to come, that match accepts; FAUXPRINT_TIMEOUT
   * after timeout, status 3 at once when the host has ended without one.
   */
  waitFor(match: (entry: JournalEntry) => boolean, options?: Timeout): Promise<JournalEntry>;
  /** Reads what is left, ends the follower, resolves with every entry it saw. */
  stop(): Promise<JournalEntry[]>;
}

/** Why a command failed. */
export class CtlError extends Error {
  /**
   * The tool's exit status (1 failed, 2 bad usage, 3 no simulator or it ended),
   * null when the command did not end by itself (killed, or its session ended).
   */
  status: number | null;
  /**
   * FAUXPRINT_FAILED, FAUXPRINT_USAGE, FAUXPRINT_NO_SIMULATOR, FAUXPRINT_TIMEOUT,
   * FAUXPRINT_BAD_OUTPUT, or a system code (ENOENT...) when the tool could not start.
   */
  code: string;
  /** The command's arguments. */
  args: string[];
  /** The tool's error lines, as on standard error. */
  stderr: string;
  /** What a failed command printed besides its error (verify's details). */
  result?: unknown;
}

export class Simulator {
  constructor(options?: SimulatorOptions);
  readonly env: Environment;
  readonly ctl: string;
  readonly dir: string | null;
  /** env.FAUXPRINT_JOURNAL: the journal file that journal() reads once the host has ended. */
  readonly journalFile: string | null;
  /** Runs fauxprint-ctl with these arguments in a process of its own; resolves with its output. */
  run(args: string[], options?: RunOptions): Promise<string>;
  /** Waits until a simulator is up with its control segment; resolves with status(). */
  ready(options?: ReadyOptions): Promise<Status>;
  /** The simulator's state; rejects with status 3 when none runs. */
  status(): Promise<Status>;
  /** The printers in use, in slot order. */
  list(): Promise<Printer[]>;
  /** The printer in slot; rejects with status 1 when the slot is free. */
  show(slot: number): Promise<Printer>;
  /** Changes the given fields of the printer in slot (creating it), marks it for announcement. */
  set(slot: number, fields: PrinterDefinition): Promise<void>;
  /** Frees slot (the tool's `delete`). */
  delete(slot: number): Promise<void>;
  /** Frees slot: delete() under its first name. */
  remove(slot: number): Promise<void>;
  /** Marks the printer in slot, or every printer, for announcement at the next cycle. */
  send(slot: number | 'all'): Promise<void>;
  /** Sets the shortest and longest delay between cycles, in seconds, down to milliseconds. */
  delays(min: number, max: number): Promise<void>;
  /**
   * Sets the clock when given one ('virtual' at options.at, else at
   * FAUXPRINT_EPOCH or the wall time); resolves with the clock now in effect.
   */
  clock(mode?: Clock, options?: { at?: Instant }): Promise<Clock>;
  /**
   * Moves the virtual clock by ms, running every cycle due on the way, each
   * at its own instant; resolves with how many ran.
   */
  advance(ms: number, options?: Timeout): Promise<number>;
  /**
   * Moves clock (the test's fake timers) and the virtual clock by ms
   * together, in steps ending at each cycle's instant: the client's timers
   * due up to it first, then the cycle, whose callbacks reach a host in
   * this process before the next step. Resolves with how many cycles ran.
   */
  tick(ms: number, clock: FakeClock, options?: Timeout): Promise<number>;
  /** The printers in use as a definition file's XML text. */
  exportScenario(): Promise<string>;
  /** Replaces every printer with a definition file's, as XML text or a path; clears the faults. */
  importScenario(xmlOrPath: string): Promise<void>;
  /** Runs an update cycle now; resolves once its last callback has returned. */
  cycle(options?: Timeout): Promise<void>;
  /** Runs cycles back to back until one ends idle; resolves with how many ran. */
  settle(options?: SettleOptions): Promise<number>;
  /**
   * Back to the start without a restart of the host: the definition file
   * reloaded, faults cleared, the journal emptied, clock and delays as the
   * host's environment gave them, waiting requests dropped.
   */
  reset(options?: Timeout): Promise<void>;
  /** Resolves once a cycle that started after the call has ended idle; rejects at once (status 2) on the manual clock. */
  waitIdle(options?: Timeout): Promise<void>;
  /** Journal entries matching the filters, oldest first; from the journal file once the host has ended. */
  journal(filters?: JournalFilters): Promise<JournalEntry[]>;
  /** Follows the journal from its oldest entry on, until the follower's stop() or the host's end. */
  follow(filters?: JournalFilters, options?: { restarts?: boolean }): Promise<Follower>;
  /** Empties the journal. */
  clearJournal(): Promise<void>;
  /** How many request entries match the filters; from the journal file once the host has ended. */
  countRequests(filters?: CountFilters): Promise<number>;
  /**
   * The count-th matching request of the whole journal (or after `since`, or
   * with `new` after the call), waiting for it to come; status 1 on timeout.
   */
  waitForRequest(filters?: RequestFilters, options?: WaitForRequestOptions): Promise<JournalEntry>;
  /**
   * Resolves when the journal since its last clear holds the expected number
   * of matching requests; rejects with an AssertionError (node:assert) with
   * actual, expected and a message naming the closest requests and the near
   * misses otherwise.
   */
  verify(filters: VerifyFilters, expected: VerifyExpectation): Promise<VerifyResult>;
  /** Sets a late fault on the printer in slot: options.cycles or options.ms, one of them. */
  fault(slot: number, mode: 'late', options: LateFaultOptions): Promise<void>;
  /** Sets a fault on the printer in slot, or clears its fault with 'clear'. */
  fault(slot: number, mode: Exclude<FaultMode, 'late'> | 'clear', options?: FaultOptions): Promise<void>;
  /** Answers with exact bytes, for good or options.times times. */
  fault(slot: number, mode: 'answer', options: AnswerBytes & { times?: number; kind?: FaultOptions['kind'] }): Promise<void>;
  /** Sets an answer sequence on the printer in slot: each answer of the kind takes the next step. */
  fault(slot: number, steps: FaultStep[], options?: SequenceOptions): Promise<void>;
  /** The faults in effect. */
  faults(): Promise<Fault[]>;
  /** Clears every fault. */
  clearFaults(): Promise<void>;
  /** Reseeds the generator of random delays and fault probabilities (0 to 2^64 - 1). */
  seed(n: Seed): Promise<void>;
  /**
   * Ends the session, removes the segments and semaphores that a killed host
   * left in the scenario's TMPDIR (fauxprint-ctl cleanup), then the scenario
   * directory; stop the host first.
   */
  close(): Promise<void>;
}

/** A seed: a whole number from 0 to 2^64 - 1, a bigint beyond 2^53 - 1. */
export type Seed = number | bigint;

export interface PrepareCommonOptions {
  /** FAUXPRINT_CLOCK for the host; when absent 'manual', or 'auto' when delays are given. */
  clock?: Clock;
  /** FAUXPRINT_EPOCH for the host: where the virtual clock starts. */
  at?: Instant;
  /** FAUXPRINT_DELAYS for the host: [min, max] in seconds, at most three decimals. */
  delays?: [number, number];
  /** FAUXPRINT_SEED for the host. */
  seed?: Seed;
  /** FAUXPRINT_QUIET=1 for the host: no console lines from the library. */
  quiet?: boolean;
  /** The tool, as for SimulatorOptions. */
  ctl?: string;
  /** The Simulator's timeout, as for SimulatorOptions. */
  timeout?: number;
  /**
   * The directory to make the scenario in: the temporary directory of the
   * moment the package was loaded (never inside another scenario) when absent.
   */
  root?: string;
  /**
   * A timeline that the host plays from its first instant, and again at
   * every reset: the path of a scenario file, or its object. Written to
   * dir/scenario.json (FAUXPRINT_SCENARIO) and checked with
   * `fauxprint-ctl play --check`: prepare() rejects with the step and the
   * reason.
   */
  scenario?: string | Timeline;
}

/** One step of a timeline: at an instant after the start, or before a cycle. */
export type TimelineStep = {
  /** The command and its arguments: set, delete, send, delays, fault, import or seed. */
  args: string[];
  comment?: string;
} & ({ at: string; cycle?: undefined } | { cycle: number; at?: undefined });

/** What a scenario file holds. */
export interface Timeline {
  description?: string;
  steps: TimelineStep[];
}

export type PrepareOptions = PrepareCommonOptions & ({
  /** The printers of printers.xml, in slots 0, 1, 2... */
  printers?: PrinterDefinition[];
  printersFile?: undefined;
} | {
  printers?: undefined;
  /** A definition file to copy into the scenario as its printers.xml. */
  printersFile: string;
});

export interface Scenario {
  /** The scenario directory: start the host with it as working directory. */
  dir: string;
  /**
   * The host's environment: process.env, TMPDIR inside dir, FAUXPRINT_CLOCK,
   * FAUXPRINT_JOURNAL (dir/journal.jsonl) and the scenario's other variables.
   */
  env: Environment;
  simulator: Simulator;
  /**
   * For a client loaded into this process: writes the scenario's variables
   * (TMPDIR, FAUXPRINT_CLOCK, FAUXPRINT_JOURNAL... and FAUXPRINT_PRINTERS,
   * FAUXPRINT_LOG_DIR into dir) into libc's environment through koffi when
   * the test project has it, and into process.env; the simulator's close()
   * undoes it. Returns the route taken.
   */
  applyToProcess(): 'libc' | 'process.env';
}

/**
 * Makes a scenario directory with its printers.xml, a TMPDIR of its own whose
 * System V keys nothing uses, and a journal file.
 */
export function prepare(options?: PrepareOptions): Promise<Scenario>;

/** A printer definition file's text for these printers. */
export function definitionFile(printers: PrinterDefinition[]): string;
