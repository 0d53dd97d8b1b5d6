#include "ownfile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int refuse(QString *refusal, const QString &why)
{
    if (refusal)
        *refusal = why;
    return -1;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why a file as lstat or fstat saw it is not the user's own, or empty.
QString fileRefusal(const struct stat &status, OwnFileTypes types)
{
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("it is a symbolic link");
    const bool fifo = types == OwnFileTypes::RegularOrFifo && S_ISFIFO(status.st_mode);
    if (!S_ISREG(status.st_mode) && !fifo)
        return types == OwnFileTypes::Regular ? QStringLiteral("it is not a regular file")
                                              : QStringLiteral("it is not a regular file or a "
                                                               "FIFO");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("it belongs to uid %1, not to this user (uid %2)")
            .arg(status.st_uid)
            .arg(::geteuid());
    // A second name may be another user's hard link into the user's file.
    if (status.st_nlink != 1)
        return QStringLiteral("it has %1 links").arg(status.st_nlink);
    return QString();
}

} // namespace

QString directoryRefusal(int directoryFd)
{
    struct stat status;
    if (::fstat(directoryFd, &status) != 0)
        return systemError(errno);
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return QStringLiteral("its directory belongs to uid %1, not to this user (uid %2) or "
                              "root")
            .arg(status.st_uid)
            .arg(::geteuid());
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)
        return QStringLiteral("its directory is writable by others and not sticky");
    return QString();
}

namespace {

// Opens name, which exists, inside the directory open as directoryFd with
// flags, when it is the user's own.
int openExistingAt(int directoryFd, const char *name, int flags, OwnFileTypes types,
                   QString *refusal)
{
    // Looked at before it is opened, so that a link or a device is never
    // opened at all; and again once open, in case it was replaced between.
    struct stat status;
    if (::fstatat(directoryFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return refuse(refusal, systemError(errno));
    QString why = fileRefusal(status, types);
    if (!why.isEmpty())
        return refuse(refusal, why);
    const int fd = ::openat(directoryFd, name, flags);
    if (fd < 0) {
        const int error = errno;
        return refuse(refusal, error == ELOOP   ? QStringLiteral("it is a symbolic link")
                               : error == ENXIO ? QStringLiteral("it is a FIFO that nobody reads")
                                                : systemError(error));
    }
    why = ::fstat(fd, &status) == 0 ? fileRefusal(status, types) : systemError(errno);
    if (why.isEmpty())
        return fd;
    ::close(fd);
    return refuse(refusal, why);
}

// Opens path's directory, when it may hold a file of the user's, and hands
// it and the file's name to open.
template <typename Open>
int openInDirectory(const QByteArray &path, QString *refusal, Open open)
{
    const int slash = path.lastIndexOf('/');
    const QByteArray name = path.mid(slash + 1);
    const QByteArray directory = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/")
                                                                          : path.left(slash);
    if (name.isEmpty() || name == "." || name == "..")
        return refuse(refusal, QStringLiteral("it is not a file name"));
    const int directoryFd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0)
        return refuse(refusal, systemError(errno));
    const QString why = directoryRefusal(directoryFd);
    const int fd = why.isEmpty() ? open(directoryFd, name.constData()) : refuse(refusal, why);
    ::close(directoryFd);
    return fd;
}

} // namespace

int openOwnFileAt(int directoryFd, const char *name, int access, mode_t mode, OwnFileTypes types,
                  QString *refusal)
{
    const int flags = access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::openat(directoryFd, name, flags | O_CREAT | O_EXCL, mode);
    if (fd >= 0)
        return fd;   // made just now: the user's own
    if (errno != EEXIST)
        return refuse(refusal, systemError(errno));
    return openExistingAt(directoryFd, name, flags, types, refusal);
}

int openOwnFile(const QByteArray &path, int access, mode_t mode, OwnFileTypes types,
                QString *refusal)
{
    return openInDirectory(path, refusal, [&](int directoryFd, const char *name) {
        return openOwnFileAt(directoryFd, name, access, mode, types, refusal);
    });
}

QByteArray readOwnFile(const QByteArray &path, qint64 limit, QString *refusal)
{
    const int fd = openInDirectory(path, refusal, [&](int directoryFd, const char *name) {
        return openExistingAt(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                              OwnFileTypes::Regular, refusal);
    });
    if (fd < 0)
        return QByteArray();
    QByteArray bytes;
    bytes.resize(int(limit) + 1);
    qint64 size = 0;
    while (size <= limit) {
        const ssize_t got = ::read(fd, bytes.data() + size, std::size_t(limit + 1 - size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *refusal = systemError(errno);
            ::close(fd);
            return QByteArray();
        }
        if (got == 0)
            break;
        size += got;
    }
    ::close(fd);
    if (size > limit) {
        *refusal = QStringLiteral("it is longer than %1 bytes").arg(limit);
        return QByteArray();
    }
    bytes.resize(int(size));
    refusal->clear();
    return bytes;
}

bool writeWholeLine(int fd, const QByteArray &line)
{
    // SIGPIPE is held off this thread for the write; the one that a reader
    // gone raises is taken back, unless one was pending already (then it
    // is not ours to take).
    sigset_t pipeSignal;
    sigset_t previous;
    sigset_t pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const bool pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    ssize_t written;
    do
        written = ::write(fd, line.constData(), std::size_t(line.size()));
    while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE && !pendingBefore) {
        const timespec now{ 0, 0 };
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (written >= 0 && written < ssize_t(line.size())) {
        // A full disk took part of the line: it goes again, so that the
        // next line starts one of its own. (A pipe takes a line shorter
        // than PIPE_BUF whole or not at all.)
        struct stat status;
        if (written > 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
            && status.st_size >= written)
            while (::ftruncate(fd, status.st_size - written) < 0 && errno == EINTR) {
            }
        return false;
    }
    return written == ssize_t(line.size());
}
