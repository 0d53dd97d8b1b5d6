// How the update thread and a player of timeline steps (fauxprint-ctl play)
// take turns on the control segment.
//
// A player registers its process in `playerPid` and `playerStartTime`
// under the segment's lock, and publishes the instant of its next time step
// (`playerDueMs`, on the host's clock: virtual or wall) and the cycle that
// its next cycle step precedes (`playerDueCycle`). Before each cycle, and on
// the virtual clock before it moves the time past the player's next
// instant, the update thread holds while a step is due: it stores where it
// stands (`heldMs`; `heldCycle`, the cycle about to run, or the last one run
// when it holds between cycles), adds one to `holdsAsked`, wakes the player
// on `playerWord` and sleeps on `holdsDone` until the player, having run
// every step due by then and published its next ones, stores there the
// holds it served. A player that has ended or died is not waited for.
//
// A scenario of the host's own (FAUXPRINT_SCENARIO) starts with every
// Init, reload and reset: the host sets `scenarioStarting` as soon as it
// has the segment (so that status says the simulator is still starting),
// stores the start's instant and last cycle, adds one to `scenarioStarts`,
// wakes the player and waits for it to store that count in
// `scenarioStartsPlayed`, the steps of the first instant run; then it
// clears `scenarioStarting`, whether the player made it or not.
#ifndef FAUXPRINT_SCENARIOGATE_H
#define FAUXPRINT_SCENARIOGATE_H

#include "controlaccess.h"
#include "controllayout.h"

#include <atomic>
#include <cstdint>
#include <limits>

constexpr std::int64_t NoDueMs = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t NoDueCycle = std::numeric_limits<std::uint64_t>::max();

// Whether the player that block names still runs (the same process, not a
// zombie).
inline bool playerAlive(const ControlBlock &block)
{
    const std::int32_t pid = block.playerPid.load(std::memory_order_acquire);
    if (pid <= 0)
        return false;
    char state = 0;
    const std::uint64_t started = processStartTime(pid, &state);
    return started != 0 && started == block.playerStartTime.load(std::memory_order_acquire)
        && state != 'Z' && state != 'X';
}

// Whether the player has a step due at cycle (about to run, or the last one
// run) and instant now.
inline bool playerStepDue(const ControlBlock &block, std::uint64_t cycle, std::int64_t now)
{
    return block.playerDueCycle.load(std::memory_order_acquire) <= cycle
        || block.playerDueMs.load(std::memory_order_acquire) <= now;
}

inline void wakeWord(std::atomic<std::uint32_t> &word)
{
    word.fetch_add(1, std::memory_order_acq_rel);
    futexWakeAll(word);
}

#endif // FAUXPRINT_SCENARIOGATE_H
