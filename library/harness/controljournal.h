// The control segment's journal: entries written by the host (the ring and
// the journal file), the counters beside them, the requests kept before the
// segment exists, and the faults cleared with their printers. Internal to
// the library.
//
// Locks: without a journal file, writers take none: each begins a sequence
// number of its own and the head moves over finished entries in order.
// With a file, journalMutex_ serialises the writers within the process (the
// ring and the file, whose write it covers: opened with O_NONBLOCK, a full
// pipe loses the entry instead of waiting); it also covers opening the file
// and clearing the journal. pendingMutex_ guards the
// requests kept before the segment exists, and is held while they are
// journaled (pendingMutex_, then journalMutex_). Neither is held with the
// control block's semaphore, nor across a callback (see controlsegment.h).
#ifndef FAUXPRINT_CONTROLJOURNAL_H
#define FAUXPRINT_CONTROLJOURNAL_H

#include "adaptivemutex.h"
#include "controllayout.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class CycleClock;
class SegmentClaim;
struct Answer;
struct PrinterRecord;

class ControlJournal
{
public:
    // Entries go into claim's segment, timed by clock.
    ControlJournal(SegmentClaim &claim, const CycleClock &clock);
    ~ControlJournal();

    // What an entry holds besides its time and texts.
    struct EntryFields
    {
        JournalKind kind;
        int slot = -1;
        AnswerStatus status = StatusNone;
        FaultMode mode = FaultNone;
        std::uint64_t cycle = 0;
        std::uint32_t length = 0;
        std::int64_t dueMs = 0;
        FaultRequestKind faultKind = FaultAnyRequest;
        int nearestSlot = -1;
        std::uint8_t nearDiffers = 0;
        ClearReason reason = ClearNone;
        std::uint16_t step = 0;
        QByteArray digest = QByteArray();
    };
    // The texts come from texts (ip, hostname, modelname) or from printer;
    // a near miss's printer texts from nearest (the same order).
    void record(const EntryFields &fields, const QString *const *texts = nullptr,
                const PrinterRecord *printer = nullptr,
                const QString *const *nearest = nullptr);
    // The requests kept before the segment existed, journaled and counted
    // as waiting; from now on requests go straight in.
    void journalPending();
    // The run's segment was left: requests made from now on are the next
    // run's, kept and journaled after its init.
    void leave();
    // Opens the journal file at path (none when empty), unless open there
    // already; returns the path of the file open (empty: none).
    QString openFile(const QString &path);
    // A reset empties the journal: marked in the ring and in the file.
    void clear();

    // The entries and counters of ControlSegment's calls of the same names.
    void requestQueued(JournalKind kind, const QString &ip, const QString &hostname,
                       const QString &modelname);
    void requestsTaken(int count);
    void requestRefused();
    void delivered(const Answer &answer, std::uint64_t cycle);
    void announced(int slot, std::uint64_t cycle, std::size_t length,
                   const PrinterRecord &record);
    void faultApplied(FaultMode mode, FaultRequestKind kind, int slot, std::uint64_t cycle,
                      std::int64_t dueMs, int step, const QString &ip,
                      const QString &hostname, const QString &modelname,
                      const QByteArray *answer);
    void faultApplied(FaultMode mode, int slot, std::uint64_t cycle, const PrinterRecord &record);
    void answersHeld(int change, std::int64_t earliestDueMs);
    void faultCleared(int slot, FaultMode mode, ClearReason reason);
    void clearFaultsAtReload();

    ControlJournal(const ControlJournal &) = delete;
    ControlJournal &operator=(const ControlJournal &) = delete;

private:
    ControlBlock *block() const;
    void count(std::atomic<std::uint64_t> ControlBlock::*counter);
    // Writes an entry's fields, its stamp aside.
    static void fill(JournalEntry &entry, const EntryFields &fields, std::int64_t now,
                     const QString *const *texts, const PrinterRecord *printer,
                     const QString *const *nearest);
    // record() while a journal file is written: under journalMutex_.
    void recordFiled(ControlBlock &b, const EntryFields &fields, std::int64_t now,
                     const QString *const *texts, const PrinterRecord *printer,
                     const QString *const *nearest);
    void openJournalFile(const QString &path);
    // Sets JournalFileBit in b's journalBegun while a journal file is
    // written, clears it otherwise; journalMutex_ is held.
    void markFiling(ControlBlock &b) const;
    // Appends one line to the journal file, whole or not at all, never
    // raising SIGPIPE; journalMutex_ is held. False when the line was lost
    // (the caller counts it in the segment).
    bool writeJournalFile(const QByteArray &line);

    SegmentClaim &claim_;
    const CycleClock &clock_;
    AdaptiveMutex journalMutex_;
    // Whether a journal file is written (journalPath_ is set); changed under
    // journalMutex_.
    std::atomic<bool> filing_;
    // Requests queued before the segment existed, in the order they came.
    // Under pendingMutex_ until pendingDone_ is set.
    struct PendingRequest
    {
        JournalKind kind;
        QString ip;
        QString hostname;
        QString modelname;
    };
    std::mutex pendingMutex_;
    std::vector<PendingRequest> pending_;
    std::atomic<bool> pendingDone_;
    // The journal file, written under journalMutex_; -1 when none is open.
    int journalFd_;
    QString journalPath_;
    bool journalLossSaid_;
};

#endif // FAUXPRINT_CONTROLJOURNAL_H
