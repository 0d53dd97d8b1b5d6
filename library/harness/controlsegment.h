// The library's side of the control segment, where its three units meet:
// the claim and owner record (segmentclaim.h), the journal and counters
// (controljournal.h) and the update thread's clock, delays and random
// numbers (cycleclock.h). It creates the segment at initialisation,
// journals requests, deliveries and its own life, and gives the update
// thread its wake-up. Internal to the library.
//
// Without a segment (before initialisation, or when it could not be
// created) every recording call does nothing and the thread sleeps on a word
// of its own, so the library behaves as it always did.
//
// Lock order, for the harness's locks (docs/architecture.md has the whole
// library's): the service's updaterMutex, then the journal's pendingMutex_,
// then its journalMutex_ (a request is journaled in the hold that queues
// it); journalMutex_ is a leaf. The control block's semaphore (the claim's
// SegmentLock) is never held with either: a fault cleared, a reload or a
// reset edits the segment under it and journals after it. The clock takes
// no lock. No callback runs under any of them.
#ifndef FAUXPRINT_CONTROLSEGMENT_H
#define FAUXPRINT_CONTROLSEGMENT_H

#include "controljournal.h"
#include "controllayout.h"
#include "cycleclock.h"
#include "cycleobserver.h"
#include "scenariohost.h"
#include "segmentclaim.h"
#include "updatecontrol.h"

#include <QtCore/QByteArray>
#include <QtCore/QSharedMemory>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct PrinterRecord;

// The harness's side of the service's two interfaces: it observes the cycle
// (journal, counters) and controls the update loop (clock, delays, seed).
class ControlSegment : public CycleObserver, public UpdateControl
{
public:
    // The one instance; created on first use, destroyed at process exit.
    // The library reaches it once, at load, and passes it on; a process
    // has one segment, so the tests and benchmarks share it too.
    static ControlSegment &instance();

    // At OrvDiscoveryInit. The first success creates the segment, or takes
    // over one left behind and starts it afresh, and journals "init"; a
    // later call journals "reload". Reads FAUXPRINT_SEED either way, and
    // applies the clock, the delays and the journal file that the host's
    // environment gives (see hostenvironment.h).
    // restart: OrvDiscoveryInit after OrvDiscoveryTerminate, which starts
    // the host again and journals "init" with the requests it dropped.
    // False, having said why on the console, when the segment or its
    // semaphore is not the user's own (see foreignObjects in
    // sharedsegment.h): Init fails then. A later call tries again.
    bool initialised(bool restart = false, int dropped = 0) override;
    // At every OrvDiscoveryInit that starts the host (the first, and one
    // after OrvDiscoveryTerminate), before the printers go into the table:
    // makes this process the owner of the segment, taking over one that a
    // simulator which ended left behind (started afresh, with a new run
    // number), or keeps it when it is this process's already. False, having
    // said why on the console, when another simulator that still runs owns
    // it (in this TMPDIR, or in another whose key meets this one's): its
    // segments are left untouched and Init fails.
    bool claim() override;
    // At OrvDiscoveryTerminate: journals "terminate" and marks the host
    // ended, which ends every wait of the control tool.
    void terminating() override;
    // At load: the clock and delays of the host's environment, for the
    // sleeps before the first OrvDiscoveryInit.
    void readHostTiming() override;
    // The host is going away (exit or unload): marks it ended and wakes
    // every waiter. Terminating does the same.
    void ended() override;
    // At OrvDiscoveryTerminate, once the update thread has ended, with no
    // request being journaled (the caller holds the queues' lock): detaches
    // from the segment, which goes once no process holds it. The next
    // claim meets the segment of the TMPDIR in force then, afresh; the
    // requests made meanwhile are journaled after that run's init.
    void leave() override;

    ControlBlock *block() const { return claim_.block(); }
    // The segment's lock guards the fault table.
    QSharedMemory &memory() { return claim_.memory(); }

    // Journal. Every call fills the time and the sequence number.
    void requestQueued(JournalKind kind, const QString &ip, const QString &hostname,
                       const QString &modelname) override;
    void requestsTaken(int count) override;
    void requestRefused() override;
    // A delivered answer, a missed request's nearest printer with it.
    void delivered(const Answer &answer, std::uint64_t cycle) override;
    void announced(int slot, std::uint64_t cycle, std::size_t length,
                   const PrinterRecord &record) override;
    // dueMs: a timed late fault's due time (ms since the epoch), else 0;
    // step: the step of an answer sequence applied, from 1 (0: none);
    // answer: an answer step's bytes, whose length and digest are journaled.
    void faultApplied(FaultMode mode, FaultRequestKind kind, int slot, std::uint64_t cycle,
                      std::int64_t dueMs, int step, const QString &ip,
                      const QString &hostname, const QString &modelname,
                      const QByteArray *answer = nullptr);
    void faultApplied(FaultMode mode, int slot, std::uint64_t cycle, const PrinterRecord &record);
    // The answers held back by late faults: their count changed by change,
    // and the earliest due time of those held for a time (0: none).
    void answersHeld(int change, std::int64_t earliestDueMs);
    // A slot's fault went with its printer.
    void faultCleared(int slot, FaultMode mode, ClearReason reason);
    // The printers were loaded again: every fault goes, each journaled
    // (faults cleared with their printers before keep their own reason).
    void clearFaultsAtReload();

    // The update thread's loop. On the automatic clock, loopBegins takes
    // every cycle request made so far for the cycle about to start; sleep
    // then returns early for a request made after that, so a forced cycle
    // asked for while a cycle ran starts another one at once. On the manual
    // clock, takeRequest waits for one request and takes it alone: one cycle
    // per request. It returns false, having taken nothing, when the thread
    // is stopping or the clock turned automatic.
    bool manualClock() const override;
    bool takeRequest() override;
    // The clock as the segment holds it; automatic without a segment.
    ClockMode clockMode() const override;
    // The time every time stamp of the host takes (ms since the epoch): the
    // virtual clock's on that clock, else the wall time.
    std::int64_t nowMs() const override;
    // The update thread's wait on the virtual clock (virtualclock.cpp).
    // First, when no instant is drawn for the next cycle since the last
    // cycle or since the clock was chosen, draws one: now plus what
    // nextDelay returns (µs; *longest: the longest delay as it stands).
    // Then waits for a cycle request (run at the time as it stands, true),
    // or for an advance: it returns true, with the time moved to the next
    // cycle's instant, while that lies within the advance, and once none
    // does, moves the time to the advance's end and tells the tool. False,
    // having taken nothing, when the thread is stopping, a reset is asked or
    // the clock is no longer virtual.
    bool takeVirtualCycle(const std::function<std::int64_t(std::int64_t *longest)> &nextDelay) override;
    void loopBegins() override;
    // Whether the control tool asked for a reset that the update thread has
    // not made yet; takeRequest and sleep return early for one.
    bool resetAsked() const override;
    // The control segment's part of a reset, on the update thread once the
    // printers are reloaded (or failed to) and dropped requests are
    // counted: faults cleared, the journal emptied and told of the reset,
    // the clock and delays back to the host's environment; then the tool is
    // told it is done.
    void reset(int dropped, bool reloaded) override;
    std::uint64_t beginCycle() override;
    // idle: the cycle had nothing to announce and left no request queued
    // and no answer held.
    void endCycle(std::uint64_t cycle, bool idle) override;
    // longest, when given, is asked after every wake-up for the longest
    // delay as it stands then: the sleep ends no later than that from the
    // wake-up, so that shorter delays take hold at once.
    void sleep(std::int64_t micros, const std::function<std::int64_t()> &longest = {}) override;
    // Ends the sleep in progress (termination, unload).
    void wakeUp() override;

    // The wait before the next cycle, from the header's seconds, or from the
    // sub-second delays while the header holds the seconds written with them
    // (before the segment exists: from FAUXPRINT_DELAYS).
    std::int64_t delayMicros(int minimumSeconds, int maximumSeconds) override;
    // The longest of those waits.
    std::int64_t longestDelayMicros(int minimumSeconds, int maximumSeconds) const override;
    // A random number from the process's rand(), or from the seeded
    // generator once FAUXPRINT_SEED or a seed request has set one. Update
    // thread only.
    std::uint32_t draw();

    // What the cycle reports to, and asks: this segment, and a fault
    // injector reading its fault table.
    CycleObserver &observer() override { return *this; }
    bool wantsNearest() const override { return block() != nullptr; }
    std::unique_ptr<FaultPolicy> newFaultPolicy() override;

    ~ControlSegment() override;
    ControlSegment(const ControlSegment &) = delete;
    ControlSegment &operator=(const ControlSegment &) = delete;

private:
    ControlSegment();
    // The host's clock, delays and journal file into the segment. With
    // restore, what the environment leaves unset goes back to the defaults
    // (automatic clock, the header's whole seconds).
    void applyHostEnvironment(bool restore = false);
    // FAUXPRINT_SCENARIO played from now on (scenariohost.h).
    void startScenario();

    // Declared in this order: the journal times its entries by the clock,
    // and both read the claim's segment.
    SegmentClaim claim_;
    CycleClock clock_;
    ControlJournal journal_;
    ScenarioHost scenario_;
};

#endif // FAUXPRINT_CONTROLSEGMENT_H
