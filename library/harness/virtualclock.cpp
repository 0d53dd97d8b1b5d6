// The clock of the update cycles: the time stamps' source, and the update
// thread's wait on the virtual clock, where cycles fall due on a time that
// moves only when the control tool advances it.
#include "cycleclock.h"

#include "controlaccess.h"
#include "scenariohost.h"
#include "virtualtime.h"

#include <algorithm>

ClockMode CycleClock::clockMode() const
{
    const ControlBlock *b = block();
    return b ? ClockMode(b->clock.load(std::memory_order_acquire)) : ClockAuto;
}

std::int64_t CycleClock::nowMs() const
{
    const ControlBlock *b = block();
    if (b && b->clock.load(std::memory_order_acquire) == ClockVirtual)
        return b->virtualMs.load(std::memory_order_acquire);
    return wallMillis();
}

void CycleClock::startVirtualClock(ControlBlock &b)
{
    b.virtualMs.store(virtualStart(), std::memory_order_release);
    b.virtualStarts.fetch_add(1, std::memory_order_acq_rel);
}

void CycleClock::endAdvance(ControlBlock &b, std::uint32_t request, bool failed)
{
    advancesSeen_ = request;
    b.advanceFailed.store(failed ? 1 : 0, std::memory_order_relaxed);
    b.advancesDone.store(request, std::memory_order_release);
    b.cyclesDone.fetch_add(1, std::memory_order_release);
    futexWakeAll(b.cyclesDone);
}

bool CycleClock::takeVirtualCycle(
    const std::function<std::int64_t(std::int64_t *longest)> &nextDelay)
{
    for (;;) {
        ControlBlock *b = block();
        if (!b)
            return false;
        const std::uint32_t seen = b->wake.load(std::memory_order_acquire);
        if (stopping_ || b->clock.load(std::memory_order_acquire) != ClockVirtual
            || resetAsked())
            return false;
        const std::uint32_t starts = b->virtualStarts.load(std::memory_order_acquire);
        if (starts != virtualStartsSeen_) {
            virtualStartsSeen_ = starts;
            dueDrawn_ = false;
            takeSeed(true);
        }
        const std::int64_t now = b->virtualMs.load(std::memory_order_acquire);
        if (!dueDrawn_) {
            // Drawn after the cycle before it, as the automatic clock draws
            // its sleep: the seed gives the same instants.
            std::int64_t longest = 0;
            const std::int64_t delay = nextDelay(&longest);
            longestMs_ = longest / 1000;
            b->virtualDueMs.store(now + std::max<std::int64_t>(delay, 0) / 1000,
                                  std::memory_order_release);
            dueDrawn_ = true;
        }
        // A forced cycle runs at once, at the time as it stands.
        if (b->cycleRequests.load(std::memory_order_acquire) != served_) {
            cycleServed_ = ++served_;
            dueDrawn_ = false;
            return true;
        }
        const std::uint32_t advance = b->advanceRequests.load(std::memory_order_acquire);
        if (advance != advancesSeen_) {
            const std::int64_t target = b->virtualTargetMs.load(std::memory_order_acquire);
            const std::int64_t due = b->virtualDueMs.load(std::memory_order_acquire);
            // A scenario's step before the next cycle, within the advance:
            // the time stops at its instant while the step runs.
            const std::int64_t step = ScenarioHost::nextStepMs(*b);
            if (step <= target && step < due) {
                const std::int64_t at = std::max(step, now);
                b->virtualMs.store(at, std::memory_order_release);
                ScenarioHost::hold(*b, b->cycles.load(std::memory_order_acquire), at, stopping_);
                continue;
            }
            if (due <= target) {
                // Delays of 0 and 0: every cycle falls due at this instant,
                // and time would never reach the target.
                if (longestMs_ <= 0) {
                    endAdvance(*b, advance, true);
                    continue;
                }
                b->virtualMs.store(std::max(due, now), std::memory_order_release);
                cycleServed_ = served_;
                dueDrawn_ = false;
                return true;
            }
            if (target > now)
                b->virtualMs.store(target, std::memory_order_release);
            endAdvance(*b, advance, false);
            continue;
        }
        futexWait(b->wake, seen, -1);
    }
}
