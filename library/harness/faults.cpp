#include "faults.h"

#include "controlaccess.h"
#include "controlsegment.h"
#include "printertable.h"
#include "sharedsegment.h"

#include <QtCore/QVector>

#include <algorithm>
#include <cstring>

static_assert(FaultSlots == PrinterSlots, "one fault per printer slot");

namespace {

// Whether a fault of kind applies to an answer of answerKind.
bool takes(std::uint8_t kind, JournalKind answerKind)
{
    return kind == FaultAnyRequest
           || (kind == FaultInformationOnly && answerKind == KindInformation)
           || (kind == FaultLogFileOnly && answerKind == KindLogFile);
}

} // namespace

FaultInjector::FaultInjector(ControlSegment &control)
    : control_(control), cycle_(0), active_(false)
{
}

FaultInjector::~FaultInjector() = default;

void FaultInjector::beginCycle(std::uint64_t cycle)
{
    cycle_ = cycle;
    active_ = false;
    ControlSegment &control = control_;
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
        // Without the lock active_ stays false: this cycle applies no faults, and the cleared
        // marks stay for a later one.
        if (!lock.isLocked())
            return;
        for (int slot = 0; slot < FaultSlots; ++slot) {
            SlotFault &fault = block->faults[slot];
            if (fault.clearedReason == ClearNone)
                continue;
            cleared.append({ slot, FaultMode(fault.clearedMode), ClearReason(fault.clearedReason) });
            fault.clearedReason = fault.clearedMode = 0;
            if (!faultPending(fault))
                block->faultsSet.fetch_sub(1, std::memory_order_acq_rel);
        }
        std::memcpy(faults_.get(), block->faults, sizeof block->faults);
        active_ = true;
    }
    for (const Cleared &entry : cleared)
        control.faultCleared(entry.slot, entry.mode, entry.reason);
}

bool FaultInjector::use(int slot, FaultMode mode, JournalKind answerKind, SlotFault *used,
                        QByteArray *bytes)
{
    ControlSegment &control = control_;
    ControlBlock *block = control.block();
    SegmentLock lock(control.memory());
    if (!lock.isLocked())
        return false;
    SlotFault &fault = block->faults[slot];
    faults_[slot] = fault;
    if (fault.mode != mode || !takes(fault.kind, answerKind))
        return false;
    if (fault.probability < ProbabilityScale
        && (std::uint64_t(control.draw()) * ProbabilityScale >> 32) >= fault.probability)
        return false;
    *used = fault;
    if (bytes && fault.steps > 0 && fault.mode == FaultAnswer) {
        // Copied within the hold: the tool moves the bytes when it stores
        // another sequence.
        const FaultStep &step = block->steps[slot][fault.position % FaultSteps];
        if (step.answerLength <= AnswerMaxBytes && step.answerOffset <= AnswerPoolBytes
            && step.answerLength <= AnswerPoolBytes - step.answerOffset)
            *bytes = QByteArray(block->answers + step.answerOffset, int(step.answerLength));
    }
    // Used up: gone, a clear still to journal kept.
    const auto end = [&] {
        const std::uint8_t reason = fault.clearedReason;
        const std::uint8_t mode = fault.clearedMode;
        fault = SlotFault{};
        fault.clearedReason = reason;
        fault.clearedMode = mode;
        if (!faultPending(fault))
            block->faultsSet.fetch_sub(1, std::memory_order_acq_rel);
    };
    if (fault.steps > 0) {
        // A sequence moves to its next step once this one has taken its
        // answers; after the last it starts again, or ends. (Counts that
        // no tool writes stay inside the slot's steps.)
        const FaultStep *steps = block->steps[slot];
        const int count = std::min<int>(fault.steps, FaultSteps);
        const int position = fault.position % FaultSteps;
        if (++fault.stepUses >= steps[position].times) {
            const int next = position + 1 < count ? position + 1 : fault.loop ? 0 : -1;
            if (next < 0) {
                end();
            } else {
                fault.position = std::uint8_t(next);
                takeStep(fault, steps[next]);
            }
        }
    } else if (fault.timesLeft > 0 && --fault.timesLeft == 0) {
        end();
    }
    faults_[slot] = fault;
    return true;
}

bool FaultInjector::repeats(int slot, const PrinterRecord &record)
{
    SlotFault used{};
    if (!active_ || faults_[slot].mode != FaultRepeat || !use(slot, FaultRepeat, KindAnnouncement, &used))
        return false;
    control_.faultApplied(FaultRepeat, slot, cycle_, record);
    return true;
}

bool FaultInjector::apply(Answer &answer)
{
    if (!active_ || answer.slot < 0)
        return true;
    const SlotFault &fault = faults_[answer.slot];
    const FaultMode mode = FaultMode(fault.mode);
    if (mode == FaultNone || mode == FaultRepeat || !takes(fault.kind, answer.kind))
        return true;
    SlotFault used{};
    QByteArray bytes;
    if (!use(answer.slot, mode, answer.kind, &used, &bytes))
        return true;
    const std::int64_t dueMs =
        mode == FaultLate && used.lateMillis > 0 ? control_.nowMs() + used.lateMillis : 0;
    ControlSegment &control = control_;
    control.faultApplied(mode, FaultRequestKind(used.kind), answer.slot, cycle_, dueMs,
                         used.steps > 0 ? used.position + 1 : 0, answer.ip, answer.hostname,
                         answer.modelname, mode == FaultAnswer ? &bytes : nullptr);
    switch (mode) {
    case FaultDrop:
        return false;
    case FaultLate:
        held_.append({ cycle_ + used.lateCycles, dueMs, answer });
        heldChanged(1);
        return false;
    case FaultMalformed:
        // The cut copy ends in a NUL of its own, and its length counts
        // exactly the bytes that remain.
        answer.document.truncate(answer.document.size() / 2);
        return true;
    case FaultAnswer:
        // The step's bytes exactly; the QByteArray ends them in a NUL of
        // its own, which the length does not count.
        answer.document = bytes;
        return true;
    default:
        return true;
    }
}

QList<Answer> FaultInjector::takeDue()
{
    QList<Answer> due;
    const std::int64_t now = held_.isEmpty() ? 0 : control_.nowMs();
    for (auto it = held_.begin(); it != held_.end();) {
        if (it->dueMs > 0 ? it->dueMs <= now : it->due <= cycle_) {
            due.append(it->answer);
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    if (!due.isEmpty())
        heldChanged(-due.size());
    return due;
}

void FaultInjector::dropHeld()
{
    const int dropped = held_.size();
    held_.clear();
    if (dropped > 0)
        heldChanged(-dropped);
}

// Call after held_ has changed, as the earliest time comes from what remains: dueMs values of 0,
// 5000 and 3000 give 3000.
void FaultInjector::heldChanged(int change)
{
    std::int64_t earliest = 0;
    for (const Held &held : held_) {
        if (held.dueMs > 0 && (earliest == 0 || held.dueMs < earliest))
            earliest = held.dueMs;
    }
    control_.answersHeld(change, earliest);
}
