// fauxprint-ctl's test-harness commands against the library running in a
// small host process: the journal, forced cycles, waiting, and faults. The
// delays are an hour (but for the one test of sub-second delays, which puts
// them back), so every cycle here is one that the test forces with
// "cycle --wait", and what a cycle delivered is in the host's log when that
// command returns.
#include "controllayout.h"
#include "ctlrun.h"
#include "printertable.h"
#include "segmentdir.h"
#include "sharedsegment.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QSharedMemory>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace {

const QByteArray Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

Run ctl(const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    return runCtl(arguments, environment);
}

int status(const QStringList &arguments)
{
    return ctl(arguments).status;
}

QJsonDocument json(const QStringList &arguments)
{
    return QJsonDocument::fromJson(ctl(arguments + QStringList{ "--json" }).out);
}

int cycles()
{
    return json({ "status" })["counters"]["cycles"].toInt();
}

int journalCount(const QStringList &filters)
{
    const Run run = ctl(QStringList{ "journal", "--count" } + filters);
    return run.status == 0 ? run.out.trimmed().toInt() : -1;
}

qint64 head()
{
    qint64 seq = 0;
    for (const QJsonValue &entry : json({ "journal" }).array())
        seq = qMax(seq, qint64(entry["seq"].toDouble()));
    return seq;
}

const QByteArray B2Answer = "info " + Declaration
                            + "<PrinterInformation hostname= \"plotter-b2\"> <status>Busy with "
                              "activities</status> <firmwareVersion>3.5.0</firmwareVersion> "
                              "<partNumber>PB2-0042</partNumber> <printerType>Printer LP2"
                              "</printerType><Alerts><Alert>Paper roll almost empty</Alert>"
                              "</Alerts></PrinterInformation>";
const QByteArray C3Announcement = "new " + Declaration
                                  + "<Printer hostname=\"sheetfeed-c3\" ip=\"192.168.10.13\" "
                                    "modelname=\"Orv Sheetfeed C3\"/>";

// A copy of a segment's bytes, taken under its lock.
QByteArray segmentBytes(const char *key)
{
    QSharedMemory memory(QString::fromLatin1(key));
    if (!attachExisting(memory, QSharedMemory::ReadOnly) || !memory.lock())
        return QByteArray();
    const QByteArray bytes(static_cast<const char *>(memory.constData()), memory.size());
    memory.unlock();
    return bytes;
}

// Readers of the journal asleep on it.
std::uint32_t journalWaiters()
{
    QSharedMemory memory(QString::fromLatin1(ControlMemoryKey));
    if (!attachExisting(memory, QSharedMemory::ReadOnly))
        return 0;
    return static_cast<const ControlBlock *>(memory.constData())->journalWaiters.load();
}

} // namespace

class tst_CtlControl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void journalAndWaitRequest();
    void fullDevice_data();
    void fullDevice();
    void longHostName_data();
    void longHostName();
    void cycleWaitAndIdle();
    void subSecondDelays();
    void faults_data();
    void faults();
    void seededProbability();
    void seedFromEnvironment();
    void badInput_data();
    void badInput();

private:
    int count(const QByteArray &line);
    void send(const QByteArray &line);

    SegmentDir segmentDir;
    QTemporaryDir work;
    QProcess host;
};

int tst_CtlControl::count(const QByteArray &line)
{
    return countLines(work.filePath("host.log"), line);
}

void tst_CtlControl::send(const QByteArray &line)
{
    host.write(line + '\n');
    QVERIFY(host.waitForBytesWritten(10000));
}

void tst_CtlControl::initTestCase()
{
    QVERIFY(segmentDir.useAsTempDir());
    QVERIFY(work.isValid());
    QVERIFY(QFile::copy(QStringLiteral(EXAMPLE_PRINTERS), work.filePath("printers.xml")));
    host.setStandardOutputFile(work.filePath("host.log"));
    host.start(QStringLiteral(CTL_SIMHOST), { work.path() });
    QVERIFY(host.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(status({ "status" }), 0, 30000);
    QCOMPARE(status({ "delays", "3600", "3600" }), 0);
    // Ends the first sleep; every later cycle is forced.
    QCOMPARE(status({ "cycle", "--wait" }), 0);
    QCOMPARE(count(C3Announcement), 1);
    QCOMPARE(journalCount({ "--kind", "init" }), 1);
    QCOMPARE(journalCount({ "--kind", "announcement" }), 6);
}

void tst_CtlControl::cleanupTestCase()
{
    stopHost(host);
}

void tst_CtlControl::journalAndWaitRequest()
{
    const qint64 before = head();
    QProcess waiter;
    waiter.start(QStringLiteral(FAUXPRINT_CTL),
                 { "wait", "request", "--host", "plotter-b2", "--json", "--timeout", "30" });
    QVERIFY(waiter.waitForStarted());
    // The waiter is asleep on the journal before the request is made.
    QTRY_VERIFY_WITH_TIMEOUT(journalWaiters() > 0, 30000);
    send("log 192.168.10.13|sheetfeed-c3|Orv Sheetfeed C3");
    send("info 192.168.10.12|plotter-b2|Orv Plotter B2");
    send("info 10.0.0.1|nowhere|Nothing");
    QVERIFY(waiter.waitForFinished(30000));
    QCOMPARE(waiter.exitCode(), 0);
    const QJsonObject seen = QJsonDocument::fromJson(waiter.readAllStandardOutput()).object();
    QCOMPARE(seen["kind"].toString(), QStringLiteral("information-request"));
    QCOMPARE(seen["modelname"].toString(), QStringLiteral("Orv Plotter B2"));
    QVERIFY(seen["seq"].toDouble() > before);

    // Waiting for the unknown printer's request once it has been made: the
    // whole journal counts, or what followed --since; only --new times out.
    const QString since = QString::number(before);
    QCOMPARE(status({ "wait", "request", "--host", "nowhere", "--since", since }), 0);
    QCOMPARE(status({ "wait", "request", "--host", "nowhere", "--timeout", "0" }), 0);
    const Run timedOut =
        ctl({ "wait", "request", "--host", "nowhere", "--new", "--timeout", "0.2" });
    QCOMPARE(timedOut.status, 1);
    QVERIFY2(timedOut.err.startsWith("fauxprint-ctl: ") && timedOut.err.count('\n') == 1,
             timedOut.err.constData());

    QCOMPARE(json({ "status" })["counters"]["requestsWaiting"].toInt(), 3);
    QCOMPARE(status({ "cycle", "--wait" }), 0);
    QCOMPARE(count(B2Answer), 1);

    const QJsonArray entries = json({ "journal", "--since", since }).array();
    QCOMPARE(entries.size(), 6);
    const QStringList kinds{ "logfile-request", "information-request", "information-request",
                             "information", "information", "logfile" };
    for (int i = 0; i < entries.size(); ++i)
        QCOMPARE(entries[i]["kind"].toString(), kinds[i]);
    const QJsonObject b2 = entries[3].toObject();
    QCOMPARE(b2["slot"].toInt(), 1);
    QCOMPARE(b2["status"].toString(), QStringLiteral("OK"));
    QCOMPARE(b2["length"].toInt(), B2Answer.size() - 5);
    QCOMPARE(b2["hostname"].toString(), QStringLiteral("plotter-b2"));
    QVERIFY(b2["cycle"].toInt() > 1);
    const QJsonObject nowhere = entries[4].toObject();
    QVERIFY(nowhere["slot"].isNull());
    QCOMPARE(nowhere["status"].toString(), QStringLiteral("PRINTER_NOT_FOUND"));
    QCOMPARE(entries[5]["status"].toString(), QStringLiteral("OK"));
    QVERIFY(entries[0]["time"].toString().endsWith('Z'));

    QCOMPARE(journalCount({ "--since", since, "--kind", "request" }), 3);
    QCOMPARE(journalCount({ "--since", since, "--kind", "answer" }), 3);
    QCOMPARE(journalCount({ "--since", since, "--kind", "logfile" }), 1);
    QCOMPARE(journalCount({ "--since", since, "--host", "sheetfeed-c3" }), 2);
    QCOMPARE(journalCount({ "--since", since, "--ip", "10.0.0.1", "--kind", "answer" }), 1);
    const QJsonObject counters = json({ "status" })["counters"].toObject();
    QCOMPARE(counters["requestsWaiting"].toInt(), 0);
    QVERIFY(counters["answers"]["information"]["PRINTER_NOT_FOUND"].toInt() >= 1);
    QVERIFY(counters["answers"]["logfile"]["OK"].toInt() >= 1);

    QCOMPARE(status({ "journal", "--clear" }), 0);
    QCOMPARE(journalCount({}), 0);
    send("info 192.168.10.12|plotter-b2|Orv Plotter B2");
    QCOMPARE(status({ "wait", "request", "--since", since, "--kind", "information" }), 0);
    QCOMPARE(journalCount({}), 1);
    QCOMPARE(status({ "cycle", "--wait" }), 0);
}

void tst_CtlControl::fullDevice_data()
{
    QTest::addColumn<QString>("command");

    // cycle prints nothing but its help, and wait idle nothing at all.
    for (const char *command : { "journal", "journal --json", "journal --count",
                                 "journal --follow", "wait request --since 0", "faults --json",
                                 "cycle --help" })
        QTest::newRow(command) << QString::fromLatin1(command);
}

// Output that cannot be written fails the command with one line, as it
// does for the table's commands (tst_ctl). Every command here has a line to
// print: the journal holds the first cycle's announcements, and a request
// for wait request (one of the tests before has made one).
void tst_CtlControl::fullDevice()
{
    QFETCH(QString, command);

    if (journalCount({ "--kind", "request" }) == 0) {
        send("info 10.0.0.1|nowhere|Nothing");
        QTRY_COMPARE_WITH_TIMEOUT(journalCount({ "--kind", "request" }), 1, 30000);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ctl"), QStringLiteral(FAUXPRINT_CTL));
    const Run run = runProgram(QStringLiteral("/bin/sh"),
                               { "-c", "\"$ctl\" " + command + " >/dev/full" }, environment);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.startsWith("fauxprint-ctl: cannot write to standard output")
                 && run.err.count('\n') == 1,
             run.err.constData());
}

void tst_CtlControl::longHostName_data()
{
    QTest::addColumn<QByteArray>("hostname");
    QTest::addColumn<QByteArray>("journaled");

    QTest::newRow("64 bytes are cut to 63") << QByteArray(64, 'h') << QByteArray(63, 'h');
    QTest::newRow("cut between UTF-8 characters")
        << QByteArray(62, 'h') + "\xc3\xa9" << QByteArray(62, 'h');
}

// A journal text holds 63 bytes at most. The library cuts a longer host
// name, and --host cuts the name it is given the same way, so the request
// and its answer are still found by it.
void tst_CtlControl::longHostName()
{
    QFETCH(QByteArray, hostname);
    QFETCH(QByteArray, journaled);

    const QString since = QString::number(head());
    send("info 10.0.0.64|" + hostname + "|Nothing");
    QCOMPARE(status({ "wait", "request", "--since", since }), 0);
    QCOMPARE(status({ "cycle", "--wait" }), 0);
    const QStringList byHost{ "--since", since, "--host", QString::fromUtf8(hostname) };
    QCOMPARE(journalCount(byHost), 2);
    for (const QJsonValue &entry : json(QStringList{ "journal" } + byHost).array())
        QCOMPARE(entry["hostname"].toString().toUtf8(), journaled);
}

void tst_CtlControl::cycleWaitAndIdle()
{
    const int announced = count(C3Announcement);
    const int before = cycles();
    QCOMPARE(status({ "send", "2" }), 0);
    QCOMPARE(status({ "cycle", "--wait" }), 0);
    // The cycle's callbacks have returned, so the host has printed.
    QCOMPARE(count(C3Announcement), announced + 1);
    QCOMPARE(cycles(), before + 1);

    // Also when the host takes 300 ms over an answer.
    const QString since = QString::number(head());
    const int answered = count(B2Answer);
    send("slow 300");
    send("info 192.168.10.12|plotter-b2|Orv Plotter B2");
    QCOMPARE(status({ "wait", "request", "--since", since }), 0);
    QCOMPARE(status({ "cycle", "--wait" }), 0);
    QCOMPARE(count(B2Answer), answered + 1);
    send("slow 0");

    // The last cycle found nothing to do, but it ended before the edit and
    // the wait: only a cycle that starts later counts, and none runs by
    // itself within the hour's delay.
    QCOMPARE(status({ "cycle", "--wait" }), 0);
    QCOMPARE(status({ "send", "2" }), 0);
    QCOMPARE(status({ "wait", "idle", "--timeout", "0.3" }), 1);
    QProcess waiter;
    waiter.start(QStringLiteral(FAUXPRINT_CTL), { "wait", "idle", "--timeout", "60" });
    QVERIFY(waiter.waitForStarted());
    // The first forced cycle announces, a later one finds nothing to do.
    for (int i = 0; i < 50 && !waiter.waitForFinished(100); ++i)
        QCOMPARE(status({ "cycle", "--wait" }), 0);
    QCOMPARE(waiter.exitCode(), 0);
    QCOMPARE(count(C3Announcement), announced + 2);
}

// Sub-second delays hold to the millisecond; taken as whole seconds, 0.3
// would be 0 and the cycles would run back to back, thousands a second.
// Counted from the end of a forced cycle, n cycles take n delays at least;
// the bound, one cycle plus one per 200 ms, is loose for a loaded machine.
void tst_CtlControl::subSecondDelays()
{
    const auto restore = qScopeGuard([] {
        status({ "delays", "3600", "3600" });
        status({ "cycle", "--wait" });   // its sleep is the hour again
    });
    QCOMPARE(status({ "delays", "0.3", "0.3" }), 0);
    QCOMPARE(status({ "cycle", "--wait" }), 0);   // ends the hour's sleep
    QElapsedTimer window;
    window.start();
    const int first = cycles();
    QTRY_VERIFY_WITH_TIMEOUT(cycles() >= first + 3, 30000);
    const qint64 elapsed = window.elapsed();
    const int counted = cycles() - first;
    QVERIFY2(counted <= 1 + elapsed / 200,
             qPrintable(QStringLiteral("%1 cycles in %2 ms").arg(counted).arg(elapsed)));
}

void tst_CtlControl::faults_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QByteArray>("request");      // empty: none, watch announcements
    QTest::addColumn<QList<int>>("delivered");    // per forced cycle
    QTest::addColumn<QByteArray>("expected");

    const QByteArray b2 = "info 192.168.10.12|plotter-b2|Orv Plotter B2";
    QTest::newRow("drop, once") << QStringList{ "drop", "--times", "1" } << b2
                                << QList<int>{ 0, 0 } << B2Answer;
    QTest::newRow("late 2, once") << QStringList{ "late", "2", "--times", "1" } << b2
                                  << QList<int>{ 0, 0, 1, 0 } << B2Answer;
    QTest::newRow("malformed, once")
        << QStringList{ "malformed", "--times", "1" } << b2 << QList<int>{ 0 } << B2Answer;
    QTest::newRow("repeat, twice") << QStringList{ "repeat", "--times", "2" } << QByteArray()
                                   << QList<int>{ 1, 1, 0 } << C3Announcement;
}

// The row's request, if any, goes out before the first forced cycle; the
// expected document then arrives delivered[i] times in cycle i. Every use
// of the fault is journaled, and after the last one the printer behaves as
// before.
void tst_CtlControl::faults()
{
    QFETCH(QStringList, fault);
    QFETCH(QByteArray, request);
    QFETCH(QList<int>, delivered);
    QFETCH(QByteArray, expected);

    const QString slot = request.isEmpty() ? "2" : "1";
    const QString since = QString::number(head());
    QCOMPARE(status(QStringList{ "fault", slot } + fault), 0);
    QCOMPARE(json({ "faults" }).array().size(), 1);
    QCOMPARE(json({ "show", slot })["fault"]["mode"].toString(), fault[0]);
    const QByteArray half = "info " + expected.mid(5, (expected.size() - 5) / 2);
    const int halvesBefore = count(half);
    int seen = count(expected);
    if (!request.isEmpty()) {
        send(request);
        QCOMPARE(status({ "wait", "request", "--since", since }), 0);
    }
    for (int i = 0; i < delivered.size(); ++i) {
        QCOMPARE(status({ "cycle", "--wait" }), 0);
        QCOMPARE(count(expected), seen + delivered[i]);
        seen += delivered[i];
    }
    const int uses = fault[fault.indexOf("--times") + 1].toInt();
    QCOMPARE(journalCount({ "--since", since, "--kind", "fault", "--host",
                            request.isEmpty() ? "sheetfeed-c3" : "plotter-b2" }),
             uses);
    QCOMPARE(json({ "faults" }).array().size(), 0);
    QVERIFY(json({ "show", slot })["fault"].isNull());
    if (fault[0] == "malformed") {
        QCOMPARE(count(half), halvesBefore + 1);
        const QJsonArray answers = json({ "journal", "--since", since, "--kind", "information" })
                                       .array();
        QCOMPARE(answers.first()["length"].toInt(), half.size() - 5);
    }
    if (!request.isEmpty()) {
        const QString mark = QString::number(head());
        send(request);
        QCOMPARE(status({ "wait", "request", "--since", mark }), 0);
        QCOMPARE(status({ "cycle", "--wait" }), 0);
        QCOMPARE(count(expected), seen + 1);
    }
}

// With the same seed, a fault with a probability hits the same requests.
void tst_CtlControl::seededProbability()
{
    const QByteArray b2 = "info 192.168.10.12|plotter-b2|Orv Plotter B2";
    QList<int> dropped;
    for (int round = 0; round < 2; ++round) {
        const QString since = QString::number(head());
        QCOMPARE(status({ "seed", "20261216" }), 0);
        QCOMPARE(status({ "fault", "1", "drop", "--probability", "0.5" }), 0);
        for (int i = 0; i < 20; ++i)
            send(b2);
        QTRY_COMPARE_WITH_TIMEOUT(journalCount({ "--since", since, "--kind", "request" }), 20,
                                  30000);
        QCOMPARE(status({ "cycle", "--wait" }), 0);
        QCOMPARE(status({ "fault", "1", "clear" }), 0);
        const QJsonArray faults = json({ "journal", "--since", since, "--kind", "fault" }).array();
        QCOMPARE(journalCount({ "--since", since, "--kind", "answer" }) + faults.size(), 20);
        dropped << faults.size();
    }
    QVERIFY2(dropped[0] > 0 && dropped[0] < 20, qPrintable(QString::number(dropped[0])));
    QCOMPARE(dropped[1], dropped[0]);
}

// FAUXPRINT_SEED seeds the generator at OrvDiscoveryInit: two hosts started
// with it draw the same faults. Each host runs in a SegmentDir of its own,
// as its directory and TMPDIR; every cycle draws one delay, so both are
// brought to the same number of cycles before the faulted one.
void tst_CtlControl::seedFromEnvironment()
{
    QList<int> dropped;
    for (int round = 0; round < 2; ++round) {
        SegmentDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QFile::copy(QStringLiteral(EXAMPLE_PRINTERS), dir.filePath("printers.xml")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", dir.path());
        environment.insert("FAUXPRINT_SEED", "7");
        QProcess seeded;
        seeded.setProcessEnvironment(environment);
        seeded.setStandardOutputFile(QProcess::nullDevice());
        seeded.start(QStringLiteral(CTL_SIMHOST), { dir.path() });
        QVERIFY(seeded.waitForStarted());
        const auto run = [&](const QStringList &arguments) {
            return ctl(arguments, environment);
        };
        QTRY_COMPARE_WITH_TIMEOUT(run({ "status" }).status, 0, 30000);
        QCOMPARE(run({ "delays", "3600", "3600" }).status, 0);
        const auto cycles = [&] {
            return QJsonDocument::fromJson(run({ "status", "--json" }).out)["counters"]["cycles"]
                .toInt();
        };
        QCOMPARE(run({ "cycle", "--wait" }).status, 0);
        if (cycles() > 3)
            QSKIP("the host ran cycles of its own before its delays were set");
        while (cycles() < 3)
            QCOMPARE(run({ "cycle", "--wait" }).status, 0);
        QCOMPARE(run({ "fault", "1", "drop", "--probability", "0.5" }).status, 0);
        for (int i = 0; i < 20; ++i)
            seeded.write("info 192.168.10.12|plotter-b2|Orv Plotter B2\n");
        QVERIFY(seeded.waitForBytesWritten(10000));
        QTRY_COMPARE_WITH_TIMEOUT(run({ "journal", "--count", "--kind", "request" })
                                      .out.trimmed().toInt(), 20, 30000);
        QCOMPARE(run({ "cycle", "--wait" }).status, 0);
        dropped << run({ "journal", "--count", "--kind", "fault" }).out.trimmed().toInt();
        seeded.write("quit\n");
        seeded.closeWriteChannel();
        QVERIFY(seeded.waitForFinished(30000));
    }
    QVERIFY2(dropped[0] > 0 && dropped[0] < 20, qPrintable(QString::number(dropped[0])));
    QCOMPARE(dropped[1], dropped[0]);
}

void tst_CtlControl::badInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitStatus");

    QTest::newRow("journal: unknown kind") << QStringList{ "journal", "--kind", "reply" } << 2;
    QTest::newRow("journal: since not a number") << QStringList{ "journal", "--since", "x" } << 2;
    QTest::newRow("journal: clear with a filter")
        << QStringList{ "journal", "--clear", "--host", "a" } << 2;
    QTest::newRow("journal: count and follow") << QStringList{ "journal", "--count", "--follow" }
                                               << 2;
    QTest::newRow("wait: what") << QStringList{ "wait", "forever" } << 2;
    QTest::newRow("wait request: kind") << QStringList{ "wait", "request", "--kind", "fault" }
                                        << 2;
    QTest::newRow("wait request: timeout") << QStringList{ "wait", "request", "--timeout", "soon" }
                                           << 2;
    QTest::newRow("wait idle: filter") << QStringList{ "wait", "idle", "--host", "a" } << 2;
    QTest::newRow("cycle: argument") << QStringList{ "cycle", "now" } << 2;
    QTest::newRow("cycle: timeout") << QStringList{ "cycle", "--wait", "--timeout", "1.0001" }
                                    << 2;
    QTest::newRow("seed: not a number") << QStringList{ "seed", "seven" } << 2;
    QTest::newRow("seed: negative") << QStringList{ "seed", "-7" } << 2;
    QTest::newRow("delays: four decimals") << QStringList{ "delays", "0.0001", "1" } << 2;
    QTest::newRow("delays: minimum above maximum") << QStringList{ "delays", "0.2", "0.1" } << 2;
    QTest::newRow("fault: slot") << QStringList{ "fault", "1000", "drop" } << 2;
    QTest::newRow("fault: mode") << QStringList{ "fault", "1", "explode" } << 2;
    QTest::newRow("fault: late without cycles") << QStringList{ "fault", "1", "late" } << 2;
    QTest::newRow("fault: late 0") << QStringList{ "fault", "1", "late", "0" } << 2;
    QTest::newRow("fault: drop with cycles") << QStringList{ "fault", "1", "drop", "2" } << 2;
    QTest::newRow("fault: times 0") << QStringList{ "fault", "1", "drop", "--times", "0" } << 2;
    QTest::newRow("fault: probability above 1")
        << QStringList{ "fault", "1", "drop", "--probability", "1.5" } << 2;
    QTest::newRow("fault: clear with options")
        << QStringList{ "fault", "1", "clear", "--times", "2" } << 2;
    QTest::newRow("fault: clear-all with a slot") << QStringList{ "fault", "1", "--clear-all" }
                                                  << 2;
    QTest::newRow("fault: free slot") << QStringList{ "fault", "500", "drop" } << 1;
    QTest::newRow("faults: argument") << QStringList{ "faults", "1" } << 2;
}

void tst_CtlControl::badInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitStatus);

    // Between forced cycles nothing moves in either segment.
    const QByteArray table = segmentBytes(SharedMemoryKey);
    const QByteArray control = segmentBytes(ControlMemoryKey);
    QCOMPARE(table.size(), int(sizeof(PrinterTable)));
    QCOMPARE(control.size(), int(sizeof(ControlBlock)));
    const Run run = ctl(arguments);
    QCOMPARE(run.status, exitStatus);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.startsWith("fauxprint-ctl: ") && run.err.count('\n') == 1,
             run.err.constData());
    QVERIFY(segmentBytes(SharedMemoryKey) == table);
    QVERIFY(segmentBytes(ControlMemoryKey) == control);
}

QTEST_GUILESS_MAIN(tst_CtlControl)
#include "tst_ctl_control.moc"
