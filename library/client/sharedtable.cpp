#include "sharedtable.h"

#include "controlowner.h"
#include "sharedsegment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace {

QString keyFile(const char *prefix, const char *segmentKey)
{
    return QDir::tempPath() + QLatin1Char('/') + keyFileName(prefix, segmentKey);
}

key_t systemKey(const QString &file)
{
    return QFile::exists(file) ? ftok(QFile::encodeName(file).constData(), 'Q') : key_t(-1);
}

} // namespace

QString SharedTable::segmentKeyFile(const char *key)
{
    return keyFile(SegmentKeyPrefix, key);
}

QString SharedTable::semaphoreKeyFile(const char *key)
{
    return keyFile(SemaphoreKeyPrefix, key);
}

int SharedTable::segmentId(const char *key)
{
    const key_t systemV = systemKey(segmentKeyFile(key));
    return systemV == -1 ? -1 : shmget(systemV, 0, 0);
}

int SharedTable::semaphoreId(const char *key)
{
    const key_t systemV = systemKey(semaphoreKeyFile(key));
    return systemV == -1 ? -1 : semget(systemV, 0, 0);
}

int SharedTable::attachedProcesses()
{
    return ::attachedProcesses(segmentId());
}

namespace {

// This process's own attachments to the table segment: a session keeps
// some, and a process attached to the segment is alive only when it is
// another one.
std::atomic<int> ownAttachments(0);

thread_local bool keptAttachments = false;

SharedTable::Attachment &sessionAttachment()
{
    thread_local SharedTable::Attachment attachment;
    return attachment;
}

} // namespace

int SharedTable::otherProcesses()
{
    const int attached = attachedProcesses();
    return attached < 0 ? attached : std::max(0, attached - ownAttachments);
}

void SharedTable::keepAttachments(bool keep)
{
    keptAttachments = keep;
}

bool SharedTable::heldByOthers() const
{
    const int attached = ::attachedProcesses(::segmentId(memory_));
    return attached == -1 || attached > 1;
}

int SharedTable::creatorProcess()
{
    struct shmid_ds status;
    const int id = segmentId();
    if (id == -1 || ::shmctl(id, IPC_STAT, &status) == -1)
        return -1;
    return int(status.shm_cpid);
}

SharedTable::Attachment::~Attachment()
{
    detach();
}

bool SharedTable::Attachment::attach(QString *refusal)
{
    if (!attachExisting(memory, QSharedMemory::ReadWrite, refusal))
        return false;
    ++ownAttachments;
    id = segmentId();
    return true;
}

void SharedTable::Attachment::detach(bool keep)
{
    if (!memory.isAttached())
        return;
    if (keep)
        detachKeeping(memory);
    else
        memory.detach();
    --ownAttachments;
    id = -1;
}

SharedTable::SharedTable()
    : owned_(keptAttachments ? nullptr : std::make_unique<Attachment>()),
      attachment_(owned_ ? *owned_ : sessionAttachment()), memory_(attachment_.memory),
      table_(attachment_.table.get())
{
}

SharedTable::~SharedTable()
{
    if (owned_)
        owned_->detach();
}

SharedTable::AttachResult SharedTable::examine()
{
    const int id = segmentId();
    if (id == -1 || !segmentExists(memory_))
        return NotFound;
    // Another user's, or open to all, is refused whether or not anyone
    // holds it.
    refusal_ = foreignObjects(memory_);
    if (!refusal_.isEmpty())
        return Refused;
    return attachedProcesses() > ownAttachments ? Attached : Abandoned;
}

void SharedTable::release()
{
    attachment_.detach(false);
}

bool SharedTable::attachAsFound()
{
    refusal_.clear();
    if (!memory_.isAttached() && !attachment_.attach(&refusal_))
        return false;
    refusal_ = foreignTable(::segmentId(memory_));
    if (refusal_.isEmpty())
        return true;
    attachment_.detach();
    return false;
}

SharedTable::AttachResult SharedTable::attach()
{
    // A kept attachment serves while it is the same segment, whose holders
    // are then counted by that id: no second look-up of the key.
    if (memory_.isAttached() && segmentId() == attachment_.id)
        return ::attachedProcesses(attachment_.id) > ownAttachments ? Attached : Abandoned;
    attachment_.detach();
    const AttachResult found = examine();
    if (found != Attached)
        return found;
    if (attachment_.attach(&refusal_))
        return Attached;
    if (!refusal_.isEmpty())
        return Refused;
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

// The table is kept with its attachment (for a session's life): a read
// copies the printers in use, not the whole table. An edit copies all of
// it both ways, so that it leaves no byte of a free slot as it found it.
bool SharedTable::read()
{
    SegmentLock lock(memory_);
    if (!lock.isLocked())
        return false;
    refreshFromSegment(*table_, memory_);
    return true;
}

bool SharedTable::readWhole(bool *changed)
{
    SegmentLock lock(memory_);
    if (!lock.isLocked())
        return false;
    const bool differs = std::memcmp(table_, memory_.constData(), segmentBytes(memory_)) != 0;
    if (differs)
        copyOut();
    if (changed)
        *changed = differs;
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
