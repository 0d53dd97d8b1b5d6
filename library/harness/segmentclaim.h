// The library's hold on the control segment: created or taken over at the
// first OrvDiscoveryInit, its owner record written, left at
// OrvDiscoveryTerminate. Internal to the library.
//
// Lock: the control block's semaphore (SegmentLock on memory()), a
// system-wide lock that the tool and the window take too. It covers memory
// copies and flag edits only; the library never holds it with another lock
// of the harness (see controlsegment.h for the order).
#ifndef FAUXPRINT_SEGMENTCLAIM_H
#define FAUXPRINT_SEGMENTCLAIM_H

#include "controllayout.h"

#include <QtCore/QSharedMemory>

#include <atomic>

class SegmentClaim
{
public:
    SegmentClaim();
    // Detaches; the segment goes once no process holds it.
    ~SegmentClaim();

    // Makes this process the owner of the segment, taking over one that a
    // simulator which ended left behind (started afresh, with a new run
    // number and clock), or keeps it when it is this process's already.
    // False, having said why on the console, when another simulator that
    // still runs owns it: its segment is left untouched.
    bool claim(ClockMode clock);
    // Whether the claim has been made (a segment or none, as it came).
    bool opened() const { return opened_; }
    // Whether the last claim started the segment afresh, which has not
    // been told yet; cleared by the call.
    bool takeFresh();
    // The owner record brought up to date (at every Init).
    void updateOwner();
    // Marks the host ended and wakes every waiter of the tool.
    void ended();
    // Detaches: the next claim meets the segment of the TMPDIR in force then.
    void leave();

    ControlBlock *block() const { return block_.load(std::memory_order_acquire); }
    // The segment's lock guards the fault table and the delays.
    QSharedMemory &memory() { return memory_; }

    SegmentClaim(const SegmentClaim &) = delete;
    SegmentClaim &operator=(const SegmentClaim &) = delete;

private:
    QSharedMemory memory_;
    std::atomic<ControlBlock *> block_;
    bool opened_;
    // Claimed afresh; not told yet.
    bool fresh_;
};

#endif // FAUXPRINT_SEGMENTCLAIM_H
