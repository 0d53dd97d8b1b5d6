// Child processes of the reliability tests.
#ifndef FAUXPRINT_TESTS_CHILDPROCESS_H
#define FAUXPRINT_TESTS_CHILDPROCESS_H

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>

// Runs the process in dir (a SegmentDir's path), with dir as its temporary
// directory as well: the processes of one test case meet on a segment of
// their own, and a segment that a killed process leaves behind never reaches
// the next case.
inline void prepare(QProcess &process, const QString &dir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), dir);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(dir);
}

// What a process has written so far into a file (empty while there is none).
inline QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#endif // FAUXPRINT_TESTS_CHILDPROCESS_H
