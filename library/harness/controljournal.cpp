// The journal's events: what each call of the observer journals and counts,
// and the requests kept before the segment exists. The writing itself is
// in journalwriter.cpp.
#include "controljournal.h"

#include "controlaccess.h"
#include "cycleobserver.h"
#include "segmentclaim.h"
#include "sharedsegment.h"

#include <QtCore/QCryptographicHash>

#include <vector>

ControlJournal::ControlJournal(SegmentClaim &claim, const CycleClock &clock)
    : claim_(claim), clock_(clock), filing_(false), pendingDone_(false), journalFd_(-1),
      journalLossSaid_(false)
{
}

ControlJournal::~ControlJournal()
{
    if (journalFd_ >= 0)
        ::close(journalFd_);
}

ControlBlock *ControlJournal::block() const
{
    return claim_.block();
}

void ControlJournal::leave()
{
    pendingDone_.store(false, std::memory_order_release);
}

void ControlJournal::count(std::atomic<std::uint64_t> ControlBlock::*counter)
{
    if (ControlBlock *b = block())
        (b->*counter).fetch_add(1, std::memory_order_relaxed);
}

void ControlJournal::journalPending()
{
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (ControlBlock *b = block()) {
        for (const PendingRequest &request : pending_) {
            b->requestsWaiting.fetch_add(1, std::memory_order_relaxed);
            const QString *const texts[] = { &request.ip, &request.hostname, &request.modelname };
            record({ request.kind }, texts);
        }
    }
    pending_.clear();
    pending_.shrink_to_fit();
    pendingDone_.store(true, std::memory_order_release);
}

void ControlJournal::requestQueued(JournalKind kind, const QString &ip, const QString &hostname,
                                   const QString &modelname)
{
    if (!pendingDone_.load(std::memory_order_acquire)) {
        // Kept for the segment; one that came in meanwhile waits for the
        // kept ones to be journaled first.
        std::lock_guard<std::mutex> lock(pendingMutex_);
        if (!pendingDone_.load(std::memory_order_relaxed)) {
            pending_.push_back({ kind, ip, hostname, modelname });
            return;
        }
    }
    ControlBlock *b = block();
    if (!b)
        return;
    b->requestsWaiting.fetch_add(1, std::memory_order_relaxed);
    const QString *const texts[] = { &ip, &hostname, &modelname };
    record({ kind }, texts);
}

void ControlJournal::requestRefused()
{
    count(&ControlBlock::requestsRefused);
}

void ControlJournal::requestsTaken(int count)
{
    if (ControlBlock *b = block())
        b->requestsWaiting.fetch_sub(count, std::memory_order_relaxed);
}

void ControlJournal::delivered(const Answer &answer, std::uint64_t cycle)
{
    if (!block())
        return;
    const AnswerStatus status = answer.status;
    if (answer.kind == KindInformation) {
        count(status == StatusOk            ? &ControlBlock::informationOk
              : status == StatusUnreachable ? &ControlBlock::informationUnreachable
                                            : &ControlBlock::informationNotFound);
    } else {
        count(status == StatusOk ? &ControlBlock::logFileOk : &ControlBlock::logFileNotFound);
    }
    const QString *const texts[] = { &answer.ip, &answer.hostname, &answer.modelname };
    const QString *const nearest[] = { &answer.nearestIp, &answer.nearestHostname,
                                       &answer.nearestModelname };
    EntryFields fields{ answer.kind, answer.slot, status, FaultNone, cycle,
                        std::uint32_t(answer.document.size()) };
    fields.nearestSlot = answer.nearestSlot;
    fields.nearDiffers = answer.nearDiffers;
    record(fields, texts, nullptr, answer.nearDiffers ? nearest : nullptr);
}

void ControlJournal::announced(int slot, std::uint64_t cycle, std::size_t length,
                               const PrinterRecord &printer)
{
    if (!block())
        return;
    count(&ControlBlock::announcements);
    record({ KindAnnouncement, slot, StatusAnnouncement, FaultNone, cycle,
             std::uint32_t(length) },
           nullptr, &printer);
}

void ControlJournal::faultApplied(FaultMode mode, FaultRequestKind kind, int slot,
                                  std::uint64_t cycle, std::int64_t dueMs, int step,
                                  const QString &ip, const QString &hostname,
                                  const QString &modelname, const QByteArray *answer)
{
    const QString *const texts[] = { &ip, &hostname, &modelname };
    EntryFields fields{ KindFault, slot, StatusNone, mode, cycle };
    fields.dueMs = dueMs;
    fields.faultKind = kind;
    fields.step = std::uint16_t(step);
    if (answer) {
        fields.length = std::uint32_t(answer->size());
        fields.digest = QCryptographicHash::hash(*answer, QCryptographicHash::Sha256);
    }
    record(fields, texts);
}

void ControlJournal::faultApplied(FaultMode mode, int slot, std::uint64_t cycle,
                                  const PrinterRecord &printer)
{
    record({ KindFault, slot, StatusNone, mode, cycle }, nullptr, &printer);
}

void ControlJournal::faultCleared(int slot, FaultMode mode, ClearReason reason)
{
    EntryFields fields{ KindFaultCleared, slot, StatusNone, mode };
    fields.reason = reason;
    record(fields);
}

void ControlJournal::clearFaultsAtReload()
{
    ControlBlock *b = block();
    if (!b || b->faultsSet.load(std::memory_order_acquire) == 0)
        return;
    struct Cleared
    {
        int slot;
        FaultMode mode;
        ClearReason reason;
    };
    std::vector<Cleared> cleared;
    {
        SegmentLock hold(claim_.memory());
        if (!hold.isLocked())
            return;
        for (int slot = 0; slot < FaultSlots; ++slot) {
            SlotFault &fault = b->faults[slot];
            if (fault.clearedReason != ClearNone)
                cleared.push_back({ slot, FaultMode(fault.clearedMode),
                                    ClearReason(fault.clearedReason) });
            if (fault.mode != FaultNone)
                cleared.push_back({ slot, FaultMode(fault.mode), ClearReloaded });
            fault = SlotFault{};
        }
        b->faultsSet.store(0, std::memory_order_release);
    }
    for (const Cleared &entry : cleared)
        faultCleared(entry.slot, entry.mode, entry.reason);
}

void ControlJournal::answersHeld(int change, std::int64_t earliestDueMs)
{
    if (ControlBlock *b = block()) {
        b->answersHeld.fetch_add(change, std::memory_order_relaxed);
        b->heldDueMs.store(earliestDueMs, std::memory_order_release);
    }
}
