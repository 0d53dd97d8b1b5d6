#include "segmentclaim.h"

#include "controlaccess.h"
#include "controlowner.h"
#include "cycleclock.h"
#include "hostenvironment.h"
#include "sharedsegment.h"

#include <QtCore/QString>

#include <cstring>

#include <unistd.h>

SegmentClaim::SegmentClaim()
    : memory_(QString::fromLatin1(ControlMemoryKey)), block_(nullptr), opened_(false),
      fresh_(false)
{
}

SegmentClaim::~SegmentClaim()
{
    block_ = nullptr;
    if (memory_.isAttached())
        memory_.detach();
}

bool SegmentClaim::claim(ClockMode clock)
{
    if (opened_ && !block())
        return true;   // works without a segment
    QString refusal;
    // A first claim, or one after leave(): the TMPDIR of this moment.
    if (!opened_)
        followTempDir(memory_);
    bool created = false;
    if (!opened_ && !attachOrCreate(memory_, int(sizeof(ControlBlock)), &refusal, &created)) {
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
            // Started afresh, whatever an earlier process left in it: zero
            // (a segment made just now is zero: touching its 6 MB would cost
            // every Init a few milliseconds), then the header and the owner,
            // magic last. The table is recorded once it is loaded.
            if (!created)
                std::memset(static_cast<void *>(b), 0, sizeof(ControlBlock));
            b->version = ControlVersion;
            b->size = sizeof(ControlBlock);
            recordOwner(*b, true);
            b->tableShmId = -1;
            b->tableKey = -1;
            b->run.store(newRun(), std::memory_order_relaxed);
            b->clock = clock;
            if (b->clock == ClockVirtual)
                CycleClock::startVirtualClock(*b);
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

bool SegmentClaim::takeFresh()
{
    const bool fresh = fresh_;
    fresh_ = false;
    return fresh;
}

void SegmentClaim::updateOwner()
{
    if (ControlBlock *b = block())
        recordOwner(*b, false);
}

void SegmentClaim::ended()
{
    ControlBlock *b = block();
    if (!b)
        return;
    b->state.store(HostEnded, std::memory_order_seq_cst);
    b->journalTick.fetch_add(1, std::memory_order_seq_cst);
    futexWakeAll(b->journalTick);
    futexWakeAll(b->cyclesDone);
}

void SegmentClaim::leave()
{
    if (!opened_)
        return;
    block_.store(nullptr, std::memory_order_release);
    opened_ = false;
    fresh_ = false;
    leaveSegment(memory_);
}
