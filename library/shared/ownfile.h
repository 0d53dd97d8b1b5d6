// The files that a user hands us by path (log files, the journal file, an
// answer's file): how they are opened, read and written, for the library
// and the control tool alike.
//
// Opened: never through a symbolic link, never blocking (a FIFO without a
// reader is not waited for), and only when the file is the user's own: a
// regular file (or, where the caller allows it, a FIFO) that belongs to the
// effective user and has one link, in a directory that nobody else can
// change (the user's or root's, writable by no one else) or that is sticky,
// as /tmp is, where nobody removes or renames another's files. A missing
// file is created with the caller's mode.
//
// Written: one line in one write(), with SIGPIPE held off this thread, so a
// reader that has gone costs the line and never the process; a line the
// file takes only in part is cut back out of it, so no file ever holds half
// a line.
#ifndef FAUXPRINT_OWNFILE_H
#define FAUXPRINT_OWNFILE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <sys/types.h>

enum class OwnFileTypes { Regular, RegularOrFifo };

// Opens name inside the directory open as directoryFd, with access (O_WRONLY,
// O_RDWR, and O_APPEND where wanted), creating it with mode when missing.
// Returns the descriptor, or -1 with why in *refusal (one line: "it is a
// symbolic link", "it belongs to uid 65534, not to this user (uid 0)", or
// the system's error text).
int openOwnFileAt(int directoryFd, const char *name, int access, mode_t mode, OwnFileTypes types,
                  QString *refusal);
// The same for a path: its directory is checked as well.
int openOwnFile(const QByteArray &path, int access, mode_t mode, OwnFileTypes types,
                QString *refusal);
// The bytes of path, a regular file of the user's that exists (never
// created), read whole when it holds at most limit bytes. Empty, with why in
// *refusal, when it cannot be read; *refusal is empty on success.
QByteArray readOwnFile(const QByteArray &path, qint64 limit, QString *refusal);
// Why the directory open as directoryFd may not hold a file of the user's,
// or an empty text when it may.
QString directoryRefusal(int directoryFd);

// Writes line whole with one write() or not at all; false when it is not in
// the file (the reader gone, a full pipe or disk, any error).
bool writeWholeLine(int fd, const QByteArray &line);

#endif // FAUXPRINT_OWNFILE_H
