#include "sharedtable.h"

#include <QtCore/QtGlobal>

#include <cstring>

namespace {

// Holds the segment's system-wide lock for one scope, so that no early
// return can leave it taken.
class SegmentLock
{
public:
    explicit SegmentLock(QSharedMemory &memory) : memory_(memory), locked_(memory.lock()) {}
    ~SegmentLock() { if (locked_) memory_.unlock(); }
    bool isLocked() const { return locked_; }

private:
    QSharedMemory &memory_;
    const bool locked_;
};

} // namespace

SharedTable::SharedTable()
    : memory_(QString::fromLatin1(SharedMemoryKey)),
      table_(std::make_unique<PrinterTable>())
{
}

SharedTable::~SharedTable()
{
    if (memory_.isAttached())
        memory_.detach();
}

SharedTable::AttachResult SharedTable::attach()
{
    if (memory_.isAttached() || memory_.attach(QSharedMemory::ReadWrite))
        return Attached;
    return memory_.error() == QSharedMemory::NotFound ? NotFound : AttachFailed;
}

// Both copies move min(segment size, table size) bytes: a segment of another
// size, left by another build, is used as found and never overrun.
void SharedTable::copyOut()
{
    const size_t n = qMin(size_t(memory_.size()), sizeof(PrinterTable));
    std::memcpy(table_.get(), memory_.constData(), n);
}

void SharedTable::copyIn()
{
    const size_t n = qMin(size_t(memory_.size()), sizeof(PrinterTable));
    std::memcpy(memory_.data(), table_.get(), n);
}

bool SharedTable::read()
{
    SegmentLock lock(memory_);
    if (!lock.isLocked())
        return false;
    copyOut();
    return true;
}

bool SharedTable::edit(const std::function<bool(PrinterTable &)> &change)
{
    SegmentLock lock(memory_);
    if (!lock.isLocked())
        return false;
    copyOut();
    if (!change(*table_))
        return false;
    copyIn();
    return true;
}
