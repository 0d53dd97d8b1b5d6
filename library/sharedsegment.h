// Moving the printer table into and out of the shared-memory segment, for
// every program that attaches to it.
#ifndef FAUXPRINT_SHAREDSEGMENT_H
#define FAUXPRINT_SHAREDSEGMENT_H

#include "printertable.h"

#include <QtCore/QSharedMemory>

#include <algorithm>
#include <cstring>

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
