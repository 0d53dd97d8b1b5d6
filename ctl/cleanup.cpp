// Cleanup: what a process killed while attached to the segment leaves behind
// in the temporary directory. A process that ends normally removes what it
// created; a killed one leaves the table's segment and the control segment,
// their semaphores and the key files from which Qt derives their System V
// keys (see sharedtable.h).
#include "commands.h"

#include "controllayout.h"
#include "sharedtable.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cerrno>
#include <cstring>

#include <sys/sem.h>
#include <sys/shm.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Takes the segment's lock as Qt does (undone if this process dies), so that
// no process attaches between the look and the removal; a process that holds
// the lock is at work on the segment.
bool lockSemaphore(int id)
{
    sembuf operation{ 0, -1, short(SEM_UNDO | IPC_NOWAIT) };
    return semop(id, &operation, 1) == 0;
}

void unlockSemaphore(int id)
{
    sembuf operation{ 0, 1, short(SEM_UNDO) };
    semop(id, &operation, 1);
}

// One segment of the library's: the table, or the control segment beside it.
struct Leftover
{
    const char *key;
    const char *name;   // as the lines below call it
    int segment = -1;
    int semaphore = -1;
    bool locked = false;
};

void release(Leftover (&leftovers)[2])
{
    for (Leftover &leftover : leftovers) {
        if (leftover.locked)
            unlockSemaphore(leftover.semaphore);
        leftover.locked = false;
    }
}

// Takes the segment's lock and makes sure no process is attached; an empty
// text when the segment may go.
QString examine(Leftover &leftover)
{
    leftover.segment = SharedTable::segmentId(leftover.key);
    leftover.semaphore = SharedTable::semaphoreId(leftover.key);
    if (leftover.semaphore != -1) {
        if (!lockSemaphore(leftover.semaphore))
            return errno == EAGAIN
                ? QStringLiteral("the lock of %1 is held by a running process")
                      .arg(QLatin1String(leftover.name))
                : QStringLiteral("cannot take the lock of %1: %2")
                      .arg(QLatin1String(leftover.name), systemError());
        leftover.locked = true;
    }
    if (leftover.segment == -1)
        return QString();
    shmid_ds info;
    if (shmctl(leftover.segment, IPC_STAT, &info) != 0)
        return QStringLiteral("cannot examine %1: %2")
            .arg(QLatin1String(leftover.name), systemError());
    if (info.shm_nattch > 0)
        return QStringLiteral("%1 process(es) attached to %2")
            .arg(info.shm_nattch).arg(QLatin1String(leftover.name));
    return QString();
}

} // namespace

int runCleanup(Invocation &)
{
    Leftover leftovers[2] = { { SharedMemoryKey, "the shared memory segment" },
                              { ControlMemoryKey, "the control segment" } };
    // Both are looked at, and locked, before anything goes: a host that is
    // still attached to either keeps both.
    for (Leftover &leftover : leftovers) {
        const QString refusal = examine(leftover);
        if (!refusal.isEmpty()) {
            release(leftovers);
            return fail(ExitFailed, refusal + QStringLiteral("; nothing removed"));
        }
    }
    QStringList removed;
    for (Leftover &leftover : leftovers) {
        const QString name = QLatin1String(leftover.name);
        if (leftover.segment != -1) {
            shmid_ds info;
            const bool examined = shmctl(leftover.segment, IPC_STAT, &info) == 0;
            if (shmctl(leftover.segment, IPC_RMID, nullptr) != 0) {
                release(leftovers);
                return fail(ExitFailed,
                            QStringLiteral("cannot remove %1: %2").arg(name, systemError()));
            }
            removed << QStringLiteral("removed %1 (id %2, %3 bytes)")
                           .arg(name).arg(leftover.segment)
                           .arg(examined ? qulonglong(info.shm_segsz) : 0);
        }
        // Removing the semaphore also releases the hold taken above.
        if (leftover.semaphore != -1) {
            if (semctl(leftover.semaphore, 0, IPC_RMID) != 0) {
                release(leftovers);
                return fail(ExitFailed, QStringLiteral("cannot remove the semaphore of %1: %2")
                                            .arg(name, systemError()));
            }
            leftover.locked = false;
            removed << QStringLiteral("removed the semaphore of %1 (id %2)")
                           .arg(name).arg(leftover.semaphore);
        }
        for (const QString &file : { SharedTable::segmentKeyFile(leftover.key),
                                     SharedTable::semaphoreKeyFile(leftover.key) }) {
            if (!QFile::exists(file))
                continue;
            if (!QFile::remove(file))
                return fail(ExitFailed, QStringLiteral("cannot remove %1").arg(file));
            removed << QStringLiteral("removed %1").arg(file);
        }
    }
    if (removed.isEmpty())
        return printOut(QStringLiteral("nothing to remove in %1\n").arg(QDir::tempPath()));
    return printOut(removed.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}
