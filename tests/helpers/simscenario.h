// One simulator for the tool's tests through the real programs: a directory
// of its own (TMPDIR), a host process (simhost) and the tool on its
// side. Needs FAUXPRINT_CTL, CTL_SIMHOST and EXAMPLE_PRINTERS defined.
#ifndef FAUXPRINT_SIMSCENARIO_H
#define FAUXPRINT_SIMSCENARIO_H

#include "controllayout.h"
#include "ctlrun.h"
#include "segmentdir.h"
#include "sharedsegment.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QSharedMemory>
#include <QtTest/QtTest>

#include <memory>

#include <sys/shm.h>

// One simulator: its directory, its host process, and the tool on its side.
class Scenario
{
public:
    // hostOptions follow the directory on the host's command line. With
    // start false the host waits for startHost(): the directory can be
    // prepared first.
    explicit Scenario(const QStringList &variables = {}, const QStringList &hostOptions = {},
                      bool start = true)
    {
        environment = withTmpdir(dir.path());
        for (const QString &variable : variables)
            environment.insert(variable.section(QLatin1Char('='), 0, 0),
                               variable.section(QLatin1Char('='), 1));
        QFile::copy(QStringLiteral(EXAMPLE_PRINTERS), dir.filePath("printers.xml"));
        if (start)
            startHost(hostOptions);
    }
    // Cycles until one ends idle; a failure is shown with what the tool said.
    bool settled()
    {
        const Run run = ctl({ "cycle", "--until-idle" });
        if (run.status != 0)
            qWarning("cycle --until-idle: status %d, %s", run.status, run.err.constData());
        return run.status == 0;
    }
    // A host in the directory: the first, or one after the last has ended.
    void startHost(const QStringList &hostOptions = {})
    {
        host.setProcessEnvironment(environment);
        host.setStandardOutputFile(dir.filePath("host.log"), QIODevice::Append);
        host.start(QStringLiteral(CTL_SIMHOST), QStringList{ dir.path() } + hostOptions);
    }
    ~Scenario()
    {
        stopHost(host);
        // A host killed on the way leaves its segments: removed here, so
        // that one failure cannot cause the next.
        dir.removeIpcObjects();
    }

    bool started() { return dir.isValid() && host.waitForStarted() && ready(); }
    bool ready()
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            if (ctl({ "status" }).status == 0)
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    Run ctl(const QStringList &arguments) const { return runCtl(arguments, environment); }
    const QJsonObject status() const
    {
        return QJsonDocument::fromJson(ctl({ "status", "--json" }).out).object();
    }
    int counter(const char *name) const
    {
        return status()[QStringLiteral("counters")].toObject()[QLatin1String(name)].toInt(-1);
    }
    int cycles() const { return counter("cycles"); }
    void send(const QByteArray &line)
    {
        host.write(line + '\n');
        host.waitForBytesWritten(10000);
    }
    int count(const QByteArray &prefix) const
    {
        QFile log(dir.filePath("host.log"));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        int n = 0;
        for (const QByteArray &line : log.readAll().split('\n'))
            n += line.startsWith(prefix);
        return n;
    }
    // Whether process pid has the control segment attached, from its own
    // mappings. The count of attached processes would not do: every tool
    // and host on the machine looks into the user's control segments for a
    // moment when it checks that its table is its own.
    bool controlAttachedBy(qint64 pid) const
    {
        const QByteArray old = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
        QSharedMemory memory(QString::fromLatin1(ControlMemoryKey));
        qputenv("TMPDIR", old);
        const int id = segmentId(memory);
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        if (id == -1 || !maps.open(QIODevice::ReadOnly))
            return false;
        // address, permissions, offset, device, inode (the segment's id
        // for System V memory), "/SYSV<key> (deleted)"
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 6 && fields[5].startsWith("/SYSV")
                && fields[4].toLongLong() == id)
                return true;
        }
        return false;
    }
    // Changes the control segment in place (what no tool does); false
    // without one.
    template <typename Edit>
    bool editControl(Edit edit) const
    {
        std::unique_ptr<QSharedMemory> memory = controlMemory();
        if (!attachExisting(*memory))
            return false;
        edit(*static_cast<ControlBlock *>(memory->data()));
        detachKeeping(*memory);
        return true;
    }
    // Reads the control segment's header as the tool sees it.
    template <typename Read>
    auto control(Read read) const
    {
        std::unique_ptr<QSharedMemory> memory = controlMemory();
        // Several MiB: never on the stack.
        static const std::unique_ptr<const ControlBlock> empty(new ControlBlock());
        const bool attached = attachExisting(*memory, QSharedMemory::ReadOnly);
        const auto value =
            read(attached ? *static_cast<const ControlBlock *>(memory->constData()) : *empty);
        // Qt's own detach removes a segment, and its key file, that it
        // leaves with no process attached: a look at what a killed host
        // left would destroy it while the next host takes it over.
        detachKeeping(*memory);
        return value;
    }
    // The control segment of this scenario's directory, not attached.
    std::unique_ptr<QSharedMemory> controlMemory() const
    {
        const QByteArray old = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
        std::unique_ptr<QSharedMemory> memory(
            new QSharedMemory(QString::fromLatin1(ControlMemoryKey)));
        qputenv("TMPDIR", old);
        return memory;
    }

    SegmentDir dir;
    QProcessEnvironment environment;
    QProcess host;
};

#endif // FAUXPRINT_SIMSCENARIO_H
