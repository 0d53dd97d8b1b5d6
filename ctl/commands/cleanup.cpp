// Cleanup: what a process killed while attached to the segment leaves behind
// in the temporary directory. A process that ends normally removes what it
// created; a killed one leaves the table's segment and the control segment,
// their semaphores and the key files from which Qt derives their System V
// keys (see sharedtable.h).
#include "commands.h"

#include "controllayout.h"
#include "sharedsegment.h"
#include "sharedtable.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cerrno>
#include <cstdio>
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
// text when the segment may go. Objects that are not the user's own are
// neither locked nor removed, whoever runs this (root could remove them).
QString examine(Leftover &leftover)
{
    const QString foreign = foreignObjects(QSharedMemory(QString::fromLatin1(leftover.key)));
    if (!foreign.isEmpty())
        return foreign;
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

// A test hook: with FAUXPRINT_TEST_CLEANUP_STEP=N, cleanup stops before
// step N, says "paused N" on standard error and goes on once a line (or the
// end) comes on standard input, so that a test can start a host at exactly
// that point.
void pauseBefore(int step)
{
    bool given = false;
    const int pause = qEnvironmentVariableIntValue("FAUXPRINT_TEST_CLEANUP_STEP", &given);
    if (!given || pause != step)
        return;
    std::fprintf(stderr, "paused %d\n", step);
    std::fflush(stderr);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return;
}

} // namespace

// The order keeps a host that starts meanwhile whole. Qt takes a segment's
// lock (its semaphore) to attach to the segment or create it, and cleanup
// holds both locks from the look to the end: a starting host waits on one.
// The key files go first, then the segments, then the semaphores, by the
// ids found under the locks. The waiting host wakes when its semaphore is
// removed, and Qt makes everything anew from key files that it creates
// again: new ones, which nothing here removes afterwards. (Removing the key
// files last would take away the files through which that host had just
// made its new semaphore and segment: they would live on where neither the
// tool nor cleanup could find them.) A host that started before the locks
// were taken is attached, and cleanup refuses.
int runCleanup(Invocation &)
{
    Leftover leftovers[2] = { { SharedMemoryKey, "the shared memory segment" },
                              { ControlMemoryKey, "the control segment" } };
    pauseBefore(1);
    // Both are looked at, and locked, before anything goes: a host that is
    // still attached to either keeps both.
    for (Leftover &leftover : leftovers) {
        const QString refusal = examine(leftover);
        if (!refusal.isEmpty()) {
            release(leftovers);
            return fail(ExitFailed, refusal + QStringLiteral("; nothing removed"));
        }
    }
    pauseBefore(2);
    QStringList files[2];
    for (int i = 0; i < 2; ++i) {
        for (const QString &file : { SharedTable::segmentKeyFile(leftovers[i].key),
                                     SharedTable::semaphoreKeyFile(leftovers[i].key) }) {
            if (!QFile::exists(file))
                continue;
            if (!QFile::remove(file)) {
                release(leftovers);
                return fail(ExitFailed, QStringLiteral("cannot remove %1").arg(file));
            }
            files[i] << QStringLiteral("removed %1").arg(file);
        }
    }
    pauseBefore(3);
    QStringList segments[2];
    for (int i = 0; i < 2; ++i) {
        const Leftover &leftover = leftovers[i];
        if (leftover.segment == -1)
            continue;
        shmid_ds info;
        const bool examined = shmctl(leftover.segment, IPC_STAT, &info) == 0;
        if (shmctl(leftover.segment, IPC_RMID, nullptr) != 0) {
            release(leftovers);
            return fail(ExitFailed, QStringLiteral("cannot remove %1: %2")
                                        .arg(QLatin1String(leftover.name), systemError()));
        }
        segments[i] << QStringLiteral("removed %1 (id %2, %3 bytes)")
                           .arg(QLatin1String(leftover.name)).arg(leftover.segment)
                           .arg(examined ? qulonglong(info.shm_segsz) : 0);
    }
    pauseBefore(4);
    QStringList removed;
    for (int i = 0; i < 2; ++i) {
        Leftover &leftover = leftovers[i];
        removed << segments[i];
        // Removing the semaphore also releases the hold taken above.
        if (leftover.semaphore != -1) {
            if (semctl(leftover.semaphore, 0, IPC_RMID) != 0) {
                release(leftovers);
                return fail(ExitFailed, QStringLiteral("cannot remove the semaphore of %1: %2")
                                            .arg(QLatin1String(leftover.name), systemError()));
            }
            leftover.locked = false;
            removed << QStringLiteral("removed the semaphore of %1 (id %2)")
                           .arg(QLatin1String(leftover.name)).arg(leftover.semaphore);
        }
        removed << files[i];
    }
    if (removed.isEmpty())
        return printOut(QStringLiteral("nothing to remove in %1\n").arg(QDir::tempPath()));
    return printOut(removed.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}
