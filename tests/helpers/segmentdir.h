// Temporary directories for the processes of a test that meet on the shared
// segment: their TMPDIR, and usually their working directory.
//
// Qt 5 turns a key file in the temporary directory into a System V key with
// ftok, which keeps only the low 16 bits of the file's inode: two fresh
// directories can meet the same key, and a segment or semaphore that a
// killed process left behind stays in the way until someone removes it. So
// a SegmentDir creates the key files of both the library's segments (the
// table and the control segment) itself and takes another directory
// while one of their keys is in use, and on destruction removes the segment
// and semaphore of those keys while the same key file is still in place:
// what its processes created and a killed one could not remove. (A process
// that ends normally removes what it created, key file included; Qt makes a
// new file the next time, which may meet any key, so nothing is removed by
// the key of a file that the SegmentDir did not make.)
//
// A key that nothing uses yet is free to any directory made later: while
// one test's control segment is still to come, another test's host could
// make its own under the same key. So the keys are also claimed among the
// tests running on the machine, in a directory of one file per key that
// names the claiming process (KeyRegistry, shared with the Node package's
// tests); a claim whose process has gone is taken over.
#ifndef FAUXPRINT_TESTS_SEGMENTDIR_H
#define FAUXPRINT_TESTS_SEGMENTDIR_H

#include "controllayout.h"
#include "printertable.h"
#include "sharedsegment.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <memory>
#include <vector>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>

// The keys claimed by the tests running on this machine: a file per key,
// named by it in hex, holding the claiming process's id.
class KeyRegistry
{
public:
    static bool claim(key_t key)
    {
        const QByteArray file = path(key);
        if (file.isEmpty())
            return false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                const QByteArray pid = QByteArray::number(qint64(::getpid()));
                const bool written = ::write(fd, pid.constData(), size_t(pid.size())) == pid.size();
                ::close(fd);
                return written;
            }
            if (errno != EEXIST || holderAlive(file))
                return false;
            ::unlink(file.constData());   // its process has gone
        }
        return false;
    }
    static void release(key_t key)
    {
        const QByteArray file = path(key);
        if (!file.isEmpty() && holder(file) == ::getpid())
            ::unlink(file.constData());
    }

private:
    static QByteArray path(key_t key)
    {
        const QByteArray dir = "/tmp/fauxprint-test-keys-" + QByteArray::number(::geteuid());
        if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
            return QByteArray();
        struct stat status;
        if (::lstat(dir.constData(), &status) != 0 || !S_ISDIR(status.st_mode)
            || status.st_uid != ::geteuid())
            return QByteArray();
        char name[16];
        std::snprintf(name, sizeof name, "%08x", unsigned(key));
        return dir + '/' + QByteArray(name);
    }
    static pid_t holder(const QByteArray &file)
    {
        QFile claim(QFile::decodeName(file));
        return claim.open(QIODevice::ReadOnly) ? pid_t(claim.readAll().trimmed().toLongLong())
                                               : pid_t(0);
    }
    static bool holderAlive(const QByteArray &file)
    {
        const pid_t pid = holder(file);
        // A claim still being written (no id yet) counts as alive.
        return pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH;
    }
};

class SegmentDir
{
public:
    SegmentDir()
    {
        // Directories met on the way stay until the end, so that the next
        // try cannot get their inodes again.
        std::vector<std::unique_ptr<QTemporaryDir>> taken;
        for (int attempt = 0; attempt < 50; ++attempt) {
            dir.reset(new QTemporaryDir);
            if (dir->isValid() && claimKeys())
                return;
            releaseKeys();
            taken.push_back(std::move(dir));
        }
    }
    ~SegmentDir()
    {
        removeIpcObjects();
        releaseKeys();
        if (tmpdirChanged && !hadTmpdir)
            qunsetenv("TMPDIR");
        else if (tmpdirChanged)
            qputenv("TMPDIR", previousTmpdir);
    }
    SegmentDir(const SegmentDir &) = delete;
    SegmentDir &operator=(const SegmentDir &) = delete;

    bool isValid() const { return dir && dir->isValid(); }

    // Makes this directory the temporary directory of the test process and
    // of the processes it starts from now on, until the SegmentDir goes: then
    // the TMPDIR from before is back, and the next SegmentDir is made there.
    // A QSharedMemory made before needs setKey again to see it.
    bool useAsTempDir()
    {
        if (!isValid())
            return false;
        if (!tmpdirChanged) {
            hadTmpdir = qEnvironmentVariableIsSet("TMPDIR");
            previousTmpdir = qgetenv("TMPDIR");
            tmpdirChanged = true;
        }
        return qputenv("TMPDIR", QFile::encodeName(dir->path()));
    }
    QString path() const { return dir->path(); }
    QString filePath(const QString &name) const { return dir->filePath(name); }

    // The key file of the table segment's lock (a System V semaphore).
    QString lockKeyFile() const { return keyFile(SemaphoreKeyPrefix, SharedMemoryKey); }

    // The key file of one of the library's objects here: the segment named
    // segmentKey, or with lock the semaphore that locks it.
    QString keyFilePath(const char *segmentKey, bool lock) const
    {
        return keyFile(lock ? SemaphoreKeyPrefix : SegmentKeyPrefix, segmentKey);
    }

    // The System V key of one of the library's objects here: the segment
    // named segmentKey, or with lock the semaphore that locks it.
    key_t systemKey(const char *segmentKey, bool lock) const
    {
        return keyOf(lock ? SemaphoreKeyPrefix : SegmentKeyPrefix, segmentKey);
    }

    // Processes blocked on the segment's lock right now.
    int lockWaiters() const
    {
        const int id = semget(keyOf(SemaphoreKeyPrefix, SharedMemoryKey), 0, 0);
        return id < 0 ? 0 : semctl(id, 0, GETNCNT);
    }

    void removeIpcObjects() const
    {
        if (!isValid())
            return;
        for (int i = 0; i < KeyFiles; ++i) {
            const char *prefix = Prefixes[i % 2];
            const char *segmentKey = SegmentKeys[i / 2];
            struct stat status;
            if (stat(QFile::encodeName(keyFile(prefix, segmentKey)).constData(), &status) != 0
                || status.st_ino != inodes[i])
                continue;
            const key_t key = keyOf(prefix, segmentKey);
            const int segment = shmget(key, 0, 0);
            if (segment >= 0)
                shmctl(segment, IPC_RMID, nullptr);
            const int semaphore = semget(key, 0, 0);
            if (semaphore >= 0)
                semctl(semaphore, 0, IPC_RMID);
        }
    }

private:
    static constexpr const char *Prefixes[2] = {SegmentKeyPrefix, SemaphoreKeyPrefix};
    static constexpr const char *SegmentKeys[2] = {SharedMemoryKey, ControlMemoryKey};
    static constexpr int KeyFiles = 4;   // both prefixes for both segments

    QString keyFile(const char *prefix, const char *segmentKey) const
    {
        return dir->filePath(keyFileName(prefix, segmentKey));
    }

    key_t keyOf(const char *prefix, const char *segmentKey) const
    {
        return ftok(QFile::encodeName(keyFile(prefix, segmentKey)).constData(), 'Q');
    }

    bool claimKeys()
    {
        for (int i = 0; i < KeyFiles; ++i) {
            const char *prefix = Prefixes[i % 2];
            const char *segmentKey = SegmentKeys[i / 2];
            // 0600, as the library makes them: they tell others nothing.
            QFile file(keyFile(prefix, segmentKey));
            struct stat status;
            if (!file.open(QIODevice::WriteOnly)
                || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                || fstat(file.handle(), &status) != 0)
                return false;
            inodes[i] = status.st_ino;
            file.close();
            const key_t key = keyOf(prefix, segmentKey);
            if (key == -1)
                return false;
            // Two files of the directory itself can meet on a key as well.
            keys[i] = key;
            if (std::find(keys, keys + i, key) != keys + i)
                return false;
            if (shmget(key, 0, 0) >= 0 || errno != ENOENT)
                return false;
            if (semget(key, 0, 0) >= 0 || errno != ENOENT)
                return false;
            if (!KeyRegistry::claim(key))
                return false;
            claimed[i] = true;
        }
        return true;
    }

    void releaseKeys()
    {
        for (int i = 0; i < KeyFiles; ++i) {
            if (claimed[i])
                KeyRegistry::release(keys[i]);
            claimed[i] = false;
        }
    }

    std::unique_ptr<QTemporaryDir> dir;
    ino_t inodes[KeyFiles] = {};   // of the key files this directory made
    key_t keys[KeyFiles] = {};
    bool claimed[KeyFiles] = {};   // in the KeyRegistry
    bool tmpdirChanged = false;
    bool hadTmpdir = false;
    QByteArray previousTmpdir;
};

#endif // FAUXPRINT_TESTS_SEGMENTDIR_H
