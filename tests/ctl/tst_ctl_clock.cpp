// The harness's time and its end, through the real programs: the manual
// clock, delays from the host's environment, settling, waits that end with
// the simulator, the journal file, and the control session. Every case
// starts a host of its own (simhost) in a directory of its own.
#include "controllayout.h"
#include "ctlrun.h"
#include "segmentdir.h"
#include "simscenario.h"
#include "sharedsegment.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QSharedMemory>
#include <QtTest/QtTest>

#include <memory>

#include <sys/shm.h>

namespace {

const char *const B2 = "192.168.10.12|plotter-b2|Orv Plotter B2";

QJsonObject jsonLine(const QByteArray &line)
{
    return QJsonDocument::fromJson(line).object();
}

} // namespace

class tst_CtlClock : public QObject
{
    Q_OBJECT
private slots:
    void manualClock();
    void hostDelays();
    void untilIdle();
    void waitsEndWithTheSimulator_data();
    void waitsEndWithTheSimulator();
    void statusAfterTheHost_data();
    void statusAfterTheHost();
    void waitRequestCount();
    void journalFile();
    void session();
    void reset();
};

void tst_CtlClock::manualClock()
{
    // Delays of 10 ms would run many cycles in the time this takes.
    Scenario sim({ "FAUXPRINT_CLOCK=manual", "FAUXPRINT_DELAYS=0.01,0.01" });
    QVERIFY(sim.started());
    QCOMPARE(sim.status()["clock"].toString(), QStringLiteral("manual"));
    QVERIFY(sim.ctl({ "status" }).out.endsWith(
        "clock: manual (a cycle runs only for each \"cycle\")\ndelays: 0.01 0.01\n"));
    QTest::qWait(300);
    QCOMPARE(sim.cycles(), 0);
    QCOMPARE(sim.count("new "), 0);
    // No cycle would ever come for wait idle: it says so at once.
    const Run idle = sim.ctl({ "wait", "idle", "--timeout", "600" });
    QCOMPARE(idle.status, 2);
    QCOMPARE(idle.err, QByteArray("fauxprint-ctl: wait idle on the manual clock would never end: "
                                  "no cycle comes by itself; run cycle --until-idle\n"));

    for (int i = 1; i <= 3; ++i) {
        QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
        QCOMPARE(sim.cycles(), i);
    }
    QCOMPARE(sim.count("new "), 6);
    // Requests taken one cycle each, even when asked for at once.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(sim.ctl({ "cycle" }).status, 0);
    QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
    QCOMPARE(sim.cycles(), 7);

    // The automatic clock runs cycles again, and back.
    QCOMPARE(sim.ctl({ "clock", "auto" }).status, 0);
    QVERIFY(sim.ctl({ "status" }).out.endsWith("clock: auto\ndelays: 0.01 0.01\n"));
    QTRY_VERIFY_WITH_TIMEOUT(sim.cycles() > 8, 30000);
    QCOMPARE(sim.ctl({ "clock", "manual" }).status, 0);
    QCOMPARE(sim.ctl({ "clock" }).out, QByteArray("manual\n"));
    QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
    const int settled = sim.cycles();
    QTest::qWait(200);
    QCOMPARE(sim.cycles(), settled);

    // Nor on the virtual clock, whose time stands still.
    QCOMPARE(sim.ctl({ "clock", "virtual" }).status, 0);
    const Run still = sim.ctl({ "wait", "idle", "--timeout", "600" });
    QCOMPARE(still.status, 2);
    QCOMPARE(still.err, QByteArray("fauxprint-ctl: wait idle on the virtual clock would never end: "
                                   "time stands still; run cycle --until-idle or clock advance\n"));
}

// The delays of FAUXPRINT_DELAYS hold from the first sleep: the one before
// the first cycle lasted 50 ms, not the 1 to 5 s of the definition load.
void tst_CtlClock::hostDelays()
{
    Scenario sim({ "FAUXPRINT_DELAYS=0.05,0.05" });
    QVERIFY(sim.started());
    QTRY_VERIFY_WITH_TIMEOUT(sim.cycles() >= 1, 30000);
    const auto slept = sim.control([](const ControlBlock &b) { return b.lastSleepMicros.load(); });
    QVERIFY2(slept < 1000000, qPrintable(QString::number(slept)));
    const QJsonObject status = sim.status();
    QCOMPARE(status["delays"]["min"].toDouble(), 0.05);
    QCOMPARE(status["delays"]["max"].toDouble(), 0.05);
    QCOMPARE(status["minSeconds"].toInt(), 0);
}

// A late answer needs a second cycle: settling runs both, and says so.
void tst_CtlClock::untilIdle()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QCOMPARE(sim.ctl({ "cycle", "--until-idle" }).out, QByteArray("2\n"));
    QCOMPARE(sim.ctl({ "cycle", "--until-idle" }).out, QByteArray("1\n"));
    QCOMPARE(sim.ctl({ "fault", "1", "late", "1" }).status, 0);
    sim.send(QByteArray("info ") + B2);
    QTRY_COMPARE_WITH_TIMEOUT(sim.counter("requestsWaiting"), 1, 30000);
    const Run settled = sim.ctl({ "cycle", "--until-idle", "--json" });
    QCOMPARE(settled.status, 0);
    QCOMPARE(jsonLine(settled.out)["cycles"].toInt(), 2);
    QCOMPARE(sim.count("info "), 1);

    // Never idle: a printer announced at every cycle.
    QCOMPARE(sim.ctl({ "fault", "2", "repeat" }).status, 0);
    const Run busy = sim.ctl({ "cycle", "--until-idle", "--max", "3" });
    QCOMPARE(busy.status, 1);
    QCOMPARE(busy.out, QByteArray("3\n"));
    QCOMPARE(busy.err, QByteArray("fauxprint-ctl: no idle cycle in 3 cycles\n"));
}

void tst_CtlClock::waitsEndWithTheSimulator_data()
{
    QTest::addColumn<QStringList>("wait");
    QTest::addColumn<QByteArray>("end");
    const QList<QPair<const char *, QStringList>> waits{
        { "cycle --wait", { "cycle", "--wait" } },
        { "cycle --until-idle", { "cycle", "--until-idle" } },
        { "wait idle", { "wait", "idle" } },
        { "wait request", { "wait", "request", "--host", "nowhere" } },
        { "journal --follow", { "journal", "--follow" } },
    };
    for (const auto &wait : waits) {
        for (const char *end : { "terminate", "exit", "kill" })
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(wait.first, end)))
                << wait.second << QByteArray(end);
    }
}

// Every wait returns at once, with exit 3, when its host terminates, exits
// or is killed; none sits out its timeout.
void tst_CtlClock::waitsEndWithTheSimulator()
{
    QFETCH(QStringList, wait);
    QFETCH(QByteArray, end);
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QVERIFY(sim.settled());
    // The cycle a cycle wait asks for blocks in the host's callback.
    sim.send("hold");
    sim.send(QByteArray("info ") + B2);
    QTRY_COMPARE_WITH_TIMEOUT(sim.counter("requestsWaiting"), 1, 30000);
    // wait idle refuses the manual clock; no cycle comes within the hour.
    if (wait.contains(QStringLiteral("idle"))) {
        QCOMPARE(sim.ctl({ "delays", "3600", "3600" }).status, 0);
        QCOMPARE(sim.ctl({ "clock", "auto" }).status, 0);
    }

    QProcess waiter;
    waiter.setProcessEnvironment(sim.environment);
    const bool follows = wait[0] == QLatin1String("journal");
    waiter.start(QStringLiteral(FAUXPRINT_CTL),
                 follows ? wait : wait + QStringList{ "--timeout", "600" });
    QVERIFY(waiter.waitForStarted());
    // The waiter has attached, and waits; one that ended before says what
    // it printed.
    QTRY_VERIFY_WITH_TIMEOUT(sim.controlAttachedBy(waiter.processId())
                                 || waiter.state() == QProcess::NotRunning, 30000);
    QVERIFY2(waiter.state() != QProcess::NotRunning,
             qPrintable(QStringLiteral("the wait ended before its simulator, exit %1: %2%3")
                            .arg(waiter.exitCode())
                            .arg(QString::fromUtf8(waiter.readAllStandardOutput()),
                                 QString::fromUtf8(waiter.readAllStandardError()))));
    if (wait[0] == QLatin1String("cycle"))
        QTRY_COMPARE_WITH_TIMEOUT(sim.count("held"), 1, 30000);
    else if (follows || wait.contains(QStringLiteral("request")))
        QTRY_VERIFY_WITH_TIMEOUT(
            sim.control([](const ControlBlock &b) { return b.journalWaiters.load(); }) > 0, 30000);

    if (end == "kill")
        sim.host.kill();
    else
        sim.send(end);
    QVERIFY2(waiter.waitForFinished(20000), "the wait outlived its simulator");
    QCOMPARE(waiter.exitCode(), 3);
    QCOMPARE(waiter.readAllStandardError(), QByteArray("fauxprint-ctl: the simulator ended\n"));
    // Nothing drives a simulator that is gone.
    QCOMPARE(sim.ctl({ "cycle" }).status, 3);
}

void tst_CtlClock::statusAfterTheHost_data()
{
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<int>("holders");
    // Terminate leaves the table: only this test holds it then.
    QTest::newRow("terminated, its process still running") << QByteArray("terminate") << 1;
    QTest::newRow("exited") << QByteArray("exit") << 1;
    QTest::newRow("killed") << QByteArray("kill") << 1;
}

// A table that another process (a control window, a session; here this
// test) still holds is no simulator once its host has ended.
void tst_CtlClock::statusAfterTheHost()
{
    QFETCH(QByteArray, end);
    QFETCH(int, holders);
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    const QByteArray tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(sim.dir.path()));
    QSharedMemory table(QString::fromLatin1(SharedMemoryKey));
    qputenv("TMPDIR", tmpdir);
    QVERIFY(attachExisting(table, QSharedMemory::ReadOnly));
    QCOMPARE(sim.ctl({ "status" }).status, 0);

    if (end == "kill")
        sim.host.kill();
    else
        sim.send(end);
    QTRY_COMPARE_WITH_TIMEOUT(sim.ctl({ "status" }).status, 3, 30000);
    const QByteArray held = QStringLiteral("the simulator ended; the table is still held by %1 "
                                           "process%2\n")
                                .arg(holders).arg(holders == 1 ? "" : "es").toUtf8();
    const Run text = sim.ctl({ "status" });
    QCOMPARE(text.out, QByteArray());
    QCOMPARE(text.err, "fauxprint-ctl: " + held);
    const Run json = sim.ctl({ "status", "--json" });
    QCOMPARE(json.status, 3);
    QCOMPARE(jsonLine(json.out), QJsonObject({ { "simulator", false }, { "heldBy", holders } }));
}

// Asked for after the client acted: the requests are there already.
void tst_CtlClock::waitRequestCount()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    for (int i = 0; i < 3; ++i)
        sim.send(QByteArray("info ") + B2);
    sim.send("log 10.0.0.1|nowhere|Nothing");
    QTRY_COMPARE_WITH_TIMEOUT(sim.counter("requestsWaiting"), 4, 30000);

    const Run third = sim.ctl({ "wait", "request", "--host", "plotter-b2", "--count", "3",
                                "--json", "--timeout", "0" });
    QCOMPARE(third.status, 0);
    const QJsonObject entry = jsonLine(third.out);
    QCOMPARE(entry["kind"].toString(), QStringLiteral("information-request"));
    QCOMPARE(entry["seq"].toInt(), 4);   // after init
    QCOMPARE(sim.ctl({ "wait", "request", "--host", "plotter-b2", "--count", "4",
                       "--timeout", "0.1" }).status, 1);
    QCOMPARE(sim.ctl({ "wait", "request", "--kind", "logfile", "--timeout", "0" }).status, 0);
    QCOMPARE(sim.ctl({ "wait", "request", "--new", "--timeout", "0.1" }).status, 1);
    QCOMPARE(sim.ctl({ "wait", "request", "--count", "0" }).status, 2);
}

// The journal file outlives the host, and keeps what a clear removed out of
// what it shows.
void tst_CtlClock::journalFile()
{
    QTemporaryDir files;
    const QString file = files.filePath("journal.jsonl");
    {
        Scenario sim({ "FAUXPRINT_CLOCK=manual", "FAUXPRINT_JOURNAL=" + file });
        QVERIFY(sim.started());
        sim.send("log 10.0.0.1|gone|Nothing");
        QTRY_COMPARE_WITH_TIMEOUT(sim.counter("requestsWaiting"), 1, 30000);
        QCOMPARE(sim.ctl({ "journal", "--clear" }).status, 0);
        sim.send(QByteArray("info ") + B2);
        sim.send(QByteArray("log ") + B2);
        QCOMPARE(sim.ctl({ "wait", "request", "--count", "2", "--timeout", "30" }).status, 0);
        QVERIFY(sim.settled());
        sim.send("quit");
        QVERIFY(sim.host.waitForFinished(30000));
        QCOMPARE(sim.ctl({ "journal" }).status, 3);
    }
    const QProcessEnvironment none = QProcessEnvironment::systemEnvironment();
    const Run requests = runCtl({ "journal", "--file", file, "--kind", "request", "--json" }, none);
    QCOMPARE(requests.status, 0);
    const QJsonArray entries = QJsonDocument::fromJson(requests.out).array();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0]["kind"].toString(), QStringLiteral("information-request"));
    QCOMPARE(entries[1]["hostname"].toString(), QStringLiteral("plotter-b2"));
    // The cleared request's answer came after the clear.
    const Run answers = runCtl({ "journal", "--file", file, "--kind", "answer", "--count" }, none);
    QCOMPARE(answers.out, QByteArray("3\n"));
    const Run terminate = runCtl({ "journal", "--file", file, "--kind", "terminate" }, none);
    QVERIFY2(terminate.out.contains(" terminate"), terminate.out.constData());
    QCOMPARE(runCtl({ "wait", "request", "--file", file, "--count", "2", "--timeout", "0" }, none)
                 .status, 0);
    QCOMPARE(runCtl({ "wait", "request", "--file", file, "--host", "gone", "--timeout", "0" }, none)
                 .status, 1);
    QCOMPARE(runCtl({ "journal", "--file", files.filePath("none") }, none).status, 1);
}

// One process, many commands: answers by id, errors with their status, and
// a wait in flight that holds up nothing.
void tst_CtlClock::session()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QProcess session;
    session.setProcessEnvironment(sim.environment);
    session.start(QStringLiteral(FAUXPRINT_CTL), { "session" });
    QVERIFY(session.waitForStarted());
    QList<QJsonObject> answers;
    // The answer with id, read as it comes; empty after 30 s without it.
    const auto answer = [&](int id) -> const QJsonObject {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (session.canReadLine())
                answers << jsonLine(session.readLine());
            for (const QJsonObject &a : answers) {
                if (a[QStringLiteral("id")].toInt() == id)
                    return a;
            }
            if (timer.elapsed() > 30000)
                return QJsonObject();
            session.waitForReadyRead(1000);
        }
    };
    const auto request = [&](int id, const QStringList &args) {
        session.write(QJsonDocument(QJsonObject{ { "id", id },
                                                 { "args", QJsonArray::fromStringList(args) } })
                          .toJson(QJsonDocument::Compact)
                      + '\n');
    };

    request(1, { "wait", "request", "--host", "plotter-b2", "--timeout", "30" });
    request(2, { "cycle", "--until-idle" });
    QCOMPARE(answer(2)["result"]["cycles"].toInt(), 2);
    request(3, { "set", "4", "--status", "Sleep" });
    request(4, { "show", "4" });
    request(5, { "show", "1000" });
    QVERIFY(answer(3)["result"].isNull());
    QCOMPARE(answer(4)["result"]["status"].toString(), QStringLiteral("Sleep"));
    const QJsonObject error = answer(5)["error"].toObject();
    QCOMPARE(error["status"].toInt(), 2);
    QCOMPARE(error["code"].toString(), QStringLiteral("FAUXPRINT_USAGE"));
    QVERIFY2(error["message"].toString().contains("1000"), qPrintable(error["message"].toString()));
    // The wait is still in flight; the request it waits for ends it.
    QVERIFY(!session.canReadLine() && answers.size() == 4);
    sim.send(QByteArray("info ") + B2);
    QCOMPARE(answer(1)["result"]["hostname"].toString(), QStringLiteral("plotter-b2"));

    // The end of input ends a wait still running, and the session.
    request(6, { "wait", "request", "--host", "nowhere", "--timeout", "600" });
    session.closeWriteChannel();
    QVERIFY(session.waitForFinished(20000));
    QCOMPARE(session.exitCode(), 0);
    QCOMPARE(answer(6)["error"]["message"].toString(), QStringLiteral("cancelled"));
}

// Back to the start without a restart of the host: every kind of state.
void tst_CtlClock::reset()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual", "FAUXPRINT_DELAYS=0.05,0.1" });
    QVERIFY(sim.started());
    QVERIFY(sim.settled());
    QCOMPARE(sim.ctl({ "set", "0", "--hostname", "renamed" }).status, 0);
    QCOMPARE(sim.ctl({ "delete", "1" }).status, 0);
    QCOMPARE(sim.ctl({ "fault", "2", "drop" }).status, 0);
    sim.send(QByteArray("info ") + B2);
    sim.send(QByteArray("log ") + B2);
    QTRY_COMPARE_WITH_TIMEOUT(sim.counter("requestsWaiting"), 2, 30000);
    // No cycle comes for an hour on the automatic clock.
    QCOMPARE(sim.ctl({ "delays", "3600", "3600" }).status, 0);
    QCOMPARE(sim.ctl({ "clock", "auto" }).status, 0);

    QCOMPARE(sim.ctl({ "reset" }).status, 0);
    QCOMPARE(jsonLine(sim.ctl({ "show", "0", "--json" }).out)["hostname"].toString(),
             QStringLiteral("plotter-a1"));
    QCOMPARE(jsonLine(sim.ctl({ "show", "1", "--json" }).out)["hostname"].toString(),
             QStringLiteral("plotter-b2"));
    QCOMPARE(QJsonDocument::fromJson(sim.ctl({ "faults", "--json" }).out).array().size(), 0);
    const QJsonObject status = sim.status();
    QCOMPARE(status["clock"].toString(), QStringLiteral("manual"));
    QCOMPARE(status["delays"]["min"].toDouble(), 0.05);
    QCOMPARE(status["delays"]["max"].toDouble(), 0.1);
    QCOMPARE(sim.counter("requestsWaiting"), 0);
    QCOMPARE(sim.counter("journalOverflow"), 0);
    const QJsonArray journal = QJsonDocument::fromJson(sim.ctl({ "journal", "--json" }).out).array();
    QCOMPARE(journal.size(), 1);
    QCOMPARE(journal[0]["kind"].toString(), QStringLiteral("reset"));
    QCOMPARE(journal[0]["dropped"].toInt(), 2);

    // The dropped requests are never answered; the printers are announced
    // again, once.
    QCOMPARE(sim.ctl({ "cycle", "--until-idle" }).out, QByteArray("2\n"));
    QCOMPARE(sim.count("info "), 0);
    QCOMPARE(sim.count("new "), 12);

    sim.send("terminate");
    QTRY_COMPARE_WITH_TIMEOUT(sim.ctl({ "reset" }).status, 3, 30000);
}

QTEST_GUILESS_MAIN(tst_CtlClock)
#include "tst_ctl_clock.moc"
