/*
 * Sets up, resets and gives up the host's side of the shared control block, and forwards the
 * cycle's recording and timing calls to the journal and the clock. A run goes from claim and
 * initialised, through the update thread's cycles, to terminating and then leave, after which a
 * new claim can follow. Setup and reset both write the environment's settings into the block
 * before they journal and start the scenario. Both also accept that there may be no block, and
 * then skip the work that needs one.
 */
#include "controlsegment.h"

#include "controlaccess.h"
#include "faults.h"
#include "fieldtext.h"
#include "hostenvironment.h"
#include "sharedsegment.h"

ControlSegment &ControlSegment::instance()
{
    // A function-local static is built on the first call, even when threads race for it, and its
    // destructor runs ended() at process exit.
    static ControlSegment segment;
    return segment;
}

ControlSegment::ControlSegment() : clock_(claim_), journal_(claim_, clock_)
{
}

ControlSegment::~ControlSegment()
{
    ended();
}

std::unique_ptr<FaultPolicy> ControlSegment::newFaultPolicy()
{
    // The injector works on this very object, as copying is deleted; the caller owns the injector.
    return std::unique_ptr<FaultPolicy>(new FaultInjector(*this));
}

void ControlSegment::readHostTiming()
{
    clock_.readHostTiming();
}

bool ControlSegment::claim()
{
    // The host clock passed here comes from readHostTiming, so that must have run first.
    if (!claim_.claim(clock_.hostClock()))
        return false;
    // A successful claim can still leave no block, hence the check.
    if (ControlBlock *b = block())
        ScenarioHost::expect(*b);
    return true;
}

bool ControlSegment::initialised(bool restart, int dropped)
{
    // The seed is only stored here; the update thread takes it at its next draw.
    clock_.readSeed();
    clock_.readHostTiming();
    if (!claim_.opened() && !claim())
        return false;
    // Also covers a call that found the claim opened and so skipped claim().
    if (ControlBlock *b = block())
        ScenarioHost::expect(*b);
    if (!block()) {
        // Works without one, as the library always did.
        journal_.journalPending();
        return true;
    }
    claim_.updateOwner();
    ControlJournal::EntryFields init{ KindInit };
    // An init entry carries the count of dropped requests in its length field; a reload entry
    // leaves it unset.
    init.length = std::uint32_t(dropped);
    if (claim_.takeFresh()) {
        applyHostEnvironment();
        journal_.record(init);
        journal_.journalPending();
        // Changes the clock's local word, so a sleep begun without a block wakes and waits out its
        // remaining time on the block's word.
        clock_.segmentMade();
        startScenario();
        return true;
    }
    if (restart) {
        // Clears the stop flag that wakeUp set; while it stands, sleep and takeRequest return at
        // once.
        clock_.restart();
        block()->state.store(HostRunning, std::memory_order_seq_cst);
    }
    applyHostEnvironment();
    journal_.record(restart ? init : ControlJournal::EntryFields{ KindReload });
    // The printers were loaded again: no fault stays on a slot whose
    // printer may now be another.
    journal_.clearFaultsAtReload();
    clock_.poke();
    startScenario();
    return true;
}

void ControlSegment::startScenario()
{
    scenario_.start(*block(), clock_.nowMs());
}

void ControlSegment::applyHostEnvironment(bool restore)
{
    // Not checked for null: callers must have made sure that a block exists.
    ControlBlock *b = block();
    const HostTiming timing = hostTiming();
    if (timing.clockGiven || restore) {
        const ClockMode mode = timing.virtualClock ? ClockVirtual
                               : timing.manualClock ? ClockManual : ClockAuto;
        // A virtual clock chosen again at Init goes on; a reset starts it
        // afresh.
        if (mode == ClockVirtual && (restore || b->clock.load() != ClockVirtual))
            CycleClock::startVirtualClock(*b);
        // Stored after the virtual clock is started, with release, so a thread that reads
        // ClockVirtual with acquire also sees the started clock.
        b->clock.store(mode, std::memory_order_release);
    }
    if (timing.delaysGiven || restore) {
        SegmentLock hold(memory());
        // Delays not given get here only on a restore; clearing delaysSet then stops delayLimits
        // from using the block's limits.
        if (hold.isLocked() && timing.delaysGiven)
            writeDelays(*b, timing.minMillis, timing.maxMillis);
        else if (hold.isLocked())
            b->delaysSet.store(0, std::memory_order_release);
    }
    // The tool marks a clear in the file through the path kept here.
    copyText(b->journalFile, sizeof b->journalFile, journal_.openFile(journalFilePath()));
}

void ControlSegment::terminating()
{
    journal_.record({ KindTerminate });
    ended();
    if (ControlBlock *b = block())
        scenario_.stop(*b);
}

void ControlSegment::ended()
{
    claim_.ended();
}

void ControlSegment::leave()
{
    if (!claim_.opened())
        return;
    // Requests made from now on are the next run's: kept, and journaled
    // after its init.
    clock_.leave();
    // The clock's counts are zeroed by now. Otherwise a resetsSeen_ of 2 kept from this run would
    // differ from a new block's 0 and look like a reset request.
    journal_.leave();
    claim_.leave();
    scenario_.reap();
}

void ControlSegment::reset(int dropped, bool reloaded)
{
    ControlBlock *b = block();
    if (!b)
        return;
    // Taken before the work starts, so a later request is not lost: if 3 is taken and a fourth
    // arrives meanwhile, resetsDone becomes 3 and resetAsked stays true.
    const std::uint32_t resets = clock_.takeReset();
    ScenarioHost::expect(*b);
    {
        // The inner scope releases this lock before applyHostEnvironment takes it again and before
        // the journal is written.
        SegmentLock hold(memory());
        if (hold.isLocked()) {
            std::memset(static_cast<void *>(b->faults), 0, sizeof b->faults);
            b->faultsSet.store(0, std::memory_order_release);
        }
    }
    applyHostEnvironment(true);
    // Subtracting keeps any other waiting requests counted: 5 waiting with 3 dropped leaves 2.
    b->requestsWaiting.fetch_sub(dropped, std::memory_order_relaxed);
    // Emptied first, so that the reset entry survives as part of the new journal.
    journal_.clear();
    ControlJournal::EntryFields fields{ KindReset };
    fields.length = std::uint32_t(dropped);
    journal_.record(fields);
    b->resetFailed.store(reloaded ? 0 : 1, std::memory_order_relaxed);
    // The host's scenario starts again with the rest, before the tool hears
    // that the reset is done.
    scenario_.start(*b, clock_.nowMs());
    // The release store publishes the outcome in resetFailed to whoever reads this count with
    // acquire.
    b->resetsDone.store(resets, std::memory_order_release);
    // The word must change before the wake-up, so that a waiter about to sleep on the old value
    // returns at once.
    b->cyclesDone.fetch_add(1, std::memory_order_release);
    futexWakeAll(b->cyclesDone);
}

// The rest is the units' own.
void ControlSegment::requestQueued(JournalKind kind, const QString &ip, const QString &hostname,
                                   const QString &modelname)
{
    journal_.requestQueued(kind, ip, hostname, modelname);
}

void ControlSegment::requestsTaken(int count) { journal_.requestsTaken(count); }
void ControlSegment::requestRefused() { journal_.requestRefused(); }

void ControlSegment::delivered(const Answer &answer, std::uint64_t cycle)
{
    journal_.delivered(answer, cycle);
}

void ControlSegment::announced(int slot, std::uint64_t cycle, std::size_t length,
                               const PrinterRecord &record)
{
    journal_.announced(slot, cycle, length, record);
}

void ControlSegment::faultApplied(FaultMode mode, FaultRequestKind kind, int slot,
                                  std::uint64_t cycle, std::int64_t dueMs, int step,
                                  const QString &ip, const QString &hostname,
                                  const QString &modelname, const QByteArray *answer)
{
    journal_.faultApplied(mode, kind, slot, cycle, dueMs, step, ip, hostname, modelname, answer);
}

void ControlSegment::faultApplied(FaultMode mode, int slot, std::uint64_t cycle,
                                  const PrinterRecord &record)
{
    journal_.faultApplied(mode, slot, cycle, record);
}

void ControlSegment::answersHeld(int change, std::int64_t earliestDueMs)
{
    journal_.answersHeld(change, earliestDueMs);
}

void ControlSegment::faultCleared(int slot, FaultMode mode, ClearReason reason)
{
    journal_.faultCleared(slot, mode, reason);
}

void ControlSegment::clearFaultsAtReload() { journal_.clearFaultsAtReload(); }

bool ControlSegment::manualClock() const { return clock_.manualClock(); }
// Served requests rise by one per call: with 5 requested and 3 served, two calls return true and a
// third waits.
bool ControlSegment::takeRequest() { return clock_.takeRequest(); }
ClockMode ControlSegment::clockMode() const { return clock_.clockMode(); }
std::int64_t ControlSegment::nowMs() const { return clock_.nowMs(); }

bool ControlSegment::takeVirtualCycle(
    const std::function<std::int64_t(std::int64_t *longest)> &nextDelay)
{
    return clock_.takeVirtualCycle(nextDelay);
}

// Unlike takeRequest, catches up in one step: with 5 requested and 3 served, one cycle answers
// both.
void ControlSegment::loopBegins() { clock_.loopBegins(); }
bool ControlSegment::resetAsked() const { return clock_.resetAsked(); }
std::uint64_t ControlSegment::beginCycle() { return clock_.beginCycle(); }
void ControlSegment::endCycle(std::uint64_t cycle, bool idle) { clock_.endCycle(cycle, idle); }

void ControlSegment::sleep(std::int64_t micros, const std::function<std::int64_t()> &longest)
{
    // For example, a 10 s sleep woken after 4 s, when longest returns 2 s, ends at 6 s.
    clock_.sleep(micros, longest);
}

void ControlSegment::wakeUp() { clock_.wakeUp(); }

std::int64_t ControlSegment::delayMicros(int minimumSeconds, int maximumSeconds)
{
    return clock_.delayMicros(minimumSeconds, maximumSeconds);
}

std::int64_t ControlSegment::longestDelayMicros(int minimumSeconds, int maximumSeconds) const
{
    // Takes the larger limit whichever way round they are: 2 and 5 seconds give 5000000.
    return clock_.longestDelayMicros(minimumSeconds, maximumSeconds);
}

// Applies a pending environment seed first and then a new seed request from the block, so the
// request wins when both are waiting.
std::uint32_t ControlSegment::draw() { return clock_.draw(); }
