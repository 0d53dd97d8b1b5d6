// Cleanup: what a process killed while attached to the segment leaves behind
// in the temporary directory. A process that ends normally removes what it
// created; a killed one leaves the segment, its semaphore and the two key
// files from which Qt derives their System V keys (see sharedtable.h).
#include "commands.h"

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

} // namespace

int runCleanup(Invocation &)
{
    const QString segmentFile = SharedTable::segmentKeyFile();
    const QString semaphoreFile = SharedTable::semaphoreKeyFile();
    const int segment = SharedTable::segmentId();
    const int semaphore = SharedTable::semaphoreId();

    if (semaphore != -1 && !lockSemaphore(semaphore))
        return fail(ExitFailed, errno == EAGAIN
                    ? QStringLiteral("the segment's lock is held by a running process; "
                                     "nothing removed")
                    : QStringLiteral("cannot take the segment's lock: %1; nothing removed")
                          .arg(systemError()));
    QStringList removed;
    if (segment != -1) {
        shmid_ds info;
        QString refusal;
        if (shmctl(segment, IPC_STAT, &info) != 0)
            refusal = QStringLiteral("cannot examine the shared memory segment: %1")
                          .arg(systemError());
        else if (info.shm_nattch > 0)
            refusal = QStringLiteral("%1 process(es) attached to the shared memory segment")
                          .arg(info.shm_nattch);
        else if (shmctl(segment, IPC_RMID, nullptr) != 0)
            refusal = QStringLiteral("cannot remove the shared memory segment: %1")
                          .arg(systemError());
        if (!refusal.isEmpty()) {
            if (semaphore != -1)
                unlockSemaphore(semaphore);
            return fail(ExitFailed, refusal + QStringLiteral("; nothing removed"));
        }
        removed << QStringLiteral("removed the shared memory segment (id %1, %2 bytes)")
                       .arg(segment).arg(info.shm_segsz);
    }
    // Removing the semaphore also releases the hold taken above.
    if (semaphore != -1) {
        if (semctl(semaphore, 0, IPC_RMID) != 0) {
            unlockSemaphore(semaphore);
            return fail(ExitFailed, QStringLiteral("cannot remove the segment's semaphore: %1")
                                        .arg(systemError()));
        }
        removed << QStringLiteral("removed the segment's semaphore (id %1)").arg(semaphore);
    }
    for (const QString &file : { segmentFile, semaphoreFile }) {
        if (!QFile::exists(file))
            continue;
        if (!QFile::remove(file))
            return fail(ExitFailed, QStringLiteral("cannot remove %1").arg(file));
        removed << QStringLiteral("removed %1").arg(file);
    }
    if (removed.isEmpty())
        return printOut(QStringLiteral("nothing to remove in %1\n").arg(QDir::tempPath()));
    return printOut(removed.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}
