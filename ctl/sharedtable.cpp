#include "sharedtable.h"

#include "sharedsegment.h"

#include <QtCore/QtGlobal>

#include <cstring>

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

void SharedTable::copyOut()
{
    copyFromSegment(*table_, memory_);
}

void SharedTable::copyIn()
{
    copyToSegment(memory_, *table_);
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
