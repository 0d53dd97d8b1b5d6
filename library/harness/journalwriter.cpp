// The journal's writing: entries into the ring and the journal file. Only
// the host writes the journal. Without a journal file its writers fill
// their entries side by side, each in a slot of its own, and the head moves
// over them in order; with one, they go one at a time under journalMutex_.
#include "controljournal.h"

#include "controlaccess.h"
#include "cycleclock.h"
#include "fieldtext.h"
#include "hostenvironment.h"
#include "journalformat.h"
#include "ownfile.h"
#include "printertable.h"
#include "sharedsegment.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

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

// Until the head has reached seq: a moment's spin, then the processor left
// to the others (the writer waited for may be the one that needs it). An
// entry whose writer never finishes it (the segment changed under the host)
// holds nobody up for more than a second: the head then passes it, and
// readers skip it as an entry being written.
void waitForHead(const ControlBlock &b, std::uint64_t seq)
{
    int spins = 0;
    std::chrono::steady_clock::time_point giveUp;
    while (b.head.load(std::memory_order_acquire) < seq) {
        if (spins < 256) {
            if (++spins == 256)
                giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            spinPause();
        } else if (std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::yield();
        } else {
            return;
        }
    }
}

void countOverflow(ControlBlock &b, std::uint64_t seq)
{
    if (seq > std::uint64_t(JournalEntries)
        && seq - JournalEntries > b.cleared.load(std::memory_order_relaxed))
        b.overflow.fetch_add(1, std::memory_order_relaxed);
}

// Moves the head over entry seq, and wakes the readers. The head moves over
// the entries in order: each writer moves it over its own once the one
// before is over, which takes that entry's writer no longer than filling
// it (no writer holds a lock while it fills).
void publish(ControlBlock &b, std::uint64_t seq)
{
    waitForHead(b, seq - 1);
    // Never back: a head that passed an entry given up on stays ahead.
    std::uint64_t head = b.head.load(std::memory_order_relaxed);
    while (head < seq
           && !b.head.compare_exchange_weak(head, seq, std::memory_order_seq_cst)) {
    }
    // Pairs with the readers' increment of journalWaiters before they read
    // journalTick and then the head: either they see the head moved or
    // this sees them waiting, and moves the tick they sleep on.
    if (b.journalWaiters.load(std::memory_order_seq_cst) > 0) {
        b.journalTick.fetch_add(1, std::memory_order_seq_cst);
        futexWakeAll(b.journalTick);
    }
}

// The slot of entry seq once the entry it replaces is finished. Its writer
// is that many entries behind only when as many threads write at once (each
// writer waits for the head before it writes again); the wait makes what
// it wrote come before what goes there now.
JournalEntry &replacedSlot(ControlBlock &b, std::uint64_t seq)
{
    JournalEntry &slot = journalSlot(b, seq);
    if (seq > std::uint64_t(JournalEntries)
        && slot.stamp.load(std::memory_order_acquire) != seq - JournalEntries) {
        waitForHead(b, seq - JournalEntries);
    }
    return beginJournalEntry(b, seq);
}

// Every entry begun is finished, however its filling ends (a text's
// conversion that cannot allocate, the thread's cancellation in the file's
// write): the head waits for it.
struct Finish
{
    ControlBlock &b;
    JournalEntry &entry;
    std::uint64_t seq;
    ~Finish()
    {
        endJournalEntry(entry, seq);
        publish(b, seq);
    }
};

void clearTexts(JournalEntry &entry)
{
    entry.ip[0] = entry.hostname[0] = entry.modelname[0] = 0;
    entry.nearestIp[0] = entry.nearestHostname[0] = entry.nearestModelname[0] = 0;
}

} // namespace

QString ControlJournal::openFile(const QString &path)
{
    std::lock_guard<AdaptiveMutex> lock(journalMutex_);
    openJournalFile(path);
    filing_.store(!journalPath_.isEmpty(), std::memory_order_relaxed);
    if (ControlBlock *b = block())
        markFiling(*b);
    return journalFd_ >= 0 ? journalPath_ : QString();
}

void ControlJournal::clear()
{
    ControlBlock *b = block();
    if (!b)
        return;
    // Entries begun before the clear go with it, also those whose writers
    // have not finished them yet. Under the journal's lock, so that the
    // file's mark comes between the same entries as in the ring; the file
    // is told as the tool tells it of a clear.
    std::lock_guard<AdaptiveMutex> lock(journalMutex_);
    const std::uint64_t through =
        b->journalBegun.load(std::memory_order_seq_cst) & ~JournalFileBit;
    b->cleared.store(through, std::memory_order_release);
    b->overflow.store(0, std::memory_order_relaxed);
    if (journalFd_ >= 0) {
        const QByteArray line =
            "{\"cleared\":" + QByteArray::number(qulonglong(through)) + "}\n";
        if (!writeJournalFile(line))
            b->journalFileLost.fetch_add(1, std::memory_order_relaxed);
    }
}

void ControlJournal::markFiling(ControlBlock &b) const
{
    if (!journalPath_.isEmpty())
        b.journalBegun.fetch_or(JournalFileBit, std::memory_order_seq_cst);
    else
        b.journalBegun.fetch_and(~JournalFileBit, std::memory_order_seq_cst);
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

void ControlJournal::fill(JournalEntry &entry, const EntryFields &fields, std::int64_t now,
                          const QString *const *texts, const PrinterRecord *printer,
                          const QString *const *nearest)
{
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
    // Readers take a nearest printer's text only where nearDiffers has its
    // bit, and the digest only from a fault entry: an entry without them
    // leaves those lines of its slot as they were (a request or a found
    // printer's answer writes five of the slot's nine cache lines).
    if (nearest) {
        entry.nearestIp[0] = entry.nearestHostname[0] = entry.nearestModelname[0] = 0;
        if (fields.nearDiffers & NearIp)
            putText(entry.nearestIp, *nearest[0]);
        if (fields.nearDiffers & NearHostname)
            putText(entry.nearestHostname, *nearest[1]);
        if (fields.nearDiffers & NearModelname)
            putText(entry.nearestModelname, *nearest[2]);
    }
    entry.reason = fields.reason;
    if (fields.kind == KindFault || !fields.digest.isEmpty()) {
        std::memset(entry.digest, 0, sizeof entry.digest);
        std::memcpy(entry.digest, fields.digest.constData(),
                    std::min(sizeof entry.digest, std::size_t(fields.digest.size())));
    }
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
}

void ControlJournal::record(const EntryFields &fields, const QString *const *texts,
                            const PrinterRecord *printer, const QString *const *nearest)
{
    ControlBlock *b = block();
    if (!b)
        return;
    const std::int64_t now = clock_.nowMs();
    // Without a journal file, each writer begins the next sequence number
    // and fills its entry beside the others.
    std::uint64_t begun = b->journalBegun.load(std::memory_order_relaxed);
    while (!(begun & JournalFileBit) && !filing_.load(std::memory_order_relaxed)) {
        if (b->journalBegun.compare_exchange_weak(begun, begun + 1,
                                                  std::memory_order_relaxed)) {
            const std::uint64_t seq = begun + 1;
            countOverflow(*b, seq);
            JournalEntry &entry = replacedSlot(*b, seq);
            const Finish finish{ *b, entry, seq };
            try {
                fill(entry, fields, now, texts, printer, nearest);
            } catch (...) {
                clearTexts(entry);
                throw;
            }
            return;
        }
    }
    recordFiled(*b, fields, now, texts, printer, nearest);
}

void ControlJournal::recordFiled(ControlBlock &b, const EntryFields &fields, std::int64_t now,
                                 const QString *const *texts, const PrinterRecord *printer,
                                 const QString *const *nearest)
{
    bool sayLoss = false;
    QByteArray lostPath;
    {
        // One writer at a time, so that the file lists the entries in
        // order; no writer begins an entry without the lock while the bit
        // is set.
        std::lock_guard<AdaptiveMutex> lock(journalMutex_);
        markFiling(b);
        // Filled before its number is taken: what throws here leaves no
        // entry begun.
        JournalEntry written{};
        fill(written, fields, now, texts, printer, nearest);
        const std::uint64_t seq =
            (b.journalBegun.fetch_add(1, std::memory_order_relaxed) & ~JournalFileBit) + 1;
        countOverflow(b, seq);
        written.stamp.store(seq, std::memory_order_relaxed);
        // In the ring unstamped, then into the file, then stamped: the head
        // passes no entry before its line is written, so every entry a
        // reader can see is in the file already, which a clear marked in the
        // file relies on.
        JournalEntry &entry = replacedSlot(b, seq);
        std::memcpy(reinterpret_cast<char *>(&entry) + sizeof entry.stamp,
                    reinterpret_cast<const char *>(&written) + sizeof written.stamp,
                    sizeof entry - sizeof entry.stamp);
        const Finish finish{ b, entry, seq };
        if (!journalPath_.isEmpty() && !writeJournalFile(journalJsonLine(written))) {
            b.journalFileLost.fetch_add(1, std::memory_order_relaxed);
            sayLoss = !journalLossSaid_;
            journalLossSaid_ = true;
            lostPath = QFile::encodeName(journalPath_);
        }
    }
    if (sayLoss)
        consolePrint(" [SIM] ERROR cannot write the journal file %s: entries are lost from here "
                     "on\n", lostPath.constData());
}

