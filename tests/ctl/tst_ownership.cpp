// What another local user can leave in a shared temporary directory, through
// the real programs (a simhost host and fauxprint-ctl):
// - a segment or semaphore at the library's keys that is not the user's own
//   (another user's, or open to all): the library's Init fails with one
//   console line, the tool exits 1 with one line, and neither attaches to
//   it or takes its lock;
// - the key files the library makes are its user's alone;
// - a link or another user's file planted under the name of the next log
//   file is never written through, and the answer still says OK with the
//   console line.
#include "controllayout.h"
#include "ctlrun.h"
#include "plantedobject.h"
#include "printertable.h"
#include "segmentdir.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

#include <cerrno>
#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A host of the library in a SegmentDir, its console in host.log.
class Host
{
public:
    Host(const SegmentDir &dir, const QStringList &variables = {})
        : dir_(dir), environment_(withTmpdir(dir.path()))
    {
        for (const QString &variable : variables)
            environment_.insert(variable.section(QLatin1Char('='), 0, 0),
                                variable.section(QLatin1Char('='), 1));
        QFile::copy(QStringLiteral(EXAMPLE_PRINTERS), dir.filePath("printers.xml"));
        process_.setProcessEnvironment(environment_);
        process_.setStandardOutputFile(dir.filePath("host.log"));
        process_.start(QStringLiteral(CTL_SIMHOST), { dir.path() });
    }
    ~Host() { stopHost(process_); }

    // The lines the host has printed so far that start with prefix.
    QByteArrayList lines(const QByteArray &prefix) const
    {
        QByteArrayList found;
        for (const QByteArray &line : contentOf().split('\n')) {
            if (line.startsWith(prefix))
                found << line;
        }
        return found;
    }
    // "ready" or "init failed", once Init has returned.
    QByteArray initialised() const
    {
        return lines("ready").isEmpty() ? lines("init failed").value(0).trimmed() : "ready";
    }
    void send(const QByteArray &line)
    {
        process_.write(line + '\n');
        process_.waitForBytesWritten(10000);
    }
    Run ctl(const QStringList &arguments) const { return runCtl(arguments, environment_); }

private:
    QByteArray contentOf() const
    {
        QFile log(dir_.filePath("host.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    const SegmentDir &dir_;
    QProcessEnvironment environment_;
    QProcess process_;
};

} // namespace

class tst_Ownership : public QObject
{
    Q_OBJECT
private slots:
    void foreignObjectsRefused_data();
    void foreignObjectsRefused();
    void foreignLeftoverRefused_data();
    void foreignLeftoverRefused();
    void keyFilesArePrivate();
    void logFilesNeverWrittenThrough_data();
    void logFilesNeverWrittenThrough();
};

void tst_Ownership::foreignObjectsRefused_data()
{
    QTest::addColumn<bool>("control");    // the control segment's, else the table's
    QTest::addColumn<bool>("lock");       // its semaphore, else the segment
    QTest::addColumn<bool>("stranger");   // nobody's, else the user's own
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("line");

    const QByteArray table = " [DiscoveryData] ERROR refused the ";
    const QByteArray control = " [SIM] ERROR refused the ";
    QTest::newRow("table segment of another user") << false << false << true << 0666
                                                   << table + "shared memory segment";
    QTest::newRow("table lock of another user") << false << true << true << 0666
                                                << table + "semaphore";
    QTest::newRow("control segment of another user") << true << false << true << 0666
                                                     << control + "shared memory segment";
    QTest::newRow("control lock of another user") << true << true << true << 0666
                                                  << control + "semaphore";
    // Closed to all but its owner, as the user's own would be: still not
    // the user's.
    QTest::newRow("control segment of another user, mode 0600")
        << true << false << true << 0600 << control + "shared memory segment";
    QTest::newRow("own table segment open to all") << false << false << false << 0666
                                                   << table + "shared memory segment";
}

void tst_Ownership::foreignObjectsRefused()
{
    QFETCH(bool, control);
    QFETCH(bool, lock);
    QFETCH(bool, stranger);
    QFETCH(int, mode);
    QFETCH(QByteArray, line);
    if (stranger && ::geteuid() != 0)
        QSKIP("planting another user's objects needs root: the test becomes nobody for it");

    SegmentDir dir;
    QVERIFY(dir.isValid());
    // Shared, as /tmp is.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 01777) == 0);
    const char *key = control ? ControlMemoryKey : SharedMemoryKey;
    const std::size_t size = control ? sizeof(ControlBlock) : sizeof(PrinterTable);
    // A planted lock sits beside a segment of the user's own, held by a
    // process of the user's: the segment alone is no reason to refuse.
    std::unique_ptr<PlantedObject> ownSegment;
    if (lock) {
        ownSegment = std::make_unique<PlantedObject>(PlantedObject::Segment,
                                                     dir.systemKey(key, false), size, false, 0600);
        QVERIFY(ownSegment->isValid());
    }
    PlantedObject planted(lock ? PlantedObject::Lock : PlantedObject::Segment,
                          dir.systemKey(key, lock), size, stranger, mode);
    QVERIFY(planted.isValid());

    {
        Host host(dir);
        QTRY_VERIFY_WITH_TIMEOUT(!host.initialised().isEmpty(), 30000);
        QCOMPARE(host.initialised(), QByteArray("init failed"));
        QByteArrayList errors;
        for (const QByteArray &said : host.lines(" ["))
            if (said.contains("] ERROR "))
                errors << said;
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(line), errors.first().constData());
        QVERIFY(errors.first().endsWith("use a TMPDIR of your own"));

        // The host lives on with whatever it has of its own; the tool meets
        // the planted object on its way to the journal, and refuses it.
        const Run journal = host.ctl({ "journal" });
        QCOMPARE(journal.status, 1);
        QCOMPARE(journal.err.count('\n'), 1);
        QVERIFY2(journal.err.startsWith("fauxprint-ctl: refused the "
                                        + QByteArray(lock ? "semaphore" : "shared memory segment")),
                 journal.err.constData());
        QCOMPARE(journal.out, QByteArray());
    }
    QVERIFY(planted.untouched());
}

void tst_Ownership::foreignLeftoverRefused_data()
{
    QTest::addColumn<bool>("control");
    QTest::addColumn<int>("statusExit");   // status meets the table only
    QTest::newRow("table segment") << false << 1;
    QTest::newRow("control segment") << true << 3;
}

// A segment open to all that no process holds is no leftover of the user's:
// the tool refuses it as it refuses one that is held, and cleanup removes
// nothing (run by root, it could).
void tst_Ownership::foreignLeftoverRefused()
{
    QFETCH(bool, control);
    QFETCH(int, statusExit);
    SegmentDir dir;
    QVERIFY(dir.isValid());
    const char *key = control ? ControlMemoryKey : SharedMemoryKey;
    const std::size_t size = control ? sizeof(ControlBlock) : sizeof(PrinterTable);
    const int id = ::shmget(dir.systemKey(key, false), size, IPC_CREAT | IPC_EXCL | 0666);
    QVERIFY(id != -1);
    const auto removeSegment = qScopeGuard([id] { ::shmctl(id, IPC_RMID, nullptr); });
    const QProcessEnvironment environment = withTmpdir(dir.path());

    const Run status = runCtl({ "status" }, environment);
    QCOMPARE(status.status, statusExit);
    if (statusExit == 1)
        QVERIFY2(status.err.startsWith("fauxprint-ctl: refused the shared memory segment"),
                 status.err.constData());
    const Run cleanup = runCtl({ "cleanup" }, environment);
    QCOMPARE(cleanup.status, 1);
    QVERIFY2(cleanup.err.startsWith("fauxprint-ctl: refused the shared memory segment")
                 && cleanup.err.endsWith("; nothing removed\n"),
             cleanup.err.constData());
    shmid_ds kept;
    QVERIFY(::shmctl(id, IPC_STAT, &kept) == 0);
}

void tst_Ownership::keyFilesArePrivate()
{
    SegmentDir dir;
    QVERIFY(dir.isValid());
    // The library makes the key files itself here.
    for (const QString &name : QDir(dir.path()).entryList({ "qipc_*" }, QDir::Files))
        QVERIFY(QFile::remove(dir.filePath(name)));
    Host host(dir);
    QTRY_COMPARE_WITH_TIMEOUT(host.initialised(), QByteArray("ready"), 30000);

    const QFileInfoList keyFiles = QDir(dir.path()).entryInfoList({ "qipc_*" }, QDir::Files);
    // Two segments, each with its semaphore.
    QCOMPARE(keyFiles.size(), 4);
    for (const QFileInfo &file : keyFiles) {
        struct stat status;
        QVERIFY(::stat(QFile::encodeName(file.filePath()).constData(), &status) == 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
    }
}

void tst_Ownership::logFilesNeverWrittenThrough_data()
{
    QTest::addColumn<bool>("links");   // links to a file of the user's, else another user's files

    QTest::newRow("links to a file of the user's") << true;
    QTest::newRow("files of another user planted before") << false;
}

void tst_Ownership::logFilesNeverWrittenThrough()
{
    QFETCH(bool, links);
    if (!links && ::geteuid() != 0)
        QSKIP("giving a file to another user needs root: the test gives them to nobody");
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);

    SegmentDir dir;
    QVERIFY(dir.isValid());
    // A shared log directory, as FAUXPRINT_LOG_DIR=/tmp/printer-logs is:
    // the user's, sticky and open to all.
    const QString logs = dir.filePath("logs");
    QVERIFY(QDir().mkdir(logs));
    QVERIFY(::chmod(QFile::encodeName(logs).constData(), 01777) == 0);
    const QString victim = dir.filePath("victim");
    const QByteArray precious = "nobody else writes here\n";
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(precious), qint64(precious.size()));
    }

    Host host(dir, { "FAUXPRINT_LOG_DIR=" + logs, "FAUXPRINT_CLOCK=manual" });
    QTRY_COMPARE_WITH_TIMEOUT(host.initialised(), QByteArray("ready"), 30000);
    // Every name two seconds' log files can take, as the other user would
    // plant them; then a log file request and a cycle. The two seconds
    // begin once the planting is done: a round on a busy machine, where
    // planting took longer, starts them that much later. A cycle that
    // still comes after them is tried again.
    const QByteArray planted = "planted by another user\n";
    QByteArray answer;
    QByteArray name;
    qint64 lead = 0;
    for (int round = 1; round <= 10 && name.isEmpty(); ++round) {
        const qint64 begun = QDateTime::currentMSecsSinceEpoch();
        const qint64 from = begun + lead;
        const qint64 until = from + 2000;
        for (qint64 ms = from; ms < until; ++ms) {
            const QString path = logs + "/PrinterLog-plotter-b2-" + QString::number(ms) + ".log";
            if (links) {
                QVERIFY(::symlink(QFile::encodeName(victim).constData(),
                                  QFile::encodeName(path).constData()) == 0
                        || errno == EEXIST);
            } else {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                QCOMPARE(file.write(planted), qint64(planted.size()));
                QVERIFY(::fchown(file.handle(), nobody->pw_uid, nobody->pw_gid) == 0);
            }
        }
        const qint64 planting = QDateTime::currentMSecsSinceEpoch() - begun;
        lead = planting + planting / 4;
        // The request comes once the planted names are the current ones.
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentMSecsSinceEpoch() >= from, 600000);
        host.send("log 192.168.10.12|plotter-b2|Orv Plotter B2");
        QCOMPARE(host.ctl({ "wait", "request", "--kind", "logfile", "--count",
                            QString::number(round), "--timeout", "30" }).status, 0);
        QCOMPARE(host.ctl({ "cycle", "--wait" }).status, 0);
        QTRY_COMPARE_WITH_TIMEOUT(host.lines("log ").size(), round, 30000);
        answer = host.lines("log ").last();
        const QRegularExpressionMatch stamp =
            QRegularExpression("<timestamp>(\\d+)</timestamp>").match(QString::fromUtf8(answer));
        QVERIFY(stamp.hasMatch());
        const qint64 timestamp = stamp.captured(1).toLongLong();
        if (timestamp >= from && timestamp < until)
            name = "PrinterLog-plotter-b2-" + stamp.captured(1).toLatin1() + ".log";
    }
    QVERIFY2(!name.isEmpty(), "no cycle came within two seconds of its planted names");

    // The answer still says OK; the console says the file was not written.
    QVERIFY2(answer.contains("<status>OK</status>"), answer.constData());
    QVERIFY(host.lines(" [DiscoveryUpdater] ERROR")
                .contains(" [DiscoveryUpdater] ERROR cannot write log file "
                          + QFile::encodeName(logs) + "/" + name));

    QFile file(victim);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), precious);
    const QString path = logs + "/" + QString::fromLatin1(name);
    QCOMPARE(QFileInfo(path).isSymLink(), links);
    if (!links) {
        QFile plantedFile(path);
        QVERIFY(plantedFile.open(QIODevice::ReadOnly));
        QCOMPARE(plantedFile.readAll(), planted);
    }
}

QTEST_GUILESS_MAIN(tst_Ownership)
#include "tst_ownership.moc"
