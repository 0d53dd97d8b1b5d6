// The host's side of a scenario: the update thread holds for a player's
// steps (scenariogate.h), and FAUXPRINT_SCENARIO starts a player of the
// host's own, `fauxprint-ctl play --host-start FILE`, that plays the file
// from the first instant of every run, reload and reset. Internal to the
// library.
//
// Lock: the gate's words are atomic; `mutex_` guards the player of the
// host's own (Init and a reset on the update thread may start it at once).
// The library takes no other lock while it holds it.
#ifndef FAUXPRINT_SCENARIOHOST_H
#define FAUXPRINT_SCENARIOHOST_H

#include "controllayout.h"

#include <atomic>
#include <mutex>
#include <cstdint>
#include <sys/types.h>

class ScenarioHost
{
public:
    ScenarioHost() = default;

    // Before cycle (about to run, or the last one run between cycles) at the
    // instant now: while the live player has a step due, wakes it and waits
    // until it has run its steps. Returns at once without a player, and
    // when stopping is set.
    static void hold(ControlBlock &block, std::uint64_t cycle, std::int64_t now,
                     const std::atomic<bool> &stopping);
    // The instant of the player's next time step; NoDueMs without one. A
    // player that has gone is let go by the hold at that instant.
    static std::int64_t nextStepMs(const ControlBlock &block);

    // As soon as the host holds the segment: opens the gate, and with
    // FAUXPRINT_SCENARIO marks the simulator starting, not ready for the
    // tool until start() has run.
    static void expect(ControlBlock &block);
    // FAUXPRINT_SCENARIO: starts its player (again) at instant now and
    // waits, at most 10 s, until the steps of that instant have run. Says on
    // the console why when the player cannot start or ends first. Nothing
    // without the variable.
    void start(ControlBlock &block, std::int64_t now);
    // Collects a player of the host's own that has ended.
    void reap();
    // The host has ended (Terminate): its player, told at once, ends too;
    // waits for that a moment, so that the next Init starts a new one.
    void stop(ControlBlock &block);

    ScenarioHost(const ScenarioHost &) = delete;
    ScenarioHost &operator=(const ScenarioHost &) = delete;

private:
    bool spawn(const char *file);
    void reapLocked();

    std::mutex mutex_;
    pid_t child_ = 0;
};

#endif // FAUXPRINT_SCENARIOHOST_H
