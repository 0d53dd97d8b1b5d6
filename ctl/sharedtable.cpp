/*
 * Reaches the shared printer table through QSharedMemory and also finds its System V objects by
 * recomputing Qt's key files, so they can be examined without attaching. After attaching, reads
 * and edits work on a private copy of the table, moved to or from the segment only under its lock.
 */
#include "sharedtable.h"

#include "sharedsegment.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QtGlobal>

#include <cstring>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace {

// Dropping all but letters could make two keys alike, so the hash covers the whole key: "a-1b"
// gives the prefix, "ab", then 40 hex digits.
QString keyFile(const char *prefix)
{
    const QByteArray key(SharedMemoryKey);
    QString name = QLatin1String(prefix);
    for (const char c : key) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            name += QLatin1Char(c);
    }
    name += QLatin1String(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
    return QDir::tempPath() + QLatin1Char('/') + name;
}

key_t systemKey(const QString &file)
{
    return QFile::exists(file) ? ftok(QFile::encodeName(file).constData(), 'Q') : key_t(-1);
}

} // namespace

QString SharedTable::segmentKeyFile()
{
    return keyFile("qipc_sharedmemory_");
}

QString SharedTable::semaphoreKeyFile()
{
    return keyFile("qipc_systemsem_");
}

int SharedTable::segmentId()
{
    const key_t key = systemKey(segmentKeyFile());
    // Size 0 without IPC_CREAT only looks up an existing segment.
    return key == -1 ? -1 : shmget(key, 0, 0);
}

int SharedTable::semaphoreId()
{
    const key_t key = systemKey(semaphoreKeyFile());
    return key == -1 ? -1 : semget(key, 0, 0);
}

int SharedTable::attachedProcesses()
{
    const int id = segmentId();
    shmid_ds info;
    if (id == -1 || shmctl(id, IPC_STAT, &info) != 0)
        return -1;
    return int(info.shm_nattch);
}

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
    if (memory_.isAttached())
        return Attached;
    // Counted before attaching, since this process would then count too. An unknown count, -1,
    // goes on to attach().
    if (attachedProcesses() == 0)
        return Abandoned;
    if (memory_.attach(QSharedMemory::ReadWrite))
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
    // Copied afresh within the hold, or writing back the whole table would undo other processes'
    // edits.
    copyOut();
    // A refused change stays in table_ until the next copyOut().
    if (!change(*table_))
        return false;
    copyIn();
    return true;
}
