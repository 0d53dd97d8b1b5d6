// Runs fauxprint-ctl as a script would and keeps what it said.
#ifndef FAUXPRINT_TESTS_CTLRUN_H
#define FAUXPRINT_TESTS_CTLRUN_H

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStringList>

struct Run
{
    int status = -1;   // -1: did not end normally within a minute
    QByteArray out;
    QByteArray err;
};

inline Run runProgram(const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

inline Run runCtl(const QStringList &arguments,
                  const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    return runProgram(QStringLiteral(FAUXPRINT_CTL), arguments, environment);
}

// The environment with TMPDIR set to dir: another simulator's world.
inline QProcessEnvironment withTmpdir(const QString &dir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), dir);
    return environment;
}

// Lines of a host's log file so far that equal line.
inline int countLines(const QString &path, const QByteArray &line)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    for (const QByteArray &printed : log.readAll().split('\n'))
        n += printed == line;
    return n;
}

// Asks a test host (simhost) to end, and kills it if it does not.
// A killed host leaves its segments behind: the test's SegmentDir removes
// them when it goes.
inline void stopHost(QProcess &host)
{
    if (host.state() == QProcess::NotRunning)
        return;
    host.write("quit\n");
    host.closeWriteChannel();
    if (!host.waitForFinished(30000)) {
        host.kill();
        host.waitForFinished();
    }
}

#endif // FAUXPRINT_TESTS_CTLRUN_H
