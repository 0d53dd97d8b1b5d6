// One simulator per TMPDIR, and nothing shared between two: the owner record
// in the control segment, a second host refused while the first lives, keys
// of two directories that meet, and what a run that ended leaves behind for
// its readers. Through the real programs: the library in its test host
// (simhost) and fauxprint-ctl.
#include "simscenario.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>

#include <csignal>
#include <vector>

#include <fcntl.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lines a host printed that hold an error.
QByteArrayList errorLines(const QString &log)
{
    QFile file(log);
    QByteArrayList errors;
    if (!file.open(QIODevice::ReadOnly))
        return errors;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.contains("] ERROR "))
            errors << line;
    return errors;
}

// A host beside a scenario's, in the same TMPDIR and working directory.
class SecondHost
{
public:
    SecondHost(const Scenario &sim, const QString &log) : log_(log)
    {
        host.setProcessEnvironment(sim.environment);
        host.setStandardOutputFile(log);
        host.start(QStringLiteral(CTL_SIMHOST), { sim.dir.path() });
    }
    ~SecondHost() { stopHost(host); }
    // "ready" or "init failed" once the host has said which.
    QByteArray initialised() const
    {
        QFile file(log_);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        // Printed as a document without text: with a space after it.
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line == "ready " || line == "init failed ")
                return line.trimmed();
        return QByteArray();
    }

    QProcess host;

private:
    QString log_;
};

// What a refused host must leave as it was.
struct Snapshot
{
    QByteArray printers;
    QByteArray journal;
    QByteArray faults;
    QJsonValue counters;
    QJsonValue delays;
    QJsonValue owner;
    bool operator==(const Snapshot &other) const
    {
        return printers == other.printers && journal == other.journal
            && faults == other.faults && counters == other.counters
            && delays == other.delays && owner == other.owner;
    }
};

Snapshot snapshot(const Scenario &sim)
{
    const QJsonObject status = sim.status();
    return { sim.ctl({ "list" }).out, sim.ctl({ "journal", "--json" }).out,
             sim.ctl({ "faults" }).out, status[QStringLiteral("counters")],
             status[QStringLiteral("delays")], status[QStringLiteral("owner")] };
}

// A simulator with something in every part of its state.
bool populate(Scenario &sim)
{
    return sim.ctl({ "delays", "0.25", "0.5" }).status == 0
        && sim.ctl({ "fault", "0", "drop" }).status == 0
        && sim.ctl({ "set", "7", "--hostname", "isolated-7", "--ip", "10.7.7.7" }).status == 0
        && sim.ctl({ "cycle", "--wait" }).status == 0;
}

int shmIdOf(key_t key)
{
    return key == -1 ? -1 : shmget(key, 0, 0);
}

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

void killHost(QProcess &host)
{
    ::kill(pid_t(host.processId()), SIGKILL);
    host.waitForFinished(30000);
}

} // namespace

class tst_Isolation : public QObject
{
    Q_OBJECT
private slots:
    void ownerRecord();
    void secondHostRefused();
    void deadHostTakenOver_data();
    void deadHostTakenOver();
    void keysThatMeet_data();
    void keysThatMeet();
    void deadRunKept();
    void keyFilesMadeBefore_data();
    void keyFilesMadeBefore();
    void cleanupBesideStartingHost_data();
    void cleanupBesideStartingHost();
};

void tst_Isolation::ownerRecord()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    const int tableId = shmIdOf(sim.dir.systemKey(SharedMemoryKey, false));
    QVERIFY(tableId >= 0);
    const auto record = [](const ControlBlock &b) {
        return std::make_tuple(QString::fromUtf8(b.ownerTmpdir), b.tableShmId, b.tableKey,
                               b.run.load(), b.ownerPid);
    };
    const auto first = sim.control(record);
    QCOMPARE(std::get<0>(first), canonical(sim.dir.path()));
    QCOMPARE(std::get<1>(first), tableId);
    QCOMPARE(std::get<2>(first), int(sim.dir.systemKey(SharedMemoryKey, false)));
    QVERIFY(std::get<3>(first) != 0);
    QCOMPARE(std::get<4>(first), int(sim.host.processId()));

    const QJsonObject owner = sim.status()[QStringLiteral("owner")].toObject();
    QCOMPARE(owner[QStringLiteral("pid")].toInt(), int(sim.host.processId()));
    QCOMPARE(owner[QStringLiteral("tmpdir")].toString(), canonical(sim.dir.path()));

    // A new host starts the journal from entry 1 again: a new run.
    killHost(sim.host);
    sim.startHost();
    QVERIFY(sim.host.waitForStarted());
    // The new host writes its record field by field: wait for the run, which
    // comes after the owner.
    QTRY_COMPARE_WITH_TIMEOUT(sim.control(record) != first
                                  && std::get<4>(sim.control(record)) == int(sim.host.processId())
                                  && std::get<3>(sim.control(record)) != 0,
                              true, 30000);
    const auto second = sim.control(record);
    QVERIFY(std::get<3>(second) != 0);
    QVERIFY(std::get<3>(second) != std::get<3>(first));
}

void tst_Isolation::secondHostRefused()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QVERIFY(populate(sim));
    const Snapshot before = snapshot(sim);

    SecondHost second(sim, sim.dir.filePath("second.log"));
    QTRY_VERIFY_WITH_TIMEOUT(!second.initialised().isEmpty(), 30000);
    QCOMPARE(second.initialised(), QByteArray("init failed"));
    const QByteArrayList errors = errorLines(sim.dir.filePath("second.log"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(" [SIM] ERROR another simulator (process "
                                       + QByteArray::number(sim.host.processId()) + ")"),
             errors.first().constData());

    // The first one's table, journal, counters, faults and delays are as
    // they were, and it goes on serving.
    QVERIFY(snapshot(sim) == before);
    QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
}

void tst_Isolation::deadHostTakenOver_data()
{
    QTest::addColumn<bool>("killed");   // else terminated, its process alive

    QTest::newRow("killed") << true;
    QTest::newRow("terminated") << false;
}

void tst_Isolation::deadHostTakenOver()
{
    QFETCH(bool, killed);

    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QVERIFY(populate(sim));
    if (killed) {
        killHost(sim.host);
    } else {
        sim.send("terminate");
        QTRY_COMPARE_WITH_TIMEOUT(sim.ctl({ "cycle" }).status, 3, 30000);
    }
    SecondHost second(sim, sim.dir.filePath("second.log"));
    QTRY_VERIFY_WITH_TIMEOUT(!second.initialised().isEmpty(), 30000);
    QCOMPARE(second.initialised(), QByteArray("ready"));
    QCOMPARE(sim.status()[QStringLiteral("owner")].toObject()[QStringLiteral("pid")].toInt(),
             int(second.host.processId()));
    QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
}

void tst_Isolation::keysThatMeet_data()
{
    QTest::addColumn<bool>("table");     // the table segments' keys meet
    QTest::addColumn<bool>("control");   // the control segments' keys meet
    QTest::addColumn<int>("listStatus"); // of "list" beside the refused host

    QTest::newRow("table") << true << false << 1;
    QTest::newRow("control") << false << true << 3;
    QTest::newRow("both") << true << true << 1;
}

void tst_Isolation::keysThatMeet()
{
    QFETCH(bool, table);
    QFETCH(bool, control);
    QFETCH(int, listStatus);

    Scenario first({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(first.started());
    QVERIFY(populate(first));
    const Snapshot before = snapshot(first);

    // ftok() keeps the low 16 bits of the key file's inode: a key file with
    // the same inode gives the same key. A link to the first directory's is
    // one for certain, where a hunt for a matching inode may not end.
    Scenario other({ "FAUXPRINT_CLOCK=manual" }, {}, false);
    QVERIFY(other.dir.isValid());
    for (const char *key : { SharedMemoryKey, ControlMemoryKey }) {
        if (key == SharedMemoryKey ? !table : !control)
            continue;
        const QString mine = other.dir.keyFilePath(key, false);
        QVERIFY(QFile::remove(mine));
        QVERIFY(::link(QFile::encodeName(first.dir.keyFilePath(key, false)).constData(),
                       QFile::encodeName(mine).constData()) == 0);
        QCOMPARE(other.dir.systemKey(key, false), first.dir.systemKey(key, false));
    }
    other.startHost();
    QTRY_VERIFY_WITH_TIMEOUT(countLines(other.dir.filePath("host.log"), "init failed ") == 1,
                             30000);
    const QByteArrayList errors = errorLines(other.dir.filePath("host.log"));
    QCOMPARE(errors.size(), 1);
    const QByteArray pid = QByteArray::number(first.host.processId());
    QVERIFY2(errors.first().startsWith(" [SIM] ERROR ")
                 && errors.first().contains("process " + pid + " in TMPDIR "
                                            + QFile::encodeName(canonical(first.dir.path()))),
             errors.first().constData());
    QVERIFY(snapshot(first) == before);

    // The tool beside the refused host shows none of the first one's.
    const Run journal = other.ctl({ "journal" });
    QCOMPARE(journal.status, 1);
    QCOMPARE(journal.err.count('\n'), 1);
    QCOMPARE(journal.out, QByteArray());
    const Run list = other.ctl({ "list" });
    QCOMPARE(list.status, listStatus);
    QCOMPARE(list.out, QByteArray());
    QVERIFY(snapshot(first) == before);
}

void tst_Isolation::deadRunKept()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QVERIFY(populate(sim));
    const QByteArray journal = sim.ctl({ "journal" }).out;
    QVERIFY(!journal.isEmpty());
    killHost(sim.host);

    // Every command that needs a living simulator says it ended, and
    // changes nothing.
    const QList<QStringList> live = {
        { "cycle" }, { "seed", "1" }, { "clock", "auto" }, { "reset" },
        { "journal", "--clear" }, { "fault", "1", "drop" }, { "fault", "0", "clear" },
        { "fault", "--clear-all" }, { "wait", "idle" }, { "list" }, { "delays", "1", "2" },
    };
    for (const QStringList &arguments : live) {
        const Run run = sim.ctl(arguments);
        QVERIFY2(run.status == 3, qPrintable(arguments.join(' ') + ": " + run.err));
        QCOMPARE(run.err.count('\n'), 1);
    }
    // The journal of the run stays readable, as often as asked.
    for (int i = 0; i < 2; ++i) {
        const Run read = sim.ctl({ "journal" });
        QCOMPARE(read.status, 0);
        QCOMPARE(read.out, journal);
        QCOMPARE(read.err,
                 QByteArray("fauxprint-ctl: warning: the simulator ended: this is the journal of its "
                            "last run\n"));
    }
    QVERIFY(shmIdOf(sim.dir.systemKey(ControlMemoryKey, false)) >= 0);
    QVERIFY(shmIdOf(sim.dir.systemKey(SharedMemoryKey, false)) >= 0);
    QVERIFY(QFile::exists(sim.dir.keyFilePath(ControlMemoryKey, false)));
}

void tst_Isolation::keyFilesMadeBefore_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("the user's, 0600") << "file" << true;
    QTest::newRow("writable by others") << "open" << false;
    QTest::newRow("a link to a file of the user's") << "link" << false;
}

// The key files that a SegmentDir makes before the host starts are used as
// they are when they are fit; others are refused.
void tst_Isolation::keyFilesMadeBefore()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);

    Scenario sim({}, {}, false);
    QVERIFY(sim.dir.isValid());
    const QString keyFile = sim.dir.keyFilePath(SharedMemoryKey, false);
    if (kind == QLatin1String("open")) {
        QVERIFY(::chmod(QFile::encodeName(keyFile).constData(), 0666) == 0);
    } else if (kind == QLatin1String("link")) {
        const QString target = sim.dir.filePath("target");
        QVERIFY(QFile::rename(keyFile, target));
        QVERIFY(QFile::link(target, keyFile));
    }
    sim.startHost();
    QTRY_VERIFY_WITH_TIMEOUT(countLines(sim.dir.filePath("host.log"), "ready ")
                                 + countLines(sim.dir.filePath("host.log"), "init failed ") == 1,
                             30000);
    QCOMPARE(countLines(sim.dir.filePath("host.log"), "ready "), int(accepted));
    const QByteArrayList errors = errorLines(sim.dir.filePath("host.log"));
    QCOMPARE(errors.size(), int(!accepted));
    if (!accepted)
        QVERIFY2(errors.first().contains("ERROR refused the key file "), errors.first().constData());
}

void tst_Isolation::cleanupBesideStartingHost_data()
{
    QTest::addColumn<int>("step");   // cleanup stops before it while the host starts
    QTest::addColumn<int>("cleanupStatus");

    QTest::newRow("before the locks") << 1 << 1;
    QTest::newRow("before the key files") << 2 << 0;
    QTest::newRow("before the segments") << 3 << 0;
    QTest::newRow("before the semaphores") << 4 << 0;
}

void tst_Isolation::cleanupBesideStartingHost()
{
    QFETCH(int, step);
    QFETCH(int, cleanupStatus);

    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    killHost(sim.host);
    QFile::remove(sim.dir.filePath("host.log"));
    // The killed host's key files stay open here while cleanup removes
    // them: a key file the new host makes must not take a freed inode, and
    // so the key of a segment that cleanup is about to remove.
    std::vector<int> heldKeyFiles;
    for (const QString &name : QDir(sim.dir.path()).entryList({ "qipc_*" }, QDir::Files)) {
        heldKeyFiles.push_back(::open(QFile::encodeName(sim.dir.filePath(name)).constData(),
                                      O_RDONLY | O_CLOEXEC));
        QVERIFY(heldKeyFiles.back() >= 0);
    }
    const auto closeKeyFiles = qScopeGuard([&heldKeyFiles] {
        for (int fd : heldKeyFiles)
            ::close(fd);
    });
    QCOMPARE(int(heldKeyFiles.size()), 4);
    int semaphores[2];
    for (int i = 0; i < 2; ++i) {
        semaphores[i] = semget(sim.dir.systemKey(i ? ControlMemoryKey : SharedMemoryKey, true),
                               0, 0);
        QVERIFY(semaphores[i] >= 0);
    }
    const auto waiting = [&semaphores] {
        return semctl(semaphores[0], 0, GETNCNT) > 0 || semctl(semaphores[1], 0, GETNCNT) > 0;
    };

    QProcess cleanup;
    QProcessEnvironment environment = sim.environment;
    environment.insert(QStringLiteral("FAUXPRINT_TEST_CLEANUP_STEP"), QString::number(step));
    cleanup.setProcessEnvironment(environment);
    cleanup.start(QStringLiteral(FAUXPRINT_CTL), { "cleanup" });
    QByteArray said;
    QTRY_VERIFY2_WITH_TIMEOUT((said += cleanup.readAllStandardError()).contains("paused"),
                              said.constData(), 30000);

    // The host either waits on a lock that cleanup holds, or needs none of
    // what cleanup is removing and gets ready.
    sim.startHost();
    QVERIFY(sim.host.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(waiting() || countLines(sim.dir.filePath("host.log"), "ready ") == 1,
                             30000);
    cleanup.write("\n");
    cleanup.closeWriteChannel();
    QVERIFY(cleanup.waitForFinished(30000));
    QCOMPARE(cleanup.exitCode(), cleanupStatus);

    QTRY_COMPARE_WITH_TIMEOUT(countLines(sim.dir.filePath("host.log"), "ready "), 1, 30000);
    const Run status = sim.ctl({ "status", "--json" });
    QVERIFY2(status.status == 0, status.err.constData());
    QCOMPARE(QJsonDocument::fromJson(status.out)[QStringLiteral("owner")]
                 [QStringLiteral("pid")].toInt(),
             int(sim.host.processId()));
    QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);

    killHost(sim.host);
    const Run cleaned = sim.ctl({ "cleanup" });
    QVERIFY2(cleaned.status == 0, cleaned.err.constData());
    QVERIFY2(cleaned.out.contains("removed the control segment")
                 && cleaned.out.contains("removed the shared memory segment"),
             cleaned.out.constData());
    QCOMPARE(sim.ctl({ "status" }).status, 3);
    QCOMPARE(sim.ctl({ "cleanup" }).out,
             "nothing to remove in " + QFile::encodeName(sim.dir.path()) + '\n');
}

QTEST_GUILESS_MAIN(tst_Isolation)
#include "tst_isolation.moc"
