// Only the host writes the journal: one writer at a time, under
// journalMutex_.
#include "controljournal.h"

#include "controlaccess.h"
#include "cycleclock.h"
#include "cycleobserver.h"
#include "fieldtext.h"
#include "hostenvironment.h"
#include "journalformat.h"
#include "ownfile.h"
#include "printertable.h"
#include "segmentclaim.h"
#include "sharedsegment.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Texts go into the ring as they are: UTF-8 cut between characters, a zero
// byte after them. Readers stop at that byte, so what lies after it from an
// older entry does no harm. ASCII, the usual case, is copied without
// converting the whole text.
template <std::size_t N>
void putText(char (&field)[N], const QString &text)
{
    const int size = text.size();
    if (size < int(N)) {
        const QChar *characters = text.constData();
        int i = 0;
        for (; i < size && characters[i].unicode() < 0x80; ++i)
            field[i] = char(characters[i].unicode());
        if (i == size) {
            field[i] = 0;
            return;
        }
    }
    copyText(field, N, text);
}

// Record texts are UTF-8 already and always shorter than a journal text.
template <std::size_t N, std::size_t M>
void putText(char (&field)[N], const char (&recordField)[M])
{
    static_assert(M <= N, "record texts fit a journal text");
    const std::size_t size = qstrnlen(recordField, M - 1);
    std::memcpy(field, recordField, size);
    field[size] = 0;
}

} // namespace

ControlJournal::ControlJournal(SegmentClaim &claim, const CycleClock &clock)
    : claim_(claim), clock_(clock), pendingDone_(false), journalFd_(-1), journalLossSaid_(false)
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

QString ControlJournal::openFile(const QString &path)
{
    std::lock_guard<AdaptiveMutex> lock(journalMutex_);
    openJournalFile(path);
    return journalFd_ >= 0 ? journalPath_ : QString();
}

void ControlJournal::clear()
{
    ControlBlock *b = block();
    if (!b)
        return;
    // Emptied under the writers' lock, so that no entry slips in between;
    // the file is told as the tool tells it of a clear.
    std::lock_guard<AdaptiveMutex> lock(journalMutex_);
    const std::uint64_t head = b->head.load(std::memory_order_relaxed);
    b->cleared.store(head, std::memory_order_release);
    b->overflow.store(0, std::memory_order_relaxed);
    if (journalFd_ >= 0) {
        const QByteArray line = "{\"cleared\":" + QByteArray::number(qulonglong(head)) + "}\n";
        if (!writeJournalFile(line))
            b->journalFileLost.fetch_add(1, std::memory_order_relaxed);
    }
}

void ControlJournal::openJournalFile(const QString &path)
{
    const QString absolute = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    if (absolute == journalPath_ && (journalFd_ >= 0 || absolute.isEmpty()))
        return;
    if (journalFd_ >= 0)
        ::close(journalFd_);
    journalFd_ = -1;
    journalPath_ = absolute;
    journalLossSaid_ = false;
    if (absolute.isEmpty())
        return;
    // The user's own file or FIFO only, opened without blocking: a FIFO
    // without a reader loses entries instead.
    QString refusal;
    journalFd_ = openOwnFile(QFile::encodeName(absolute), O_WRONLY | O_APPEND, 0600,
                             OwnFileTypes::RegularOrFifo, &refusal);
    if (journalFd_ < 0) {
        journalLossSaid_ = true;
        consolePrint(" [SIM] ERROR cannot open the journal file %s: %s\n",
                     QFile::encodeName(absolute).constData(), refusal.toUtf8().constData());
    }
}

bool ControlJournal::writeJournalFile(const QByteArray &line)
{
    return journalFd_ >= 0 && writeWholeLine(journalFd_, line);
}

void ControlJournal::record(const EntryFields &fields, const QString *const *texts,
                            const PrinterRecord *printer, const QString *const *nearest)
{
    ControlBlock *b = block();
    if (!b)
        return;
    const std::int64_t now = clock_.nowMs();
    bool sayLoss = false;
    QByteArray lostPath;
    {
        std::lock_guard<AdaptiveMutex> lock(journalMutex_);
        const std::uint64_t seq = b->head.load(std::memory_order_relaxed) + 1;
        if (seq > std::uint64_t(JournalEntries)
            && seq - JournalEntries > b->cleared.load(std::memory_order_relaxed))
            b->overflow.fetch_add(1, std::memory_order_relaxed);
        JournalEntry &entry = beginJournalEntry(*b, seq);
        entry.timeMs = now;
        entry.cycle = fields.cycle;
        entry.length = fields.length;
        entry.slot = fields.slot;
        entry.kind = fields.kind;
        entry.status = fields.status;
        entry.mode = fields.mode;
        entry.dueMs = fields.dueMs;
        entry.faultKind = fields.faultKind;
        entry.step = fields.step;
        entry.nearestSlot = fields.nearestSlot;
        entry.nearDiffers = fields.nearDiffers;
        entry.nearestIp[0] = entry.nearestHostname[0] = entry.nearestModelname[0] = 0;
        if (nearest) {
            if (fields.nearDiffers & NearIp)
                putText(entry.nearestIp, *nearest[0]);
            if (fields.nearDiffers & NearHostname)
                putText(entry.nearestHostname, *nearest[1]);
            if (fields.nearDiffers & NearModelname)
                putText(entry.nearestModelname, *nearest[2]);
        }
        entry.reason = fields.reason;
        std::memset(entry.digest, 0, sizeof entry.digest);
        std::memcpy(entry.digest, fields.digest.constData(),
                    std::min(sizeof entry.digest, std::size_t(fields.digest.size())));
        if (texts) {
            putText(entry.ip, *texts[0]);
            putText(entry.hostname, *texts[1]);
            putText(entry.modelname, *texts[2]);
        } else if (printer) {
            putText(entry.ip, printer->ip);
            putText(entry.hostname, printer->hostname);
            putText(entry.modelname, printer->modelname);
        } else {
            entry.ip[0] = entry.hostname[0] = entry.modelname[0] = 0;
        }
        endJournalEntry(entry, seq);
        // Into the file before the head moves: every entry a reader can see
        // is there already, which a clear marked in the file relies on.
        if (!journalPath_.isEmpty() && !writeJournalFile(journalJsonLine(entry))) {
            b->journalFileLost.fetch_add(1, std::memory_order_relaxed);
            sayLoss = !journalLossSaid_;
            journalLossSaid_ = true;
            lostPath = QFile::encodeName(journalPath_);
        }
        b->head.store(seq, std::memory_order_release);
        // Pairs with the readers' increment of journalWaiters before they
        // read journalTick: either they see the new tick or this sees them
        // waiting.
        b->journalTick.fetch_add(1, std::memory_order_seq_cst);
        if (b->journalWaiters.load(std::memory_order_seq_cst) > 0)
            futexWakeAll(b->journalTick);
    }
    if (sayLoss)
        consolePrint(" [SIM] ERROR cannot write the journal file %s: entries are lost from here "
                     "on\n", lostPath.constData());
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
