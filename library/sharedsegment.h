// Moving the printer table into and out of the shared-memory segment, for
// every program that attaches to it.
#ifndef FAUXPRINT_SHAREDSEGMENT_H
#define FAUXPRINT_SHAREDSEGMENT_H

#include "printertable.h"

#include <QtCore/QFile>
#include <QtCore/QSharedMemory>

#include <algorithm>
#include <cstring>

#include <sys/ipc.h>
#include <sys/shm.h>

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

// Attaches to a segment that exists, and never tries otherwise. A failed
// attach() leaves behind a semaphore of the caller's own, which Qt removes
// again when the QSharedMemory goes. A simulator that started meanwhile
// would then lose the lock it holds: Qt makes the semaphore anew on its next
// unlock, one count too high, and two holders pass at once from then on. A
// segment that exists has its semaphore already, so attaching to it creates
// nothing. Only the library creates segments.
inline bool attachExisting(QSharedMemory &memory,
                           QSharedMemory::AccessMode mode = QSharedMemory::ReadWrite)
{
    return memory.isAttached() || (segmentExists(memory) && memory.attach(mode));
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

#endif // FAUXPRINT_SHAREDSEGMENT_H
