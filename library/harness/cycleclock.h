// The update thread's pace: the clock (automatic, manual or virtual), the
// futex sleeps and wake-ups, the delays, the seeded random numbers and the
// cycles' counters in the control segment. Internal to the library.
//
// Lock: none. Its state is the update thread's (the waits, the draws, the
// requests served) or atomic (the stop flag, the host's clock and delays);
// what it shares with the tool are the segment's atomic words, and the
// delays the tool writes under the segment's lock are read lock-free,
// versioned (see controlaccess.h).
#ifndef FAUXPRINT_CYCLECLOCK_H
#define FAUXPRINT_CYCLECLOCK_H

#include "controllayout.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

class SegmentClaim;

class CycleClock
{
public:
    explicit CycleClock(const SegmentClaim &claim);

    // The clock and delays of the host's environment (hostenvironment.h),
    // kept for the sleeps before the segment exists and for a fresh claim.
    void readHostTiming();
    ClockMode hostClock() const { return ClockMode(hostClock_.load()); }
    // FAUXPRINT_SEED, read at every Init: taken at the next draw.
    void readSeed();
    // The virtual clock starts again at FAUXPRINT_EPOCH or the wall time,
    // and the next cycle's instant is drawn anew.
    static void startVirtualClock(ControlBlock &b);

    // The clock as the segment holds it; automatic without a segment.
    ClockMode clockMode() const;
    bool manualClock() const;
    // The time every time stamp of the host takes (ms since the epoch): the
    // virtual clock's on that clock, else the wall time.
    std::int64_t nowMs() const;

    // The waits: see UpdateControl (updatecontrol.h).
    bool takeRequest();
    bool takeVirtualCycle(const std::function<std::int64_t(std::int64_t *longest)> &nextDelay);
    void loopBegins();
    void sleep(std::int64_t micros, const std::function<std::int64_t()> &longest);
    void wakeUp();
    // Ends the update thread's wait without asking for a cycle.
    void poke();
    // A segment now exists: a sleep begun before it moves onto its word.
    void segmentMade();
    // A restart after Terminate: the waits may go on.
    void restart() { stopping_ = false; }
    // A reset: whether one is asked; takeReset marks it made.
    bool resetAsked() const;
    std::uint32_t takeReset();

    // The cycle's counters: beginCycle returns its number (0 without a
    // segment); endCycle tells the waiters of the tool.
    std::uint64_t beginCycle();
    void endCycle(std::uint64_t cycle, bool idle);

    std::int64_t delayMicros(int minimumSeconds, int maximumSeconds);
    std::int64_t longestDelayMicros(int minimumSeconds, int maximumSeconds) const;
    // A random number from the process's rand(), or from the seeded
    // generator once FAUXPRINT_SEED or a seed request has set one. Update
    // thread only.
    std::uint32_t draw();

    // The segment was left: the next run's counts start from zero, and a
    // seed of this run does not outlive it.
    void leave();

    CycleClock(const CycleClock &) = delete;
    CycleClock &operator=(const CycleClock &) = delete;

private:
    ControlBlock *block() const;
    // Ends the advance the tool asked for, its time reached (or not, when
    // failed), and wakes the tool.
    void endAdvance(ControlBlock &b, std::uint32_t request, bool failed);
    // The sub-second limits in milliseconds that hold for the header's
    // seconds; false when the seconds alone hold.
    bool delayLimits(int minimumSeconds, int maximumSeconds, std::int64_t *minimum,
                     std::int64_t *maximum) const;
    // Takes a seed that FAUXPRINT_SEED or the tool gave since the last draw;
    // with again, the generator starts afresh from the last seed given (a
    // virtual clock that starts draws the same sequence every run, however
    // many draws came before it).
    void takeSeed(bool again);

    const SegmentClaim &claim_;
    std::atomic<std::uint32_t> localWake_;
    std::atomic<bool> stopping_;
    // The clock and delays of the host's environment.
    std::atomic<std::uint32_t> hostClock_;   // ClockMode
    std::atomic<bool> hostDelaysSet_;
    std::atomic<std::int64_t> hostMinMillis_;
    std::atomic<std::int64_t> hostMaxMillis_;
    // Update thread only: the last cycle request taken, and the one that the
    // cycle in progress answers to.
    std::uint32_t served_;
    std::uint32_t cycleServed_;
    std::uint32_t resetsSeen_;
    // Update thread only, on the virtual clock: the clock's start and the
    // advance last seen, whether the next cycle's instant is drawn, and the
    // longest delay it was drawn under (ms).
    std::uint32_t virtualStartsSeen_;
    std::uint32_t advancesSeen_;
    bool dueDrawn_;
    std::int64_t longestMs_;
    std::chrono::steady_clock::time_point cycleStart_;
    // The seeded generator's state; used once seeded_ is set.
    std::uint64_t generator_;
    std::uint64_t seed_;
    bool seeded_;
    std::uint32_t seedRequestsSeen_;
    std::atomic<bool> environmentSeedSet_;
    std::atomic<std::uint64_t> environmentSeed_;
};

#endif // FAUXPRINT_CYCLECLOCK_H
