/*
 * Applies the faults set per printer slot in the control segment. beginCycle() must open each
 * cycle: it sets the cycle number and copies the shared faults into faults_. repeats() and apply()
 * look at that copy first, so the segment's lock is taken only for a slot that seems to have a
 * fault, and use() then decides under the lock. Late answers wait in held_ until takeDue() finds
 * their cycle reached.
 */
#include "faults.h"

#include "controlaccess.h"
#include "controlsegment.h"
#include "printertable.h"
#include "sharedsegment.h"

#include <QtCore/QVector>

#include <cstring>

static_assert(FaultSlots == PrinterSlots, "one fault per printer slot");

FaultInjector::FaultInjector() : cycle_(0), active_(false) {}

FaultInjector::~FaultInjector() = default;

void FaultInjector::beginCycle(std::uint64_t cycle)
{
    // Set before the early returns, because takeDue() needs the cycle even when no fault is set.
    // While active_ is false, faults_ may be null or stale and is not read.
    cycle_ = cycle;
    active_ = false;
    ControlSegment &control = ControlSegment::instance();
    ControlBlock *block = control.block();
    if (!block || block->faultsSet.load(std::memory_order_acquire) == 0)
        return;
    if (!faults_)
        faults_.reset(new SlotFault[FaultSlots]);
    // Faults cleared with their printers since the last cycle: their marks
    // removed under the lock, journaled after it.
    struct Cleared
    {
        int slot;
        FaultMode mode;
        ClearReason reason;
    };
    QVector<Cleared> cleared;
    {
        SegmentLock lock(control.memory());
        // Without the lock this cycle runs without faults, and the marks stay for a later one.
        if (!lock.isLocked())
            return;
        for (int slot = 0; slot < FaultSlots; ++slot) {
            SlotFault &fault = block->faults[slot];
            if (fault.reserved[0] == ClearNone)
                continue;
            cleared.append({ slot, FaultMode(fault.reserved[1]), ClearReason(fault.reserved[0]) });
            fault.reserved[0] = fault.reserved[1] = 0;
            // A slot may have been given a new fault since the clear; it then still counts.
            if (!faultPending(fault))
                block->faultsSet.fetch_sub(1, std::memory_order_acq_rel);
        }
        std::memcpy(faults_.get(), block->faults, sizeof block->faults);
        active_ = true;
    }
    // Journaling can write to a file, so it waits until the segment is unlocked.
    for (const Cleared &entry : cleared)
        control.faultCleared(entry.slot, entry.mode, entry.reason);
}

bool FaultInjector::use(int slot, FaultMode mode, std::uint32_t *lateCycles)
{
    ControlSegment &control = ControlSegment::instance();
    ControlBlock *block = control.block();
    SegmentLock lock(control.memory());
    if (!lock.isLocked())
        return false;
    SlotFault &fault = block->faults[slot];
    // The fault may have changed since beginCycle(). The copy is refreshed even when the use is
    // refused, so later checks in this cycle see the present one.
    faults_[slot] = fault;
    if (fault.mode != mode)
        return false;
    // Scales a 32-bit draw to 0 up to ProbabilityScale - 1. A draw of 2^31 gives half the scale,
    // which refuses a probability of exactly half and passes anything above. At full probability
    // nothing is drawn.
    if (fault.probability < ProbabilityScale
        && (std::uint64_t(control.draw()) * ProbabilityScale >> 32) >= fault.probability)
        return false;
    *lateCycles = fault.lateCycles;
    // Zero means no limit. A fault with 1 left applies this once and is then wiped, except for the
    // clear marks that beginCycle() has yet to journal.
    if (fault.timesLeft > 0 && --fault.timesLeft == 0) {
        const std::uint8_t reason = fault.reserved[0];
        const std::uint8_t mode = fault.reserved[1];
        fault = SlotFault{};
        fault.reserved[0] = reason;
        fault.reserved[1] = mode;
        if (!faultPending(fault))
            block->faultsSet.fetch_sub(1, std::memory_order_acq_rel);
    }
    faults_[slot] = fault;
    return true;
}

bool FaultInjector::repeats(int slot, const PrinterRecord &record)
{
    std::uint32_t lateCycles = 0;
    if (!active_ || faults_[slot].mode != FaultRepeat || !use(slot, FaultRepeat, &lateCycles))
        return false;
    ControlSegment::instance().faultApplied(FaultRepeat, slot, cycle_, record);
    return true;
}

bool FaultInjector::apply(Answer &answer)
{
    if (!active_ || answer.slot < 0)
        return true;
    const FaultMode mode = FaultMode(faults_[answer.slot].mode);
    std::uint32_t lateCycles = 0;
    // FaultRepeat concerns announcements and is left to repeats(), so that an answer does not use
    // it up.
    if (mode == FaultNone || mode == FaultRepeat || !use(answer.slot, mode, &lateCycles))
        return true;
    ControlSegment &control = ControlSegment::instance();
    control.faultApplied(mode, answer.slot, cycle_, answer.ip, answer.hostname,
                         answer.modelname);
    switch (mode) {
    case FaultDrop:
        return false;
    case FaultLate:
        // Held in cycle 10 with lateCycles 3, the answer is due in cycle 13.
        held_.append({ cycle_ + lateCycles, answer });
        control.answerHeld(1);
        return false;
    case FaultMalformed:
        // The cut copy ends in a NUL of its own, and its length counts
        // exactly the bytes that remain.
        answer.document.truncate(answer.document.size() / 2);
        return true;
    default:
        return true;
    }
}

QList<Answer> FaultInjector::takeDue()
{
    QList<Answer> due;
    for (auto it = held_.begin(); it != held_.end();) {
        // Not an exact match, so an answer whose cycle was missed still goes out. Answers due
        // together keep the order in which they were held.
        if (it->due <= cycle_) {
            due.append(it->answer);
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    if (!due.isEmpty())
        ControlSegment::instance().answerHeld(-due.size());
    return due;
}
