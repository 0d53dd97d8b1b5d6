// The control segment: what the simulator library shares with the control
// tool beside the printer table. The library creates it at initialisation
// under its own key; the tool attaches to it. It holds
//
// - the request journal: a ring of fixed-size entries that the library fills
//   without ever waiting for a reader. Each entry carries its own sequence
//   number, stored last when it is written and cleared first when it is
//   overwritten, so a reader copies an entry and keeps it only when the number
//   is the same before and after the copy (a sequence lock per entry);
// - counters of what the library delivered;
// - the wake-up words: the update thread sleeps on `wake` (a futex shared
//   between processes), and every finished cycle bumps `cyclesDone`;
// - who runs the simulator (process, start time, user) and whether it has
//   ended, so that a waiting reader never waits for a host that is gone;
// - the clock: automatic (random delays), manual (a cycle per request) or
//   virtual (time that moves only when the tool advances it);
// - sub-second delays, the seed request and the faults of every slot, with
//   the steps of each slot's answer sequence and the bytes of the answers
//   they deliver, which the tool writes under the segment's own lock.
//
// The layout is fixed and versioned (magic, version, size), native-endian,
// and checked below. Atomics in shared memory are lock-free on x86-64, so
// they work between processes.
#ifndef FAUXPRINT_CONTROLLAYOUT_H
#define FAUXPRINT_CONTROLLAYOUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr char ControlMemoryKey[] = "OrvDiscovery2ControlMemory";

constexpr std::uint32_t ControlMagic = 0x4f52564bu;   // "KVRO" in memory
constexpr std::uint32_t ControlVersion = 4;

// Entries of the journal ring: the newest JournalEntries are kept.
constexpr int JournalEntries = 4096;
// In ControlBlock::journalBegun: the entries also go into a journal file.
constexpr std::uint64_t JournalFileBit = std::uint64_t(1) << 63;
// Width of each journal text: at most 63 bytes of UTF-8, cut between
// characters, then a zero byte.
constexpr int JournalTextWidth = 64;

enum JournalKind : std::uint8_t {
    KindNone = 0,
    KindInformationRequest = 1,
    KindLogFileRequest = 2,
    KindAnnouncement = 3,
    KindInformation = 4,   // an information document delivered
    KindLogFile = 5,       // a log-file document delivered
    KindFault = 6,
    KindInit = 7,          // length: the requests a restart dropped
    KindReload = 8,
    KindTerminate = 9,
    KindReset = 10,        // length: the requests dropped
    KindFaultCleared = 11, // a slot's fault removed with its printer; `reason` says how
};

// Why a fault was cleared with its printer (KindFaultCleared).
enum ClearReason : std::uint8_t {
    ClearNone = 0,
    ClearDeleted = 1,      // the printer was deleted
    ClearReplaced = 2,     // a new printer was written into the slot
    ClearReloaded = 3,     // the printers were loaded again
};

// The fields in which a request differs from its nearest printer.
enum NearField : std::uint8_t {
    NearIp = 1,
    NearHostname = 2,
    NearModelname = 4,
};

// The requests a fault applies to.
enum FaultRequestKind : std::uint8_t {
    FaultAnyRequest = 0,
    FaultInformationOnly = 1,
    FaultLogFileOnly = 2,
};

enum AnswerStatus : std::uint8_t {
    StatusNone = 0,
    StatusAnnouncement = 1,
    StatusOk = 2,
    StatusUnreachable = 3,
    StatusPrinterNotFound = 4,
};

enum ClockMode : std::uint32_t {
    ClockAuto = 0,     // a cycle after every random delay
    ClockManual = 1,   // a cycle for each request, and none by itself
    ClockVirtual = 2,  // time stands still unless the tool moves it (clock advance)
};

enum HostState : std::uint32_t {
    HostRunning = 0,
    HostEnded = 1,     // terminated, or the process is exiting
};

enum FaultMode : std::uint8_t {
    FaultNone = 0,
    FaultDrop = 1,
    FaultLate = 2,
    FaultMalformed = 3,
    FaultRepeat = 4,
    FaultOk = 5,           // a step of a sequence that answers as usual
    FaultAnswer = 6,       // a step that delivers bytes of its own as the answer
};

// Probabilities are stored in millionths.
constexpr std::uint32_t ProbabilityScale = 1000000;
constexpr std::int32_t UnlimitedTimes = -1;

struct JournalEntry
{
    std::atomic<std::uint64_t> stamp;   // the entry's sequence number once complete, else 0
    std::int64_t timeMs;                // milliseconds since the epoch, UTC
    std::uint64_t cycle;                // delivered documents and faults: the cycle's number
    std::uint32_t length;               // delivered documents: bytes handed to the callback
    std::int32_t slot;                  // matched or announced slot, -1 for none
    std::uint8_t kind;                  // JournalKind
    std::uint8_t status;                // AnswerStatus
    std::uint8_t mode;                  // FaultMode of a fault entry
    // A request that matched no printer: the nearest in-use printer's slot
    // (-1: the table had none), the fields that differ from it (NearField
    // bits) and its texts, filled for those fields only.
    std::uint8_t nearDiffers;
    std::int32_t nearestSlot;
    std::int64_t dueMs;                 // a timed late fault: when the answer is due, ms since the epoch
    std::uint8_t reason;                // ClearReason of a fault-cleared entry
    std::uint8_t faultKind;             // FaultRequestKind of a fault entry
    std::uint16_t step;                 // a sequence's step applied, from 1; 0: no sequence
    std::uint8_t reserved[12];
    char ip[JournalTextWidth];
    char hostname[JournalTextWidth];
    char modelname[JournalTextWidth];
    char nearestIp[JournalTextWidth];
    char nearestHostname[JournalTextWidth];
    char nearestModelname[JournalTextWidth];
    std::uint8_t digest[32];            // an answer step's fault entry: SHA-256 of its bytes
    std::uint8_t reserved2[32];
};

// One slot's fault. Read and written only under the segment's lock.
struct SlotFault
{
    std::uint8_t mode;            // FaultMode
    std::uint8_t kind;            // FaultRequestKind: the requests it applies to
    // A fault cleared with its printer by the tool or the window, which
    // cannot write the journal: the reason (ClearReason) and the mode it had,
    // until the library's next cycle journals it and clears both.
    std::uint8_t clearedReason;
    std::uint8_t clearedMode;
    std::uint32_t lateCycles;     // late: cycles the answer is kept
    std::int32_t timesLeft;       // uses left, or UnlimitedTimes
    std::uint32_t probability;    // chance of each use, in millionths
    std::uint32_t lateMillis;     // late: milliseconds the answer is kept, 0 to count cycles
    // An answer sequence: its steps (0: a single fault, as above), the step
    // in force (from 0, its mode and delays copied into the fields above),
    // the uses made of it, and whether the sequence starts again after its
    // last step. The steps live in ControlBlock::steps.
    std::uint8_t steps;
    std::uint8_t position;
    std::uint8_t loop;
    std::uint8_t reserved;
    std::uint32_t stepUses;
    std::uint8_t reserved2[4];
};

// Steps of one slot's answer sequence.
constexpr int FaultSteps = 16;

// The bytes of every answer step together (ControlBlock::answers), and the
// most one step delivers.
constexpr std::uint32_t AnswerPoolBytes = 4u << 20;
constexpr std::uint32_t AnswerMaxBytes = 1u << 20;

// One step of an answer sequence: a drop, late, malformed, ok or answer
// step, repeated `times` times.
struct FaultStep
{
    std::uint8_t mode;            // FaultMode, not FaultRepeat
    std::uint8_t reserved[3];
    std::uint32_t times;          // answers the step takes, 1 or more
    std::uint32_t lateCycles;
    std::uint32_t lateMillis;
    // An answer step: where its bytes lie in ControlBlock::answers.
    std::uint32_t answerOffset;
    std::uint32_t answerLength;
    std::uint8_t reserved2[8];
};

// Slots of the fault table: one per printer slot of the table segment.
constexpr int FaultSlots = 1000;

struct ControlBlock
{
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t size;                        // sizeof(ControlBlock)
    std::atomic<std::uint32_t> lastSleepMicros;   // the last sleep as slept

    // Wake-up. `wake` is the update thread's futex: anything that needs the
    // thread's attention adds one and wakes it. A forced cycle first adds one
    // to `cycleRequests`. Each cycle reads `cycleRequests` at its start (on
    // the manual clock: the one request it serves); when the cycle has
    // returned its last callback it stores that value in `doneRequests`, then
    // adds one to `cyclesDone` and wakes every waiter on that word.
    std::atomic<std::uint32_t> wake;
    std::atomic<std::uint32_t> cyclesDone;
    std::atomic<std::uint32_t> doneRequests;
    std::atomic<std::uint32_t> journalTick;    // bumped after every entry
    std::atomic<std::uint32_t> journalWaiters; // readers sleeping on journalTick
    std::atomic<std::uint32_t> idle;           // 1: the last finished cycle ended idle
    std::atomic<std::uint64_t> lastIdleCycle;  // number of the last cycle that ended idle
    std::atomic<std::uint64_t> lastCycleMicros;  // the last cycle's own duration

    // Counters.
    std::atomic<std::uint64_t> cycles;
    std::atomic<std::uint64_t> announcements;
    std::atomic<std::uint64_t> informationOk;
    std::atomic<std::uint64_t> informationUnreachable;
    std::atomic<std::uint64_t> informationNotFound;
    std::atomic<std::uint64_t> logFileOk;
    std::atomic<std::uint64_t> logFileNotFound;
    std::atomic<std::int64_t> requestsWaiting;   // queued, not yet taken by a cycle
    std::atomic<std::int64_t> answersHeld;       // kept back by a late fault

    // Journal: `head` is the sequence number up to which every entry is
    // complete; entry n lives at index (n - 1) % JournalEntries. Entries up
    // to `cleared` count as removed (`cleared` may run ahead of `head` by
    // entries that were begun when the journal was cleared). `overflow` counts entries overwritten
    // before they were cleared.
    std::atomic<std::uint64_t> head;
    std::atomic<std::uint64_t> cleared;
    std::atomic<std::uint64_t> overflow;

    // Sub-second delays, written by the tool under the segment's lock
    // together with the whole seconds it stored in the table header: they
    // hold while the header holds exactly those seconds. `delaysSet` 0: none.
    // A sequence lock (`delaysVersion` odd while writing) lets the update
    // thread read them without the lock.
    std::atomic<std::uint32_t> delaysVersion;
    std::atomic<std::uint32_t> delaysSet;
    std::atomic<std::int64_t> minMillis;
    std::atomic<std::int64_t> maxMillis;
    std::atomic<std::int32_t> minSecondsWritten;
    std::atomic<std::int32_t> maxSecondsWritten;

    // Seed: the tool stores `seedValue`, then adds one to `seedRequests`; the
    // update thread reseeds its generator when the count has moved.
    std::atomic<std::uint64_t> seedValue;
    std::atomic<std::uint32_t> seedRequests;

    // Faults: `faultsSet` counts slots whose mode is not FaultNone, so the
    // cycle takes the lock only while there is one.
    std::atomic<std::uint32_t> faultsSet;

    // The host: its process id and start time (clock ticks after boot, as
    // /proc/PID/stat gives it), so that a reader can tell it from a later
    // process with the same id, and its user. `state` turns HostEnded at
    // OrvDiscoveryTerminate and at exit, and every waiter is woken then.
    std::atomic<std::uint32_t> state;
    std::int32_t ownerPid;
    std::uint64_t ownerStartTime;
    std::uint32_t ownerUid;

    std::atomic<std::uint32_t> clock;           // ClockMode
    std::atomic<std::uint32_t> cycleRequests;
    // Reset: the tool adds one to `resetRequests` and wakes the update
    // thread, which brings the simulator back to its start and then stores
    // the count it served in `resetsDone` (waking waiters on cyclesDone);
    // `resetFailed` is 1 when that reset could not reload the printers.
    std::atomic<std::uint32_t> resetRequests;

    // The journal file (FAUXPRINT_JOURNAL): entries it could not take, and
    // its path, so that the tool can mark a clear in it. Empty path: none.
    std::atomic<std::uint64_t> journalFileLost;
    char journalFile[1024];
    std::atomic<std::uint32_t> resetsDone;
    std::atomic<std::uint32_t> resetFailed;
    // Requests refused because too many of their kind were waiting.
    std::atomic<std::uint64_t> requestsRefused;
    // The run: a number the host draws whenever it starts the journal again
    // from entry 1, so that a reader can tell a new run from an old one even
    // when it lives in the same segment.
    std::atomic<std::uint64_t> run;
    // What the host uses: the table segment (System V id and key) and the
    // temporary directory that names both segments' key files. Two
    // directories can still meet on one key; these tell them apart.
    std::int32_t tableShmId;
    std::int32_t tableKey;
    char ownerTmpdir[512];
    // The earliest due time (ms since the epoch) of the answers held back
    // for a time (`late 300ms`), 0 when none is: a tool running cycles until
    // one ends idle waits for it instead of spending cycles before it.
    std::atomic<std::int64_t> heldDueMs;
    // The virtual clock. `virtualMs` is its time (ms since the epoch), which
    // every time stamp of the host takes while the clock is virtual. The
    // update thread draws the instant its next cycle falls due into
    // `virtualDueMs` after every cycle, and whenever `virtualStarts` moved
    // (the clock chosen or set again). An advance: the tool stores the time
    // to reach in `virtualTargetMs`, adds one to `advanceRequests` and wakes
    // the thread, which runs every cycle due up to that time, each at its
    // own instant, moves the time there and stores the count it served in
    // `advancesDone` (waking waiters on cyclesDone). `advanceFailed` is 1
    // when the delays are both 0: no time would pass between cycles.
    std::atomic<std::int64_t> virtualMs;
    std::atomic<std::int64_t> virtualDueMs;
    std::atomic<std::int64_t> virtualTargetMs;
    std::atomic<std::uint32_t> virtualStarts;
    std::atomic<std::uint32_t> advanceRequests;
    std::atomic<std::uint32_t> advancesDone;
    std::atomic<std::uint32_t> advanceFailed;
    // The scenario player (fauxprint-ctl play), whose steps the update
    // thread lets run before the cycles they precede: see scenariogate.h.
    // A host that zeroed these words and never set `playerGate` knows of no
    // player.
    std::atomic<std::uint32_t> playerGate;     // 1: this host holds its cycles for a player
    std::atomic<std::uint32_t> playerWord;     // the player's futex
    std::atomic<std::int32_t> playerPid;       // 0: no player
    std::atomic<std::uint32_t> holdsAsked;
    std::atomic<std::uint64_t> playerStartTime;
    std::atomic<std::int64_t> playerDueMs;     // the next time step's instant
    std::atomic<std::uint64_t> playerDueCycle; // the cycle its next cycle step precedes
    std::atomic<std::int64_t> heldMs;
    std::atomic<std::uint64_t> heldCycle;
    std::atomic<std::uint32_t> holdsDone;      // the host's futex while it holds
    std::atomic<std::uint32_t> scenarioStarts; // the host's own scenario started anew
    std::atomic<std::uint32_t> scenarioStartsPlayed;
    std::atomic<std::uint32_t> scenarioStarting; // 1 until the host's scenario holds
    std::atomic<std::int64_t> scenarioStartMs;
    std::atomic<std::uint64_t> scenarioStartCycle;
    std::uint8_t reserved0[40];
    // The host's journal writers: the sequence number of the newest entry
    // begun, with JournalFileBit set while the host also writes a journal
    // file (its writers then begin entries one at a time, under its lock).
    // On a cache line of its own; only the host reads or writes it.
    std::atomic<std::uint64_t> journalBegun;
    std::uint8_t reserved1[56];
    // Room for later fields without moving the tables below.
    std::uint8_t reserved[200];

    SlotFault faults[FaultSlots];

    JournalEntry journal[JournalEntries];

    // The answer sequences' steps, slot by slot.
    FaultStep steps[FaultSlots][FaultSteps];
    // The answer steps' bytes, packed from the start by the tool whenever it
    // stores a sequence: a step's bytes stay put while its sequence is set.
    char answers[AnswerPoolBytes];
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "shared between processes");
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "shared between processes");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "shared between processes");
static_assert(std::atomic<std::int32_t>::is_always_lock_free, "shared between processes");
static_assert(sizeof(std::atomic<std::uint64_t>) == 8, "layout");
static_assert(sizeof(std::atomic<std::uint32_t>) == 4, "layout");
static_assert(std::is_standard_layout<ControlBlock>::value, "layout");
static_assert(sizeof(JournalEntry) == 512, "entry size is part of the segment layout");
static_assert(offsetof(JournalEntry, nearDiffers) == 35, "layout");
static_assert(offsetof(JournalEntry, nearestSlot) == 36, "layout");
static_assert(offsetof(JournalEntry, dueMs) == 40, "layout");
static_assert(offsetof(JournalEntry, reason) == 48, "layout");
static_assert(offsetof(JournalEntry, timeMs) == 8, "layout");
static_assert(offsetof(JournalEntry, cycle) == 16, "layout");
static_assert(offsetof(JournalEntry, length) == 24, "layout");
static_assert(offsetof(JournalEntry, slot) == 28, "layout");
static_assert(offsetof(JournalEntry, kind) == 32, "layout");
static_assert(offsetof(JournalEntry, ip) == 64, "layout");
static_assert(offsetof(JournalEntry, hostname) == 128, "layout");
static_assert(offsetof(JournalEntry, modelname) == 192, "layout");
static_assert(offsetof(JournalEntry, nearestIp) == 256, "layout");
static_assert(offsetof(JournalEntry, nearestModelname) == 384, "layout");
static_assert(sizeof(SlotFault) == 32, "layout");
static_assert(offsetof(SlotFault, kind) == 1, "layout");
static_assert(offsetof(SlotFault, lateMillis) == 16, "layout");
static_assert(offsetof(SlotFault, lateCycles) == 4, "layout");
static_assert(offsetof(SlotFault, timesLeft) == 8, "layout");
static_assert(offsetof(SlotFault, probability) == 12, "layout");
static_assert(offsetof(SlotFault, steps) == 20, "layout");
static_assert(offsetof(SlotFault, position) == 21, "layout");
static_assert(offsetof(SlotFault, loop) == 22, "layout");
static_assert(offsetof(SlotFault, stepUses) == 24, "layout");
static_assert(sizeof(FaultStep) == 32, "layout");
static_assert(offsetof(FaultStep, times) == 4, "layout");
static_assert(offsetof(FaultStep, lateCycles) == 8, "layout");
static_assert(offsetof(FaultStep, lateMillis) == 12, "layout");
static_assert(offsetof(FaultStep, answerOffset) == 16, "layout");
static_assert(offsetof(FaultStep, answerLength) == 20, "layout");
static_assert(offsetof(JournalEntry, digest) == 448, "layout");
static_assert(offsetof(JournalEntry, step) == 50, "layout");
static_assert(offsetof(ControlBlock, lastSleepMicros) == 12, "layout");
static_assert(offsetof(ControlBlock, wake) == 16, "layout");
static_assert(offsetof(ControlBlock, cyclesDone) == 20, "layout");
static_assert(offsetof(ControlBlock, doneRequests) == 24, "layout");
static_assert(offsetof(ControlBlock, journalTick) == 28, "layout");
static_assert(offsetof(ControlBlock, lastIdleCycle) == 40, "layout");
static_assert(offsetof(ControlBlock, cycles) == 56, "layout");
static_assert(offsetof(ControlBlock, requestsWaiting) == 112, "layout");
static_assert(offsetof(ControlBlock, head) == 128, "layout");
static_assert(offsetof(ControlBlock, delaysVersion) == 152, "layout");
static_assert(offsetof(ControlBlock, minMillis) == 160, "layout");
static_assert(offsetof(ControlBlock, minSecondsWritten) == 176, "layout");
static_assert(offsetof(ControlBlock, seedValue) == 184, "layout");
static_assert(offsetof(ControlBlock, seedRequests) == 192, "layout");
static_assert(offsetof(ControlBlock, faultsSet) == 196, "layout");
static_assert(offsetof(ControlBlock, state) == 200, "layout");
static_assert(offsetof(ControlBlock, ownerPid) == 204, "layout");
static_assert(offsetof(ControlBlock, ownerStartTime) == 208, "layout");
static_assert(offsetof(ControlBlock, ownerUid) == 216, "layout");
static_assert(offsetof(ControlBlock, clock) == 220, "layout");
static_assert(offsetof(ControlBlock, cycleRequests) == 224, "layout");
static_assert(offsetof(ControlBlock, journalFileLost) == 232, "layout");
static_assert(offsetof(ControlBlock, resetRequests) == 228, "layout");
static_assert(offsetof(ControlBlock, journalFile) == 240, "layout");
static_assert(offsetof(ControlBlock, resetsDone) == 1264, "layout");
static_assert(offsetof(ControlBlock, requestsRefused) == 1272, "layout");
static_assert(offsetof(ControlBlock, run) == 1280, "layout");
static_assert(offsetof(ControlBlock, tableShmId) == 1288, "layout");
static_assert(offsetof(ControlBlock, ownerTmpdir) == 1296, "layout");
static_assert(offsetof(ControlBlock, heldDueMs) == 1808, "layout");
static_assert(offsetof(ControlBlock, virtualMs) == 1816, "layout");
static_assert(offsetof(ControlBlock, advanceFailed) == 1852, "layout");
static_assert(offsetof(ControlBlock, journalBegun) % 64 == 0, "a line of its own");
static_assert(offsetof(ControlBlock, faults) == 2248, "layout");
static_assert(offsetof(ControlBlock, journal) == 34248, "layout");
static_assert(offsetof(ControlBlock, steps) == 34248 + 512 * 4096, "layout");
static_assert(offsetof(ControlBlock, answers) == 34248 + 512 * 4096 + 32 * FaultSteps * FaultSlots,
              "layout");
static_assert(sizeof(ControlBlock) == offsetof(ControlBlock, answers) + AnswerPoolBytes,
              "block size is the segment size");

#endif // FAUXPRINT_CONTROLLAYOUT_H
