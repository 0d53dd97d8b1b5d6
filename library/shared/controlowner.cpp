/*
 * Decides whether the shared segments found under this process's keys belong to a simulator of its
 * own temporary directory, and words the refusal when they do not. recordOwner stores the process,
 * directory and table id in the control block; the checks compare that record with what the caller
 * found. attachControl runs the whole chain: attach, layout, then foreignTable, which judges by
 * the control block under this directory's key and falls back to scanning the system's segment
 * list. An empty refusal text means no objection throughout.
 */
#include "controlowner.h"

#include "controlaccess.h"
#include "fieldtext.h"
#include "printertable.h"
#include "sharedsegment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSharedMemory>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <sys/ipc.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <unistd.h>

QString ownTmpdir()
{
    const QString path = QDir::tempPath();
    // Directories are compared as text, so both sides need the same spelling. canonicalFilePath()
    // is empty for a path that does not exist; the plain path then stands in.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QString recordedTmpdir(const ControlBlock &block)
{
    return QString::fromUtf8(block.ownerTmpdir, int(qstrnlen(block.ownerTmpdir,
                                                             sizeof block.ownerTmpdir)));
}

bool controlLayoutValid(const ControlBlock &block)
{
    std::atomic_thread_fence(std::memory_order_acquire);
    // Callers first make sure that the mapping holds at least sizeof(ControlBlock) bytes.
    return block.magic == ControlMagic && block.version == ControlVersion
        && block.size == sizeof(ControlBlock);
}

bool otherLiveOwner(const ControlBlock &block)
{
    return block.ownerPid != std::int32_t(::getpid()) && hostAlive(block);
}

TableSegment ownTableSegment()
{
    TableSegment table;
    const QSharedMemory memory(QString::fromLatin1(SharedMemoryKey));
    // Qt derives its System V key with the same 'Q', so this yields the same number without
    // attaching. Without a key file ftok() fails and both fields stay -1.
    const key_t key = ::ftok(QFile::encodeName(memory.nativeKey()).constData(), 'Q');
    if (key == -1)
        return table;
    table.key = key;
    // Size 0 and no flags look a segment up and never create one; id is -1 when the key has none
    // yet.
    table.id = ::shmget(key, 0, 0);
    return table;
}

void recordOwner(ControlBlock &block, bool process)
{
    if (process) {
        block.ownerPid = std::int32_t(::getpid());
        block.ownerStartTime = processStartTime(::getpid());
        block.ownerUid = ::getuid();
    }
    const TableSegment table = ownTableSegment();
    block.tableShmId = table.id;
    block.tableKey = table.key;
    copyText(block.ownerTmpdir, sizeof block.ownerTmpdir, ownTmpdir());
}

std::uint64_t newRun()
{
    std::uint64_t run = 0;
    while (run == 0) {
        // If the system gives no random bytes, the clock count is mixed with the process id from
        // bit 40 up, so two processes reading the same count still differ. A result of 0 is drawn
        // again.
        if (::getrandom(&run, sizeof run, 0) != ssize_t(sizeof run))
            run = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())
                ^ (std::uint64_t(::getpid()) << 40);
    }
    return run;
}

QString ownerRefusal(const ControlBlock &block, const char *what)
{
    const QString theirs = recordedTmpdir(block);
    if (theirs == ownTmpdir())
        return QStringLiteral("another simulator (process %1) runs in this TMPDIR (%2); "
                              "one simulator per TMPDIR")
            .arg(block.ownerPid).arg(theirs);
    // The two paths go into one arg() call, so a "%4" inside the first path is not taken for a
    // place marker.
    return QStringLiteral("%1 belongs to the simulator of process %2 in TMPDIR %3: its key "
                          "meets this TMPDIR's (%4); use another TMPDIR")
        .arg(QLatin1String(what)).arg(block.ownerPid).arg(theirs, ownTmpdir());
}

QString recordMismatch(const ControlBlock &block, int tableId)
{
    const QString theirs = recordedTmpdir(block);
    if (!theirs.isEmpty() && theirs != ownTmpdir())
        return QStringLiteral("the control segment found here belongs to the simulator of "
                              "process %1 in TMPDIR %2, not to this TMPDIR (%3): their keys "
                              "meet; refused, use another TMPDIR")
            .arg(block.ownerPid).arg(theirs, ownTmpdir());
    // With 7 recorded and 12 found, this refuses. A tableId of -1 means that the caller has no
    // table to compare.
    if (block.tableShmId != tableId && tableId != -1)
        return QStringLiteral("the simulator of process %1 uses the table segment with id %2, "
                              "not the one found here (id %3): its key meets another "
                              "TMPDIR's; refused, use another TMPDIR")
            .arg(block.ownerPid).arg(block.tableShmId).arg(tableId);
    return QString();
}

QString tableClaimedElsewhere(int tableId, bool otherTmpdirOnly)
{
    // Without this, -1 would match every block whose owner has not recorded a table yet.
    if (tableId < 0)
        return QString();
    FILE *list = std::fopen("/proc/sysvipc/shm", "re");
    if (!list)
        return QString();
    QString refusal;
    char line[512];
    // The header line first, then one line per segment.
    bool header = true;
    while (refusal.isEmpty() && std::fgets(line, sizeof line, list)) {
        if (header) {
            header = false;
            continue;
        }
        long long key = 0;
        int id = -1;
        unsigned mode = 0;
        unsigned long long size = 0;
        unsigned cpid = 0, lpid = 0, uid = 0, gid = 0, cuid = 0;
        unsigned long nattch = 0;
        if (std::sscanf(line, "%lld %d %o %llu %u %u %lu %u %u %u", &key, &id, &mode, &size,
                        &cpid, &lpid, &nattch, &uid, &gid, &cuid) != 10)
            continue;
        // The mask drops flag bits above the permissions: 01600 counts as 0600. The exact size
        // also keeps the reads below inside the mapping.
        if (size != sizeof(ControlBlock) || uid != ::geteuid() || cuid != ::geteuid()
            || (mode & 0777) != 0600 || id == tableId)
            continue;
        // A live owner stays attached to its control segment: one that
        // nobody holds is a run that ended, and is left untouched. Attaching
        // to it, even for a moment, would make a cleanup of it refuse.
        if (nattch == 0)
            continue;
        void *address = ::shmat(id, nullptr, SHM_RDONLY);
        if (address == reinterpret_cast<void *>(-1))
            continue;
        const auto &block = *static_cast<const ControlBlock *>(address);
        // The refusal copies its texts out of the block, so it stays usable after the detach.
        if (controlLayoutValid(block) && block.tableShmId == tableId && otherLiveOwner(block)
            && !(otherTmpdirOnly && recordedTmpdir(block) == ownTmpdir()))
            refusal = ownerRefusal(block, "the table segment");
        ::shmdt(address);
    }
    std::fclose(list);
    return refusal;
}

QString foreignTable(int tableId)
{
    const QSharedMemory memory(QString::fromLatin1(ControlMemoryKey));
    const int id = segmentId(memory);
    shmid_ds status{};
    if (id != -1 && ::shmctl(id, IPC_STAT, &status) == 0
        && status.shm_segsz >= sizeof(ControlBlock)) {
        void *address = ::shmat(id, nullptr, SHM_RDONLY);
        if (address != reinterpret_cast<void *>(-1)) {
            const auto &block = *static_cast<const ControlBlock *>(address);
            const bool valid = controlLayoutValid(block);
            // A live host that still records -1 would otherwise be refused as a mismatch with any
            // real table id.
            const bool starting = block.tableShmId == -1 && hostAlive(block);
            const QString refusal = valid && !starting ? recordMismatch(block, tableId)
                                                       : QString();
            ::shmdt(address);
            // A valid block settles the question, even with an empty answer; the scan runs when
            // there is none.
            if (valid)
                return refusal;
        }
    }
    return tableClaimedElsewhere(tableId, true);
}

ControlAttach attachControl(QSharedMemory &memory, int tableId, QString *refusal)
{
    // Cleared first, because an empty text after a failed attach is what tells Missing from
    // Refused.
    refusal->clear();
    if (!attachExisting(memory, QSharedMemory::ReadWrite, refusal))
        return refusal->isEmpty() ? ControlAttach::Missing : ControlAttach::Refused;
    if (std::size_t(memory.size()) < sizeof(ControlBlock)
        || !controlLayoutValid(*static_cast<const ControlBlock *>(memory.constData()))) {
        detachKeeping(memory);
        return ControlAttach::OtherLayout;
    }
    // Another user's table beside it, or another TMPDIR's simulator, met
    // through a key of the same number.
    *refusal = foreignObjects(QSharedMemory(QString::fromLatin1(SharedMemoryKey)));
    if (refusal->isEmpty())
        *refusal = foreignTable(tableId);
    if (refusal->isEmpty())
        return ControlAttach::Attached;
    // QSharedMemory's own detach can remove a System V segment when its last user leaves.
    detachKeeping(memory);
    return ControlAttach::Refused;
}
