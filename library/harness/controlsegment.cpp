#include "controlsegment.h"

#include "controlaccess.h"
#include "controlowner.h"
#include "faults.h"
#include "fieldtext.h"
#include "hostenvironment.h"
#include "journalformat.h"
#include "printertable.h"
#include "sharedsegment.h"
#include "updatedelay.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::int64_t microsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
}

// A whole number from 0 to 2^64 - 1, in decimal, after any white space.
bool parseSeed(const char *text, std::uint64_t *seed)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (*text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    *seed = std::strtoull(text, &end, 10);
    return *end == 0 && errno == 0;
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
    return z ? z : 1;
}

std::uint32_t nextRandom(std::uint64_t &state)
{
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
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
      pendingDone_(false), localWake_(0), stopping_(false), hostClock_(ClockAuto),
      hostDelaysSet_(false), hostMinMillis_(0), hostMaxMillis_(0), served_(0), cycleServed_(0), resetsSeen_(0),
      virtualStartsSeen_(0), advancesSeen_(0), dueDrawn_(false), longestMs_(0), journalFd_(-1), journalLossSaid_(false),
      generator_(1), seed_(0), seeded_(false), seedRequestsSeen_(0), environmentSeedSet_(false),
      environmentSeed_(0), fresh_(false)
{
}

ControlSegment::~ControlSegment()
{
    ended();
    block_ = nullptr;
    if (memory_.isAttached())
        memory_.detach();
    if (journalFd_ >= 0)
        ::close(journalFd_);
}

std::unique_ptr<FaultPolicy> ControlSegment::newFaultPolicy()
{
    return std::unique_ptr<FaultPolicy>(new FaultInjector(*this));
}

void ControlSegment::readHostTiming()
{
    const HostTiming timing = hostTiming();
    if (timing.clockGiven)
        hostClock_ = timing.virtualClock ? ClockVirtual
                     : timing.manualClock ? ClockManual : ClockAuto;
    if (timing.delaysGiven) {
        hostMinMillis_ = timing.minMillis;
        hostMaxMillis_ = timing.maxMillis;
        hostDelaysSet_ = true;
    }
}

bool ControlSegment::claim()
{
    if (opened_ && !block())
        return true;   // works without a segment
    QString refusal;
    // A first claim, or one after leave(): the TMPDIR of this moment.
    if (!opened_)
        followTempDir(memory_);
    if (!opened_ && !attachOrCreate(memory_, int(sizeof(ControlBlock)), &refusal)) {
        if (!refusal.isEmpty()) {
            consolePrint(" [SIM] ERROR %s\n", refusal.toLocal8Bit().constData());
            return false;
        }
        // Works without one, as the library always did.
        opened_ = true;
        return true;
    }
    // A segment left by another build that is too small cannot be used.
    if (std::size_t(memory_.size()) < sizeof(ControlBlock)) {
        memory_.detach();
        opened_ = true;
        return true;
    }
    auto *b = static_cast<ControlBlock *>(memory_.data());
    {
        SegmentLock lock(memory_);
        if (!lock.isLocked()) {
            if (!opened_)
                memory_.detach();
            opened_ = true;
            return true;
        }
        const bool valid = controlLayoutValid(*b);
        if (valid && otherLiveOwner(*b)) {
            refusal = ownerRefusal(*b, "the control segment");
        } else if (opened_ && valid && b->ownerPid == std::int32_t(::getpid())
                   && b->ownerStartTime == processStartTime(::getpid())) {
            b->state.store(HostRunning, std::memory_order_seq_cst);
        } else {
            // Started afresh, whatever an earlier process left in it: zero,
            // then the header and the owner, magic last. The table is
            // recorded once it is loaded.
            std::memset(static_cast<void *>(b), 0, sizeof(ControlBlock));
            b->version = ControlVersion;
            b->size = sizeof(ControlBlock);
            recordOwner(*b, true);
            b->tableShmId = -1;
            b->tableKey = -1;
            b->run.store(newRun(), std::memory_order_relaxed);
            b->clock = hostClock_.load();
            if (b->clock == ClockVirtual)
                startVirtualClock(*b);
            std::atomic_thread_fence(std::memory_order_release);
            b->magic = ControlMagic;
            fresh_ = true;
        }
    }
    if (!refusal.isEmpty()) {
        // Theirs: left as it is. They are attached, so this detach removes
        // nothing.
        block_.store(nullptr, std::memory_order_release);
        memory_.detach();
        opened_ = false;
        consolePrint(" [SIM] ERROR %s\n", refusal.toLocal8Bit().constData());
        return false;
    }
    opened_ = true;
    block_.store(b, std::memory_order_release);
    return true;
}

bool ControlSegment::initialised(bool restart, int dropped)
{
    std::uint64_t seed = 0;
    const char *seedText = std::getenv("FAUXPRINT_SEED");
    if (seedText && *seedText) {
        if (parseSeed(seedText, &seed)) {
            environmentSeed_ = seed;
            environmentSeedSet_ = true;
        } else {
            consolePrint(" [SIM] WARNING FAUXPRINT_SEED is \"%s\", not a whole number from 0 "
                         "to 18446744073709551615: ignored\n", seedText);
        }
    }
    readHostTiming();
    if (!opened_ && !claim())
        return false;
    ControlBlock *b = block();
    if (!b) {
        // Works without one, as the library always did.
        journalPending();
        return true;
    }
    recordOwner(*b, false);
    EntryFields init{ KindInit };
    init.length = std::uint32_t(dropped);
    if (fresh_) {
        fresh_ = false;
        applyHostEnvironment();
        record(init);
        journalPending();
        // Moves the update thread's sleep onto the segment's word.
        localWake_.fetch_add(1, std::memory_order_release);
        futexWakeAll(localWake_);
        return true;
    }
    if (restart) {
        stopping_ = false;
        b->state.store(HostRunning, std::memory_order_seq_cst);
    }
    applyHostEnvironment();
    record(restart ? init : EntryFields{ KindReload });
    // The printers were loaded again: no fault stays on a slot whose
    // printer may now be another.
    clearFaultsAtReload();
    poke();
    return true;
}

void ControlSegment::applyHostEnvironment(bool restore)
{
    ControlBlock *b = block();
    const HostTiming timing = hostTiming();
    if (timing.clockGiven || restore) {
        const ClockMode mode = timing.virtualClock ? ClockVirtual
                               : timing.manualClock ? ClockManual : ClockAuto;
        // A virtual clock chosen again at Init goes on; a reset starts it
        // afresh.
        if (mode == ClockVirtual && (restore || b->clock.load() != ClockVirtual))
            startVirtualClock(*b);
        b->clock.store(mode, std::memory_order_release);
    }
    if (timing.delaysGiven || restore) {
        SegmentLock hold(memory_);
        if (hold.isLocked() && timing.delaysGiven)
            writeDelays(*b, timing.minMillis, timing.maxMillis);
        else if (hold.isLocked())
            b->delaysSet.store(0, std::memory_order_release);
    }
    {
        std::lock_guard<std::mutex> lock(journalMutex_);
        openJournalFile(journalFilePath());
    }
    // The tool marks a clear in the file through the path kept here.
    copyText(b->journalFile, sizeof b->journalFile, journalFd_ >= 0 ? journalPath_ : QString());
}

void ControlSegment::terminating()
{
    record({ KindTerminate });
    ended();
}

void ControlSegment::ended()
{
    ControlBlock *b = block();
    if (!b)
        return;
    b->state.store(HostEnded, std::memory_order_seq_cst);
    b->journalTick.fetch_add(1, std::memory_order_seq_cst);
    futexWakeAll(b->journalTick);
    futexWakeAll(b->cyclesDone);
}

void ControlSegment::leave()
{
    if (!opened_)
        return;
    block_.store(nullptr, std::memory_order_release);
    opened_ = false;
    fresh_ = false;
    stopping_ = false;
    // The next run's segment counts its requests from zero; a seed of this
    // run does not outlive it.
    served_ = cycleServed_ = resetsSeen_ = seedRequestsSeen_ = 0;
    seeded_ = false;
    // Requests made from now on are the next run's: kept, and journaled
    // after its init.
    pendingDone_.store(false, std::memory_order_release);
    leaveSegment(memory_);
}

void ControlSegment::poke()
{
    if (ControlBlock *b = block()) {
        b->wake.fetch_add(1, std::memory_order_release);
        futexWakeAll(b->wake);
    }
}

void ControlSegment::answersHeld(int change, std::int64_t earliestDueMs)
{
    if (ControlBlock *b = block()) {
        b->answersHeld.fetch_add(change, std::memory_order_relaxed);
        b->heldDueMs.store(earliestDueMs, std::memory_order_release);
    }
}

bool ControlSegment::manualClock() const
{
    // Without a segment nobody could ask for a cycle: the clock stays
    // automatic then.
    const ControlBlock *b = block();
    return b && b->clock.load(std::memory_order_acquire) == ClockManual;
}

bool ControlSegment::takeRequest()
{
    for (;;) {
        ControlBlock *b = block();
        if (!b)
            return false;
        const std::uint32_t seen = b->wake.load(std::memory_order_acquire);
        if (stopping_ || b->clock.load(std::memory_order_acquire) != ClockManual
            || resetAsked())
            return false;
        if (b->cycleRequests.load(std::memory_order_acquire) != served_) {
            cycleServed_ = ++served_;
            return true;
        }
        futexWait(b->wake, seen, -1);
    }
}

bool ControlSegment::resetAsked() const
{
    const ControlBlock *b = block();
    return b && b->resetRequests.load(std::memory_order_acquire) != resetsSeen_;
}

void ControlSegment::reset(int dropped, bool reloaded)
{
    ControlBlock *b = block();
    if (!b)
        return;
    resetsSeen_ = b->resetRequests.load(std::memory_order_acquire);
    {
        SegmentLock hold(memory_);
        if (hold.isLocked()) {
            std::memset(static_cast<void *>(b->faults), 0, sizeof b->faults);
            b->faultsSet.store(0, std::memory_order_release);
        }
    }
    applyHostEnvironment(true);
    b->requestsWaiting.fetch_sub(dropped, std::memory_order_relaxed);
    {
        // Emptied under the writers' lock, so that no entry slips in
        // between; the file is told as the tool tells it of a clear.
        std::lock_guard<std::mutex> lock(journalMutex_);
        const std::uint64_t head = b->head.load(std::memory_order_relaxed);
        b->cleared.store(head, std::memory_order_release);
        b->overflow.store(0, std::memory_order_relaxed);
        if (journalFd_ >= 0) {
            const QByteArray line = "{\"cleared\":" + QByteArray::number(qulonglong(head)) + "}\n";
            if (!writeJournalFile(line))
                b->journalFileLost.fetch_add(1, std::memory_order_relaxed);
        }
    }
    EntryFields fields{ KindReset };
    fields.length = std::uint32_t(dropped);
    record(fields);
    b->resetFailed.store(reloaded ? 0 : 1, std::memory_order_relaxed);
    b->resetsDone.store(resetsSeen_, std::memory_order_release);
    b->cyclesDone.fetch_add(1, std::memory_order_release);
    futexWakeAll(b->cyclesDone);
}

void ControlSegment::loopBegins()
{
    if (ControlBlock *b = block())
        served_ = b->cycleRequests.load(std::memory_order_acquire);
    cycleServed_ = served_;
}

std::uint64_t ControlSegment::beginCycle()
{
    cycleStart_ = std::chrono::steady_clock::now();
    ControlBlock *b = block();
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
    b->doneRequests.store(cycleServed_, std::memory_order_relaxed);
    b->cyclesDone.fetch_add(1, std::memory_order_release);
    futexWakeAll(b->cyclesDone);
}

void ControlSegment::sleep(std::int64_t micros, const std::function<std::int64_t()> &longest)
{
    const auto start = std::chrono::steady_clock::now();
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
        std::atomic<std::uint32_t> &word = b && !stopping_ ? b->wake : localWake_;
        // Read before the checks: a request made after them changes the word
        // and the wait below returns at once.
        const std::uint32_t seen = word.load(std::memory_order_acquire);
        if (stopping_)
            return;
        if (b && (b->cycleRequests.load(std::memory_order_acquire) != served_
                  || b->clock.load(std::memory_order_acquire) != ClockAuto || resetAsked()))
            return;
        const std::int64_t left = micros - microsSince(start);
        if (left <= 0)
            return;
        futexWait(word, seen, left);
        // Stopping: nothing more to touch, not even the store (at exit it
        // may be gone).
        if (stopping_)
            return;
        // Woken: the delays may have changed. What is left of the sleep
        // never outlasts the longest delay from now on.
        if (longest && word.load(std::memory_order_acquire) != seen) {
            const std::int64_t elapsed = microsSince(start);
            micros = std::min(micros, elapsed + std::max<std::int64_t>(longest(), 0));
        }
    }
}

void ControlSegment::wakeUp()
{
    stopping_ = true;
    localWake_.fetch_add(1, std::memory_order_release);
    futexWakeAll(localWake_);
    if (ControlBlock *b = block()) {
        b->wake.fetch_add(1, std::memory_order_release);
        futexWakeAll(b->wake);
    }
}

bool ControlSegment::delayLimits(int minimumSeconds, int maximumSeconds,
                                 std::int64_t *minimum, std::int64_t *maximum) const
{
    ControlBlock *b = block();
    if (b && b->delaysSet.load(std::memory_order_acquire)) {
        // The tool writes under the segment's lock with the version odd;
        // a read that meets a write in progress falls back to the header.
        const std::uint32_t before = b->delaysVersion.load(std::memory_order_acquire);
        *minimum = b->minMillis.load(std::memory_order_relaxed);
        *maximum = b->maxMillis.load(std::memory_order_relaxed);
        const std::int32_t minSeconds = b->minSecondsWritten.load(std::memory_order_relaxed);
        const std::int32_t maxSeconds = b->maxSecondsWritten.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (before % 2 == 0 && before == b->delaysVersion.load(std::memory_order_relaxed)
            && minSeconds == minimumSeconds && maxSeconds == maximumSeconds)
            return true;
    }
    if (!b && hostDelaysSet_) {
        *minimum = hostMinMillis_;
        *maximum = hostMaxMillis_;
        return true;
    }
    return false;
}

std::int64_t ControlSegment::delayMicros(int minimumSeconds, int maximumSeconds)
{
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    if (delayLimits(minimumSeconds, maximumSeconds, &minimum, &maximum))
        return updateDelayMicros(minimum, maximum, draw());
    return std::int64_t(updateDelay(minimumSeconds, maximumSeconds, draw())) * 1000000;
}

std::int64_t ControlSegment::longestDelayMicros(int minimumSeconds, int maximumSeconds) const
{
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    if (delayLimits(minimumSeconds, maximumSeconds, &minimum, &maximum))
        return std::max(minimum, maximum) * 1000;
    return std::int64_t(std::max(minimumSeconds, maximumSeconds)) * 1000000;
}

void ControlSegment::takeSeed(bool again)
{
    if (environmentSeedSet_.exchange(false)) {
        seed_ = environmentSeed_;
        generator_ = seededState(seed_);
        seeded_ = true;
    }
    if (ControlBlock *b = block()) {
        const std::uint32_t requests = b->seedRequests.load(std::memory_order_acquire);
        if (requests != seedRequestsSeen_) {
            seedRequestsSeen_ = requests;
            seed_ = b->seedValue.load(std::memory_order_relaxed);
            generator_ = seededState(seed_);
            seeded_ = true;
        }
    }
    if (again && seeded_)
        generator_ = seededState(seed_);
}

std::uint32_t ControlSegment::draw()
{
    takeSeed(false);
    return seeded_ ? nextRandom(generator_) : std::uint32_t(std::rand());
}
