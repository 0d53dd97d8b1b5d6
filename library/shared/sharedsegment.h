// Moving the printer table into and out of the shared-memory segment, for
// every program that attaches to it.
#ifndef FAUXPRINT_SHAREDSEGMENT_H
#define FAUXPRINT_SHAREDSEGMENT_H

#include "printertable.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSharedMemory>
#include <QtCore/QString>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

// Holds the segment's system-wide lock for one scope, so that no early return
// can leave it taken. A hold covers memory copies and flag edits only: no I/O,
// no printing, no callbacks, no waiting for a user.
class SegmentLock
{
public:
    explicit SegmentLock(QSharedMemory &memory) : memory_(memory), locked_(memory.lock()) {}
    ~SegmentLock() { if (locked_) memory_.unlock(); }
    SegmentLock(const SegmentLock &) = delete;
    SegmentLock &operator=(const SegmentLock &) = delete;
    bool isLocked() const { return locked_; }

private:
    QSharedMemory &memory_;
    const bool locked_;
};

// Qt's key files: a segment's is named with SegmentKeyPrefix, its
// semaphore's with SemaphoreKeyPrefix, then the key's ASCII letters and the
// hex SHA-1 of the key, in the temporary directory.
constexpr char SegmentKeyPrefix[] = "qipc_sharedmemory_";
constexpr char SemaphoreKeyPrefix[] = "qipc_systemsem_";

// The name (no directory) Qt 5 gives the key file of segmentKey.
inline QString keyFileName(const char *prefix, const char *segmentKey)
{
    const QByteArray key(segmentKey);
    QString name = QLatin1String(prefix);
    for (const char c : key) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            name += QLatin1Char(c);
    }
    return name + QLatin1String(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
}

// How many processes are attached to the segment with System V id shmid, or
// -1 when that cannot be read.
inline int attachedProcesses(int shmid)
{
    struct shmid_ds status;
    if (shmid == -1 || ::shmctl(shmid, IPC_STAT, &status) == -1)
        return -1;
    return int(status.shm_nattch);
}

// The System V id of the segment that memory's key names, or -1 when there
// is none. Qt keys it with ftok() on its key file, project 'Q'. Asking this
// way creates nothing.
inline int segmentId(const QSharedMemory &memory)
{
    const key_t key = ::ftok(QFile::encodeName(memory.nativeKey()).constData(), 'Q');
    return key == -1 ? -1 : ::shmget(key, 0, 0);
}

inline bool segmentExists(const QSharedMemory &memory)
{
    return segmentId(memory) != -1;
}

// The key file of the semaphore that locks memory's segment. Qt names both
// files alike, beside each other: only the prefix differs.
inline QString semaphoreKeyFile(const QSharedMemory &memory)
{
    const QFileInfo segmentFile(memory.nativeKey());
    QString name = segmentFile.fileName();
    name.replace(0, int(sizeof SegmentKeyPrefix) - 1, QLatin1String(SemaphoreKeyPrefix));
    return segmentFile.path() + QLatin1Char('/') + name;
}

// The System V id of the semaphore that locks memory's segment, or -1 when
// there is none. Creates nothing either.
inline int semaphoreId(const QSharedMemory &memory)
{
    const key_t key = ::ftok(QFile::encodeName(semaphoreKeyFile(memory)).constData(), 'Q');
    return key == -1 ? -1 : ::semget(key, 0, 0);
}

// Ownership. A segment and its semaphore are used only when they belong to
// this process's user and nobody else may touch them: owner and creator are
// the effective user, mode 0600, as Qt creates its own. Anything else in the
// temporary directory was put there by another user (or left open to all)
// and could be read, changed or held by them: it is refused. One that does
// not exist yet is fine; Qt creates it 0600 with O_EXCL semantics.
//
// Returns an empty text when memory's segment and semaphore are missing or
// the user's own, else why not, as one line ("refused the shared memory
// segment \"KEY\" (id 5): it belongs to uid 65534 with mode 0666, ...").
inline QString foreignObjects(const QSharedMemory &memory)
{
    const auto refusal = [&memory](const char *what, int id, uid_t uid, uid_t creator,
                                   unsigned mode) -> QString {
        const uid_t self = ::geteuid();
        if (uid == self && creator == self && (mode & 0777) == 0600)
            return QString();
        return QStringLiteral("refused the %1 \"%2\" (id %3): it belongs to uid %4 with mode "
                              "%5, not to this user (uid %6) with mode 0600; use a TMPDIR of "
                              "your own")
            .arg(QLatin1String(what), memory.key())
            .arg(id)
            .arg(uid == creator ? QString::number(uid)
                                : QStringLiteral("%1 (created by %2)").arg(uid).arg(creator))
            .arg(mode & 0777, 4, 8, QLatin1Char('0'))
            .arg(self);
    };
    const int segment = segmentId(memory);
    struct shmid_ds segmentStatus;
    if (segment != -1 && ::shmctl(segment, IPC_STAT, &segmentStatus) == 0) {
        const QString text = refusal("shared memory segment", segment, segmentStatus.shm_perm.uid,
                                     segmentStatus.shm_perm.cuid, segmentStatus.shm_perm.mode);
        if (!text.isEmpty())
            return text;
    }
    const int semaphore = semaphoreId(memory);
    struct semid_ds semaphoreStatus;
    if (semaphore != -1 && ::semctl(semaphore, 0, IPC_STAT, &semaphoreStatus) == 0)
        return refusal("semaphore that locks the segment", semaphore,
                       semaphoreStatus.sem_perm.uid, semaphoreStatus.sem_perm.cuid,
                       semaphoreStatus.sem_perm.mode);
    return QString();
}

// Qt makes its key files 0640 when it needs them. Made here first, 0600,
// they tell nothing to others; one that exists (or a link in its place) is
// left as it is.
inline void createKeyFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Attaches to a segment that exists, and never tries otherwise. A failed
// attach() leaves behind a semaphore of the caller's own, which Qt removes
// again when the QSharedMemory goes. A simulator that started meanwhile
// would then lose the lock it holds: Qt makes the semaphore anew on its next
// unlock, one count too high, and two holders pass at once from then on. A
// segment that exists has its semaphore already, so attaching to it creates
// nothing. Only the library creates segments.
//
// A segment or semaphore that is not the user's own (foreignObjects) is
// never attached to, nor locked: false, and why in *refusal when given.
// The check runs again once attached, for a semaphore that another user
// made in between.
inline bool attachExisting(QSharedMemory &memory,
                           QSharedMemory::AccessMode mode = QSharedMemory::ReadWrite,
                           QString *refusal = nullptr)
{
    if (refusal)
        refusal->clear();
    if (memory.isAttached())
        return true;
    if (!segmentExists(memory))
        return false;
    QString why = foreignObjects(memory);
    if (why.isEmpty()) {
        createKeyFile(semaphoreKeyFile(memory));
        if (!memory.attach(mode))
            return false;
        why = foreignObjects(memory);
        if (why.isEmpty())
            return true;
        memory.detach();
    }
    if (refusal)
        *refusal = why;
    return false;
}

// A key file that is there already is used only when it is a regular file
// of the user's, not a link, that nobody else may write (as the library
// makes them, 0600, or Qt, 0640): the key comes from its inode, and one that
// others control could move it. Empty when path is fine or missing, else why.
inline QString foreignKeyFile(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 022) == 0)
        return QString();
    return QStringLiteral("refused the key file %1: it must be a regular file (not a link) of "
                          "this user (uid %2) that nobody else may write; use a TMPDIR of "
                          "your own")
        .arg(path).arg(::geteuid());
}

// The library's way in: attaches to the segment, or creates it with size
// bytes when there is none; the same checks as attachExisting. Makes the
// key files 0600 first, and refuses ones that are not fit (foreignKeyFile).
// *created: whether this call made the segment, which then holds the
// kernel's zeros.
inline bool attachOrCreate(QSharedMemory &memory, int size, QString *refusal,
                           bool *created = nullptr)
{
    refusal->clear();
    if (created)
        *created = false;
    if (memory.isAttached())
        return true;
    createKeyFile(memory.nativeKey());
    createKeyFile(semaphoreKeyFile(memory));
    *refusal = foreignKeyFile(memory.nativeKey());
    if (refusal->isEmpty())
        *refusal = foreignKeyFile(semaphoreKeyFile(memory));
    if (refusal->isEmpty())
        *refusal = foreignObjects(memory);
    if (!refusal->isEmpty())
        return false;
    // The likely call first: a failed one makes Qt drop the semaphore it
    // made, key file and all, and the next call makes both anew, 0640.
    const auto attach = [&memory] { return memory.attach(QSharedMemory::ReadWrite); };
    const auto create = [&memory, size] { return memory.create(size, QSharedMemory::ReadWrite); };
    const bool exists = segmentExists(memory);
    bool made = false;
    if (exists) {
        if (!attach() && !(made = create()))
            return false;
    } else if (!(made = create()) && !attach()) {
        return false;
    }
    if (created)
        *created = made;
    *refusal = foreignObjects(memory);
    if (refusal->isEmpty())
        return true;
    memory.detach();
    return false;
}

// Detaches from memory's segment without ever removing it. Qt removes a
// segment, and its key file, when its own detach leaves no process
// attached: a tool that was the last one attached to what a simulator left
// behind would destroy it. A second attachment of the segment, by id, is
// held over Qt's detach, so the count never reaches zero there; undoing it
// removes nothing.
inline void detachKeeping(QSharedMemory &memory)
{
    if (!memory.isAttached())
        return;
    const int id = segmentId(memory);
    void *pin = id == -1 ? reinterpret_cast<void *>(-1) : ::shmat(id, nullptr, SHM_RDONLY);
    memory.detach();
    if (pin != reinterpret_cast<void *>(-1))
        ::shmdt(pin);
}

// Qt names a segment's key file when the key is set, from the temporary
// directory of that moment. Points memory at the key file of the TMPDIR in
// force now; an attached memory keeps its segment.
inline void followTempDir(QSharedMemory &memory)
{
    if (!memory.isAttached())
        memory.setKey(memory.key());
}

// Detaches the library from a segment it made, and removes the segment and
// its semaphore when no process holds the segment any more and both are
// the user's own. Qt would remove the segment too, but with its key file,
// and keep the semaphore until the key changes; a process killed before
// that would leave it behind. The key files stay: a start after this one
// in the same TMPDIR meets the same keys, which the caller may have chosen
// because nothing used them. A segment that another process still holds
// stays with its semaphore, for the tool's cleanup once it is free.
inline void leaveSegment(QSharedMemory &memory)
{
    if (!memory.isAttached())
        return;
    const int segment = segmentId(memory);
    const int semaphore = semaphoreId(memory);
    detachKeeping(memory);
    const uid_t self = ::geteuid();
    struct shmid_ds segmentStatus;
    if (segment == -1 || ::shmctl(segment, IPC_STAT, &segmentStatus) != 0
        || segmentStatus.shm_nattch != 0 || segmentStatus.shm_perm.uid != self
        || segmentStatus.shm_perm.cuid != self)
        return;
    ::shmctl(segment, IPC_RMID, nullptr);
    struct semid_ds semaphoreStatus;
    if (semaphore != -1 && ::semctl(semaphore, 0, IPC_STAT, &semaphoreStatus) == 0
        && semaphoreStatus.sem_perm.uid == self && semaphoreStatus.sem_perm.cuid == self)
        ::semctl(semaphore, 0, IPC_RMID);
}

// Every copy moves min(segment size, table size) bytes: a segment of another
// size, left by another build, is used as found and never overrun.
inline std::size_t segmentBytes(const QSharedMemory &memory)
{
    return std::min(std::size_t(std::max(memory.size(), 0)), sizeof(PrinterTable));
}

// Both run while the caller holds the segment's lock.
inline void copyFromSegment(PrinterTable &table, const QSharedMemory &memory)
{
    std::memcpy(&table, memory.constData(), segmentBytes(memory));
}

inline void copyToSegment(QSharedMemory &memory, const PrinterTable &table)
{
    std::memcpy(memory.data(), &table, segmentBytes(memory));
}

// The same for a table kept from one copy to the next, all zero at first:
// the header and only the records in use in the segment or in the table,
// so that a copy costs the printers there are, not the 1000 slots. For
// readers that look at records in use only: a slot free on both sides keeps
// what the table had (zero, or the segment's bytes when it was freed). A
// segment smaller than the table (another build's) is copied as
// copyFromSegment copies it.
inline void refreshFromSegment(PrinterTable &table, const QSharedMemory &memory)
{
    if (segmentBytes(memory) < sizeof table) {
        copyFromSegment(table, memory);
        return;
    }
    const auto *shared = static_cast<const PrinterTable *>(memory.constData());
    std::memcpy(&table, shared, offsetof(PrinterTable, records));
    for (int slot = 0; slot < PrinterSlots; ++slot) {
        if (shared->records[slot].inUse || table.records[slot].inUse)
            std::memcpy(&table.records[slot], &shared->records[slot], sizeof(PrinterRecord));
    }
}

#endif // FAUXPRINT_SHAREDSEGMENT_H
