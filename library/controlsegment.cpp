/*
 * Runs the simulator's side of the shared control segment: it journals events, keeps counters, and
 * gives the update thread its sleep, delays and random numbers. initialised() opens the segment
 * and publishes its address; while block() gives null, recording and counting do nothing, and
 * sleeping, delays and draws fall back on state inside the process. The wake value taken by
 * loopBegins() is the one endCycle() reports and sleep() compares with, so it has to come first in
 * each pass of the loop. Journal writers take turns through a mutex, while most other shared words
 * are plain atomics.
 */
#include "controlsegment.h"

#include "controlaccess.h"
#include "fieldtext.h"
#include "printertable.h"
#include "sharedsegment.h"
#include "updatedelay.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

std::int64_t microsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
}

// Texts go into the ring as they are: UTF-8 cut between characters, a zero
// byte after them. Readers stop at that byte, so what lies after it from an
// older entry does no harm. ASCII, the usual case, is copied without
// converting the whole text.
template <std::size_t N>
void putText(char (&field)[N], const QString &text)
{
    const int size = text.size();
    // Strictly less leaves room for the zero byte, as each ASCII character takes one byte.
    if (size < int(N)) {
        const QChar *characters = text.constData();
        int i = 0;
        for (; i < size && characters[i].unicode() < 0x80; ++i)
            field[i] = char(characters[i].unicode());
        if (i == size) {
            field[i] = 0;
            return;
        }
    }
    // Reached for a text that is too long or has a character beyond ASCII; the bytes already
    // copied above are then written anew.
    copyText(field, N, text);
}

// Record texts are UTF-8 already and always shorter than a journal text.
template <std::size_t N, std::size_t M>
void putText(char (&field)[N], const char (&recordField)[M])
{
    static_assert(M <= N, "record texts fit a journal text");
    // Bounding the length at M - 1 keeps field[size] inside the target even if the record's text
    // had no zero byte.
    const std::size_t size = qstrnlen(recordField, M - 1);
    std::memcpy(field, recordField, size);
    field[size] = 0;
}

bool parseSeed(const char *text, std::uint64_t *seed)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    *seed = std::strtoull(text, &end, 10);
    // Something left after the digits, as in "12x", refuses the text. The minus sign needs its own
    // test because strtoull accepts it and would turn "-1" into the largest value. *seed is
    // written even when the result is false.
    return *end == 0 && text[0] != '-';
}

// The seeded generator is xorshift64* (Vigna), its state spread from the seed
// by one step of splitmix64 so that no seed leaves it at zero. Small, and
// fully determined by the seed on every build (the standard engines would
// also leak their template code into the library's exported symbols).
std::uint64_t seededState(std::uint64_t seed)
{
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Zero must not get through: the shifts and exclusive ors in nextRandom() would keep it at
    // zero for good.
    return z ? z : 1;
}

std::uint32_t nextRandom(std::uint64_t &state)
{
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    // The multiplication shapes the output only and is not stored in the state; the upper half of
    // the product is returned.
    return std::uint32_t((state * 0x2545F4914F6CDD1Dull) >> 32);
}

} // namespace

ControlSegment &ControlSegment::instance()
{
    static ControlSegment segment;
    return segment;
}

ControlSegment::ControlSegment()
    : memory_(QString::fromLatin1(ControlMemoryKey)), block_(nullptr), opened_(false),
      localWake_(0), stopping_(false), sleepWord_(&localWake_), sleepValue_(0), cycleWake_(0),
      generator_(1), seeded_(false), seedRequestsSeen_(0), environmentSeedSet_(false), environmentSeed_(0)
{
}

ControlSegment::~ControlSegment()
{
    // Cleared before the detach, so that block() no longer hands out an address that is about to
    // be unmapped.
    block_ = nullptr;
    if (memory_.isAttached())
        memory_.detach();
}

bool ControlSegment::open()
{
    // Attaching comes first so that a segment still held by another process is reused and both
    // sides go on with the same memory.
    if (!memory_.attach(QSharedMemory::ReadWrite)
        && !memory_.create(int(sizeof(ControlBlock)), QSharedMemory::ReadWrite))
        return false;
    // A segment left by another build that is too small cannot be used.
    if (std::size_t(memory_.size()) < sizeof(ControlBlock)) {
        memory_.detach();
        return false;
    }
    // Held until the function returns, so that an edit made under the same lock cannot fall into
    // the middle of the reset.
    SegmentLock lock(memory_);
    if (!lock.isLocked()) {
        memory_.detach();
        return false;
    }
    // Started afresh, whatever an earlier process left in it: zero, then
    // the header, magic last.
    auto *block = static_cast<ControlBlock *>(memory_.data());
    std::memset(static_cast<void *>(block), 0, sizeof(ControlBlock));
    block->version = ControlVersion;
    block->size = sizeof(ControlBlock);
    std::atomic_thread_fence(std::memory_order_release);
    block->magic = ControlMagic;
    // From here on the other threads' block() calls find the segment, already cleared and with its
    // header in place.
    block_.store(block, std::memory_order_release);
    return true;
}

void ControlSegment::initialised()
{
    std::uint64_t seed = 0;
    if (parseSeed(std::getenv("FAUXPRINT_SEED"), &seed)) {
        // The value is set before the flag, since draw() takes the flag first and then reads the
        // value. The variable is read at each call, so a reload starts the seeded sequence over.
        environmentSeed_ = seed;
        environmentSeedSet_ = true;
    }
    if (opened_) {
        record({ KindReload });
        return;
    }
    // Set before open() is tried: after a failure, later calls take the reload branch above and do
    // not try again.
    opened_ = true;
    if (!open())
        return;
    record({ KindInit });
    // Moves the update thread's sleep onto the segment's word.
    localWake_.fetch_add(1, std::memory_order_release);
    futexWakeAll(localWake_);
}

void ControlSegment::terminating()
{
    record({ KindTerminate });
}

// Appends one entry to the ring. texts, when given, points to address, hostname and model name in
// that order and takes precedence over printer; with neither, the three texts are left empty.
void ControlSegment::record(const EntryFields &fields, const QString *const *texts,
                            const PrinterRecord *printer)
{
    ControlBlock *b = block();
    if (!b)
        return;
    // Taken before the lock, so two threads may enter their entries in the other order; the
    // sequence number, not the time, gives the order.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::lock_guard<std::mutex> lock(journalMutex_);
    const std::uint64_t seq = b->head.load(std::memory_order_relaxed) + 1;
    // Entry seq overwrites entry seq - JournalEntries, which counts as lost unless it was cleared
    // before. In a ring of 4, entry 6 replaces entry 2: with cleared at 1 that is an overflow,
    // with 2 it is not. The first test also keeps the unsigned subtraction from wrapping.
    if (seq > std::uint64_t(JournalEntries)
        && seq - JournalEntries > b->cleared.load(std::memory_order_relaxed))
        b->overflow.fetch_add(1, std::memory_order_relaxed);
    JournalEntry &entry = beginJournalEntry(*b, seq);
    entry.timeMs = now;
    entry.cycle = fields.cycle;
    entry.length = fields.length;
    entry.slot = fields.slot;
    entry.kind = fields.kind;
    entry.status = fields.status;
    entry.mode = fields.mode;
    if (texts) {
        putText(entry.ip, *texts[0]);
        putText(entry.hostname, *texts[1]);
        putText(entry.modelname, *texts[2]);
    } else if (printer) {
        putText(entry.ip, printer->ip);
        putText(entry.hostname, printer->hostname);
        putText(entry.modelname, printer->modelname);
    } else {
        entry.ip[0] = entry.hostname[0] = entry.modelname[0] = 0;
    }
    endJournalEntry(entry, seq);
    // Raised after the entry is stamped, so a reader that follows head finds that entry complete.
    b->head.store(seq, std::memory_order_release);
    // Pairs with the readers' increment of journalWaiters before they read
    // journalTick: either they see the new tick or this sees them waiting.
    b->journalTick.fetch_add(1, std::memory_order_seq_cst);
    // Without waiters the system call is saved.
    if (b->journalWaiters.load(std::memory_order_seq_cst) > 0)
        futexWakeAll(b->journalTick);
}

void ControlSegment::count(std::atomic<std::uint64_t> ControlBlock::*counter)
{
    if (ControlBlock *b = block())
        (b->*counter).fetch_add(1, std::memory_order_relaxed);
}

void ControlSegment::requestQueued(JournalKind kind, const QString &ip, const QString &hostname,
                                   const QString &modelname)
{
    ControlBlock *b = block();
    if (!b)
        return;
    b->requestsWaiting.fetch_add(1, std::memory_order_relaxed);
    const QString *const texts[] = { &ip, &hostname, &modelname };
    record({ kind }, texts);
}

void ControlSegment::requestsTaken(int count)
{
    // Requests queued before the segment existed were never counted but are still subtracted here,
    // so the number can fall below zero; whoever shows it has to allow for that.
    if (ControlBlock *b = block())
        b->requestsWaiting.fetch_sub(count, std::memory_order_relaxed);
}

void ControlSegment::delivered(JournalKind kind, int slot, AnswerStatus status,
                               std::uint64_t cycle, std::size_t length, const QString &ip,
                               const QString &hostname, const QString &modelname)
{
    if (!block())
        return;
    if (kind == KindInformation) {
        // A status that is neither OK nor unreachable is counted as not found.
        count(status == StatusOk            ? &ControlBlock::informationOk
              : status == StatusUnreachable ? &ControlBlock::informationUnreachable
                                            : &ControlBlock::informationNotFound);
    } else {
        count(status == StatusOk ? &ControlBlock::logFileOk : &ControlBlock::logFileNotFound);
    }
    const QString *const texts[] = { &ip, &hostname, &modelname };
    record({ kind, slot, status, FaultNone, cycle, std::uint32_t(length) }, texts);
}

void ControlSegment::announced(int slot, std::uint64_t cycle, std::size_t length,
                               const PrinterRecord &printer)
{
    if (!block())
        return;
    count(&ControlBlock::announcements);
    // Hands over the record itself, whose texts are UTF-8 already and need no conversion.
    record({ KindAnnouncement, slot, StatusAnnouncement, FaultNone, cycle,
             std::uint32_t(length) },
           nullptr, &printer);
}

void ControlSegment::faultApplied(FaultMode mode, int slot, std::uint64_t cycle,
                                  const QString &ip, const QString &hostname,
                                  const QString &modelname)
{
    const QString *const texts[] = { &ip, &hostname, &modelname };
    // Goes into the journal only; the answer counters stay as they are.
    record({ KindFault, slot, StatusNone, mode, cycle }, texts);
}

void ControlSegment::faultApplied(FaultMode mode, int slot, std::uint64_t cycle,
                                  const PrinterRecord &printer)
{
    record({ KindFault, slot, StatusNone, mode, cycle }, nullptr, &printer);
}

void ControlSegment::answerHeld(int change)
{
    if (ControlBlock *b = block())
        b->answersHeld.fetch_add(change, std::memory_order_relaxed);
}

void ControlSegment::loopBegins()
{
    ControlBlock *b = block();
    sleepWord_ = b ? &b->wake : &localWake_;
    // Read at the start of the pass so that a request arriving during the cycle is not lost. If
    // the word is 7 here and a request makes it 8, endCycle() reports 7, sleep() sees 8 and
    // returns at once, and the next pass reports 8.
    sleepValue_ = sleepWord_->load(std::memory_order_acquire);
    cycleWake_ = sleepValue_;
}

std::uint64_t ControlSegment::beginCycle()
{
    cycleStart_ = std::chrono::steady_clock::now();
    ControlBlock *b = block();
    // Cycles are numbered from 1; 0 stands for a cycle run without a segment.
    return b ? b->cycles.fetch_add(1, std::memory_order_acq_rel) + 1 : 0;
}

void ControlSegment::endCycle(std::uint64_t cycle, bool idle)
{
    ControlBlock *b = block();
    if (!b)
        return;
    b->lastCycleMicros.store(std::uint64_t(microsSince(cycleStart_)), std::memory_order_relaxed);
    if (idle)
        b->lastIdleCycle.store(cycle, std::memory_order_relaxed);
    b->idle.store(idle ? 1 : 0, std::memory_order_relaxed);
    // Must precede the increment of cyclesDone, whose release order publishes this and the stores
    // above to a tool that is waiting for the cycle.
    b->doneWake.store(cycleWake_, std::memory_order_relaxed);
    b->cyclesDone.fetch_add(1, std::memory_order_release);
    futexWakeAll(b->cyclesDone);
}

void ControlSegment::sleep(std::int64_t micros)
{
    const auto start = std::chrono::steady_clock::now();
    // Its destructor notes the time really slept on whichever return ends the loop below.
    struct Slept
    {
        ControlSegment &control;
        std::chrono::steady_clock::time_point start;
        ~Slept()
        {
            if (ControlBlock *b = control.block())
                b->lastSleepMicros.store(std::uint32_t(microsSince(start)),
                                         std::memory_order_relaxed);
        }
    } slept{ *this, start };
    for (;;) {
        // A sleep that began before the segment existed goes on, for the
        // time left, on the segment's word, where the tool can reach it.
        ControlBlock *b = block();
        // Comes before the test for a changed word on purpose: initialised() raises localWake_ to
        // get the sleeper here, and without the switch first that increment would end the sleep
        // instead of moving it.
        if (sleepWord_ == &localWake_ && b && !stopping_) {
            sleepWord_ = &b->wake;
            sleepValue_ = b->wake.load(std::memory_order_acquire);
        }
        if (stopping_ || sleepWord_->load(std::memory_order_acquire) != sleepValue_)
            return;
        // Worked out anew on each turn, because futexWait() may return early, on a signal for
        // instance.
        const std::int64_t left = micros - microsSince(start);
        // Also keeps a negative time away from futexWait(), which would take it as no limit.
        if (left <= 0)
            return;
        futexWait(*sleepWord_, sleepValue_, left);
    }
}

void ControlSegment::wakeUp()
{
    // Set before the words are raised, so that a thread woken by them finds it. Both words are
    // raised because the sleeper may be on either one.
    stopping_ = true;
    localWake_.fetch_add(1, std::memory_order_release);
    futexWakeAll(localWake_);
    if (ControlBlock *b = block()) {
        b->wake.fetch_add(1, std::memory_order_release);
        futexWakeAll(b->wake);
    }
}

std::int64_t ControlSegment::delayMicros(int minimumSeconds, int maximumSeconds)
{
    ControlBlock *b = block();
    if (b && b->delaysSet.load(std::memory_order_acquire)) {
        // The tool writes under the segment's lock with the version odd;
        // a read that meets a write in progress falls back to the header.
        const std::uint32_t before = b->delaysVersion.load(std::memory_order_acquire);
        const std::int64_t minimum = b->minMillis.load(std::memory_order_relaxed);
        const std::int64_t maximum = b->maxMillis.load(std::memory_order_relaxed);
        const std::int32_t minSeconds = b->minSecondsWritten.load(std::memory_order_relaxed);
        const std::int32_t maxSeconds = b->maxSecondsWritten.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // The copy counts only if the version was even and has not moved: 6 before and after is
        // good, 5 or a change from 6 to 8 is not. The seconds must also equal the header's;
        // otherwise the header was changed later and wins.
        if (before % 2 == 0 && before == b->delaysVersion.load(std::memory_order_relaxed)
            && minSeconds == minimumSeconds && maxSeconds == maximumSeconds)
            return updateDelayMillis(minimum, maximum, draw()) * 1000;
    }
    return std::int64_t(updateDelay(minimumSeconds, maximumSeconds, draw())) * 1000000;
}

std::uint32_t ControlSegment::draw()
{
    // The exchange takes the flag down, so one environment seed restarts the generator once, not
    // at every draw.
    if (environmentSeedSet_.exchange(false)) {
        generator_ = seededState(environmentSeed_);
        seeded_ = true;
    }
    if (ControlBlock *b = block()) {
        const std::uint32_t requests = b->seedRequests.load(std::memory_order_acquire);
        // Compares for a difference, so several requests between two draws count as one and the
        // latest value is used. Coming after the environment's seed, a pending request from the
        // tool replaces it.
        if (requests != seedRequestsSeen_) {
            seedRequestsSeen_ = requests;
            generator_ = seededState(b->seedValue.load(std::memory_order_relaxed));
            seeded_ = true;
        }
    }
    // Until a seed has been given, the numbers come from the process's own rand().
    return seeded_ ? nextRandom(generator_) : std::uint32_t(std::rand());
}
