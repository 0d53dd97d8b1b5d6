// The virtual clock through the real programs: advances that run exactly
// the cycles due, the time stamps that follow it, settling that moves it
// instead of sleeping, and two runs that give the same bytes. Every case
// starts a host of its own (simhost) in a directory of its own.
#include "controllayout.h"
#include "ctlrun.h"
#include "segmentdir.h"
#include "simscenario.h"

#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>

namespace {

// The fields are address, host name and model name, parted by bars. Put after "info " or "log ",
// they make one request line for the host. The tests set their faults on slot 1 to hold or delay
// the answer to this printer.
const char *const B2 = "192.168.10.12|plotter-b2|Orv Plotter B2";
// 2030-01-01T00:00:00Z
constexpr qint64 Epoch = 1893456000000;

// Times are compared as text, so this must give the very form the tool prints: UTC, with
// milliseconds and a Z. For example, at(1500) is "2030-01-01T00:00:01.500Z".
QString at(qint64 offset)
{
    return QDateTime::fromMSecsSinceEpoch(Epoch + offset, Qt::UTC).toString(Qt::ISODateWithMs);
}

// The exit status is not looked at here. When the tool prints nothing, the text parses to a null
// document and the array is empty, so a failed call shows up as missing entries in the caller's
// comparison.
QJsonArray journal(const Scenario &sim, const QStringList &filters = {})
{
    return QJsonDocument::fromJson(sim.ctl(QStringList{ "journal", "--json" } + filters).out)
        .array();
}

// The times of the entries of kind on slot, oldest first.
QStringList times(const QJsonArray &entries, const QString &kind, int slot = -1)
{
    QStringList found;
    for (const QJsonValue &entry : entries) {
        // A negative slot turns the slot filter off. An entry that has no slot reads as 0 through
        // toInt(), so a filter on slot 0 would take it as well.
        if (entry["kind"].toString() == kind && (slot < 0 || entry["slot"].toInt() == slot))
            found << entry["time"].toString();
    }
    return found;
}

// The log is read afresh at every call and only the first matching line is returned, which is
// enough for a test that sends one request of a kind. An empty result stands for both a log that
// cannot be opened and a prefix that is not there.
QByteArray hostLine(const Scenario &sim, const QByteArray &prefix)
{
    QFile log(sim.dir.filePath("host.log"));
    if (!log.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line;
    }
    return QByteArray();
}

} // namespace

class tst_VirtualClock : public QObject
{
    Q_OBJECT
private slots:
    void advance_data();
    void advance();
    void advanceRefused_data();
    void advanceRefused();
    void stampsFollow_data();
    void stampsFollow();
    void untilIdleAdvances();
    void chosenByTheTool();
    void sameBytesTwice();
};

// The two delays of a row are equal, so nothing is left to chance and cycle n falls due at n times
// step, in milliseconds. The spans run one after another on the same host, and end is where all of
// them together leave the clock.
void tst_VirtualClock::advance_data()
{
    QTest::addColumn<QString>("delays");
    QTest::addColumn<QStringList>("spans");
    QTest::addColumn<int>("cycles");
    QTest::addColumn<int>("step");
    // The LL on the values in this column matters: QTest checks each value's type against the
    // column's, and a plain int is not a qint64.
    QTest::addColumn<qint64>("end");
    QTest::newRow("300ms at 1 s: none due") << "1,1" << QStringList{ "300ms" } << 0 << 1000 << 300LL;
    QTest::newRow("1s: the cycle due at its end") << "1,1" << QStringList{ "1s" } << 1 << 1000
                                                  << 1000LL;
    QTest::newRow("2.5s: two") << "1,1" << QStringList{ "2.5s" } << 2 << 1000 << 2500LL;
    // The first span stops at 600, short of the cycle due at 1000, and the second passes it and
    // stops at 1200. Were the due time counted anew from each call, neither span would reach a
    // cycle.
    QTest::newRow("600ms twice: one, in the second")
        << "1,1" << QStringList{ "600ms", "600ms" } << 1 << 1000 << 1200LL;
    QTest::newRow("1m: sixty") << "1,1" << QStringList{ "1m" } << 60 << 1000 << 60000LL;
    // The cycles fall at 300, 600, 900, 1200 and 1500, so the fifth lands exactly on the end of
    // the span and has to be counted.
    QTest::newRow("1.5s at 0.3 s: five, in milliseconds")
        << "0.3,0.3" << QStringList{ "1.5s" } << 5 << 300 << 1500LL;
}

// Every cycle due within the span runs, each at its own instant, and no
// other; the time ends where the span does.
void tst_VirtualClock::advance()
{
    QFETCH(QString, delays);
    QFETCH(QStringList, spans);
    QFETCH(int, cycles);
    QFETCH(int, step);
    QFETCH(qint64, end);
    Scenario sim({ "FAUXPRINT_CLOCK=virtual", "FAUXPRINT_EPOCH=" + at(0),
                   "FAUXPRINT_DELAYS=" + delays, "FAUXPRINT_QUIET=1" });
    QVERIFY(sim.started());
    // Starting the host must not have moved the clock. Every instant expected below is counted
    // from this one.
    QCOMPARE(sim.status()["time"].toString(), at(0));
    // Slot 0 announced at every cycle: the journal shows each one's instant.
    QCOMPARE(sim.ctl({ "fault", "0", "repeat" }).status, 0);
    int ran = 0;
    for (const QString &span : spans) {
        const Run run = sim.ctl({ "clock", "advance", span, "--json" });
        QCOMPARE(run.status, 0);
        // Each call reports only its own cycles, so they are summed: 600ms twice gives 0 and then
        // 1.
        ran += QJsonDocument::fromJson(run.out)["cycles"].toInt();
    }
    QCOMPARE(ran, cycles);
    // The next cycle's instant, drawn after the last one ran.
    QCOMPARE(QJsonDocument::fromJson(sim.ctl({ "clock", "--json" }).out)["next"].toString(),
             at(qint64(cycles + 1) * step));
    // The count is also asked of the scenario, so a cycle that ran outside the advances would show
    // as a difference from the tool's sum.
    QCOMPARE(sim.cycles(), cycles);
    QStringList expected;
    for (int i = 1; i <= cycles; ++i)
        expected << at(qint64(i) * step);
    // Comparing whole lists checks the number of cycles and each instant at once. In the row with
    // no cycle due the list is empty, so a single announcement would fail it.
    QCOMPARE(times(journal(sim), "announcement", 0), expected);
    QCOMPARE(sim.status()["time"].toString(), at(end));
    QCOMPARE(sim.ctl({ "clock" }).out, ("virtual " + at(end) + '\n').toUtf8());
    // Still: no cycle of its own.
    QCOMPARE(sim.ctl({ "clock", "advance", "0ms" }).out,
             ("0 cycles, time " + at(end) + '\n').toUtf8());
}

// The expected status separates two kinds of refusal: 1 where the command is well formed but the
// host's clock or delays rule it out, 2 where the command line itself is wrong. Error texts are
// compared whole, line end included.
void tst_VirtualClock::advanceRefused_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    // The rows with a wrong command line run on a virtual clock, so that the kind of clock cannot
    // be the reason for the refusal.
    const QStringList virtualClock{ "FAUXPRINT_CLOCK=virtual" };
    QTest::newRow("not virtual") << QStringList{ "FAUXPRINT_CLOCK=manual" }
                                 << QStringList{ "clock", "advance", "1s" } << 1
                                 << "fauxprint-ctl: the clock is manual, not virtual; "
                                    "\"clock virtual\" makes it so\n";
    // Cycles would fall due back to back for ever: said at once.
    QTest::newRow("delays of 0 and 0")
        << QStringList{ "FAUXPRINT_CLOCK=virtual", "FAUXPRINT_DELAYS=0,0" }
        << QStringList{ "clock", "advance", "1s", "--timeout", "600" } << 1
        << "fauxprint-ctl: the delays are 0 and 0: every cycle falls due at once and virtual "
           "time cannot pass; set longer delays first\n";
    QTest::newRow("a span without a unit") << virtualClock << QStringList{ "clock", "advance", "5" }
                                           << 2
                                           << "fauxprint-ctl: advance takes a time such as "
                                              "300ms, 2s, 1.5s, 1m or 1h, not \"5\"\n";
    // Decimals are accepted with seconds, as 1.5s is 1500 whole milliseconds, but 1.5ms would fall
    // between two of them.
    QTest::newRow("milliseconds with decimals")
        << virtualClock << QStringList{ "clock", "advance", "1.5ms" } << 2
        << "fauxprint-ctl: advance takes a time such as 300ms, 2s, 1.5s, 1m or 1h, not "
           "\"1.5ms\"\n";
    QTest::newRow("a time for another clock")
        << virtualClock << QStringList{ "clock", "manual", "1s" } << 2
        << "fauxprint-ctl: only advance takes a time; see \"fauxprint-ctl clock --help\"\n";
    QTest::newRow("--at for another clock")
        << virtualClock << QStringList{ "clock", "auto", "--at", "0" } << 2
        << "fauxprint-ctl: --at goes with \"clock virtual\"\n";
    // Without an offset the text names no single instant, as it would depend on a time zone, so it
    // is refused instead of being read as local time.
    QTest::newRow("--at without an offset")
        << virtualClock << QStringList{ "clock", "virtual", "--at", "2030-01-01T00:00:00" } << 2
        << "fauxprint-ctl: --at takes an ISO 8601 time with its offset from UTC or milliseconds "
           "since the epoch, not \"2030-01-01T00:00:00\"\n";
}

void tst_VirtualClock::advanceRefused()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, error);
    Scenario sim(variables);
    QVERIFY(sim.started());
    const Run run = sim.ctl(args);
    QCOMPARE(run.status, status);
    QCOMPARE(QString::fromUtf8(run.err), error);
    QCOMPARE(run.out, QByteArray());
}

// Each row sends its request at 1000 and then advances 3 s, which runs the cycles at 2000, 3000
// and 4000. The column answered tells which of them must deliver the answer.
void tst_VirtualClock::stampsFollow_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<qint64>("answered");
    QTest::addColumn<QStringList>("document");
    const QString logName = QStringLiteral("PrinterLog-plotter-b2-%1.log").arg(Epoch + 2000);
    QTest::newRow("information: the next cycle's instant")
        << QStringList() << QByteArray("info ") + B2 << 2000LL << QStringList{ "plotter-b2" };
    QTest::newRow("log file: stamp and name")
        << QStringList() << QByteArray("log ") + B2 << 2000LL
        << QStringList{ QStringLiteral("<timestamp>%1</timestamp>").arg(Epoch + 2000),
                        "<filename>" + logName + "</filename>" };
    // Held at 2000, due at 3500: the cycle at 4000 is the first after it.
    QTest::newRow("late 1500ms: the first cycle at or after its due time")
        << QStringList{ "fault", "1", "late", "1500ms" } << QByteArray("info ") + B2 << 4000LL
        << QStringList{ "plotter-b2" };
}

// Requests, answers, held answers and log files take the virtual time.
void tst_VirtualClock::stampsFollow()
{
    QFETCH(QStringList, fault);
    QFETCH(QByteArray, request);
    QFETCH(qint64, answered);
    QFETCH(QStringList, document);
    Scenario sim({ "FAUXPRINT_CLOCK=virtual", "FAUXPRINT_EPOCH=" + QString::number(Epoch),
                   "FAUXPRINT_DELAYS=1,1", "FAUXPRINT_QUIET=1" });
    QVERIFY(sim.started());
    // Moving on first gives the request a stamp of 1000, which can be told from the starting time.
    QCOMPARE(sim.ctl({ "clock", "advance", "1s" }).status, 0);
    if (!fault.isEmpty())
        QCOMPARE(sim.ctl(fault).status, 0);
    sim.send(request);
    // send() only hands the line to the host. Without this wait the advance could run its cycles
    // before the host had taken the request, and the answer would come later than the row says.
    QCOMPARE(sim.ctl({ "wait", "request", "--timeout", "30" }).status, 0);
    QCOMPARE(sim.ctl({ "clock", "advance", "3s" }).out,
             QByteArray("3 cycles, time ") + at(4000).toUtf8() + '\n');

    const QJsonArray entries = journal(sim);
    const QString kind = request.startsWith("log") ? "logfile" : "information";
    QCOMPARE(times(entries, kind + "-request"), QStringList{ at(1000) });
    QCOMPARE(times(entries, kind), QStringList{ at(answered) });
    if (!fault.isEmpty()) {
        const QJsonArray faults = journal(sim, { "--kind", "fault" });
        QCOMPARE(faults.size(), 1);
        // The answer is held by the cycle at 2000, and 1500 ms on from there is 3500. The due time
        // is kept as it is in the journal, not rounded up to the cycle at 4000 that delivers it.
        QCOMPARE(faults[0]["due"].toString(), at(3500));
    }
    // The prefix is the request's first word with its space: "info 192..." has the space at index
    // 4, so five bytes are taken.
    const QByteArray line = hostLine(sim, request.left(request.indexOf(' ') + 1));
    for (const QString &part : document)
        QVERIFY2(line.contains(part.toUtf8()), line.constData());
    if (kind == "logfile")
        QVERIFY(QFile::exists(sim.dir.filePath(
            QStringLiteral("logs/PrinterLog-plotter-b2-%1.log").arg(Epoch + 2000))));
}

// A timed late answer: settling moves the clock to its due time instead of
// sleeping through it.
void tst_VirtualClock::untilIdleAdvances()
{
    Scenario sim({ "FAUXPRINT_CLOCK=virtual", "FAUXPRINT_EPOCH=" + at(0), "FAUXPRINT_DELAYS=1,1",
                   "FAUXPRINT_QUIET=1" });
    QVERIFY(sim.started());
    // This must leave the clock at its start, since the answer is expected at exactly 600000: held
    // at 0 and late by 600 s.
    QVERIFY(sim.settled());
    QCOMPARE(sim.ctl({ "fault", "1", "late", "600s" }).status, 0);
    sim.send(QByteArray("info ") + B2);
    QCOMPARE(sim.ctl({ "wait", "request", "--timeout", "30" }).status, 0);
    // The timeout is a tenth of the 600 s the answer is late by, so a tool that slept through the
    // delay would fail here.
    const Run settled = sim.ctl({ "cycle", "--until-idle", "--json", "--timeout", "60" });
    QCOMPARE(settled.status, 0);
    // The forced cycle that held it, the 600 cycles due on the way, and the
    // one that found nothing left.
    QCOMPARE(QJsonDocument::fromJson(settled.out)["cycles"].toInt(), 602);
    QCOMPARE(times(journal(sim), "information"), QStringList{ at(600000) });
    QCOMPARE(sim.status()["time"].toString(), at(600000));
    QCOMPARE(sim.count("info "), 1);
}

// clock virtual from the tool: at --at, and kept when chosen again; the
// other clocks give no time.
void tst_VirtualClock::chosenByTheTool()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual", "FAUXPRINT_DELAYS=2,2", "FAUXPRINT_QUIET=1" });
    QVERIFY(sim.started());
    QVERIFY(!sim.status().contains("time"));
    // One o'clock at an offset of one hour is midnight UTC, which is at(0). A tool that ignored
    // the offset would be an hour off.
    const Run chosen = sim.ctl({ "clock", "virtual", "--at", "2030-01-01T01:00:00+01:00", "--json" });
    QCOMPARE(chosen.status, 0);
    QCOMPARE(QJsonDocument::fromJson(chosen.out)["time"].toString(), at(0));
    // With delays of 2 s the cycles fall at 2000 and 4000, and the next is due at 6000.
    QCOMPARE(sim.ctl({ "clock", "advance", "5s" }).out,
             QByteArray("2 cycles, time ") + at(5000).toUtf8() + '\n');
    QCOMPARE(sim.ctl({ "clock", "virtual" }).status, 0);
    QCOMPARE(sim.status()["time"].toString(), at(5000));
    QVERIFY(sim.ctl({ "status" }).out.contains("\nclock: virtual " + at(5000).toUtf8() + '\n'));
    // A forced cycle runs at once and draws the next instant from it.
    QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
    // The forced cycle ran at 5000, so the next is due at 7000 and the one planned for 6000 is
    // gone. Stopping at 6999 shows that, and the single millisecond after it brings the cycle.
    QCOMPARE(sim.ctl({ "clock", "advance", "1.999s" }).out,
             QByteArray("0 cycles, time ") + at(6999).toUtf8() + '\n');
    QCOMPARE(sim.ctl({ "clock", "advance", "1ms" }).out,
             QByteArray("1 cycle, time ") + at(7000).toUtf8() + '\n');
    QCOMPARE(sim.ctl({ "clock", "manual" }).status, 0);
    QVERIFY(!sim.status().contains("time"));
}

// The same seed, definitions, requests and commands on the virtual clock:
// the same documents, log files, journal and journal file, byte for byte.
void tst_VirtualClock::sameBytesTwice()
{
    struct Result
    {
        QByteArray documents;
        QStringList logFiles;
        QByteArray journal;
        QByteArray journalFile;
    };
    // A host that does not start gives an empty result, and two empty results would compare equal.
    // The checks on the first result, before the comparisons, rule that out.
    const auto runOnce = []() -> Result {
        Result result;
        QTemporaryDir files;
        const QString file = files.filePath("journal.jsonl");
        Scenario sim({ "FAUXPRINT_CLOCK=virtual", "FAUXPRINT_EPOCH=" + at(0), "FAUXPRINT_SEED=42",
                       "FAUXPRINT_QUIET=1", "FAUXPRINT_JOURNAL=" + file });
        if (!sim.started())
            return result;
        // A failed command only warns: a QVERIFY in this lambda would return from the lambda alone
        // and the run would go on.
        const auto ctl = [&sim](const QStringList &args) {
            const Run run = sim.ctl(args);
            if (run.status != 0)
                qWarning("%s: %s", qPrintable(args.join(' ')), run.err.constData());
        };
        // The count covers all requests since the start, so callers pass 1, 2, 3 and so on.
        // Waiting for each before the next is sent fixes their order among the tool's commands,
        // which reach the host by another way.
        const auto request = [&sim, &ctl](const QByteArray &line, int count) {
            sim.send(line);
            ctl({ "wait", "request", "--count", QString::number(count), "--timeout", "30" });
        };
        ctl({ "clock", "advance", "4s" });
        ctl({ "fault", "1", "late", "2500ms" });
        ctl({ "fault", "2", "drop", "--probability", "0.5" });
        request(QByteArray("info ") + B2, 1);
        request(QByteArray("log ") + B2, 2);
        request("info 192.168.10.13|sheetfeed-c3|Orv Sheetfeed C3", 3);
        request("log 10.0.0.1|nowhere|Nothing", 4);
        ctl({ "clock", "advance", "7s" });
        // Counting goes on from the four requests above. Ten requests for one printer give the
        // fault with probability 0.5 many draws, and the seed has to make them come out alike in
        // both runs.
        for (int i = 5; i < 15; ++i)
            request("info 192.168.10.13|sheetfeed-c3|Orv Sheetfeed C3", i);
        request(QByteArray("log ") + B2, 15);
        ctl({ "cycle", "--until-idle" });
        ctl({ "clock", "advance", "1m" });
        result.journal = sim.ctl({ "journal", "--json" }).out;
        result.logFiles = QDir(sim.dir.filePath("logs")).entryList(QDir::Files, QDir::Name);
        // The host must have ended before its log and journal file are read, or their last lines
        // could be missing. The journal from the tool is taken earlier, while the host still runs.
        sim.send("quit");
        sim.host.waitForFinished(30000);
        QFile documents(sim.dir.filePath("host.log"));
        if (documents.open(QIODevice::ReadOnly))
            result.documents = documents.readAll();
        QFile journalFile(file);
        if (journalFile.open(QIODevice::ReadOnly))
            result.journalFile = journalFile.readAll();
        return result;
    };
    const Result first = runOnce();
    const Result second = runOnce();
    // A scenario worth comparing: held, dropped and delivered answers, log
    // files, and the end.
    QVERIFY2(first.journal.contains("\"due\":"), first.journal.constData());
    QVERIFY(first.journalFile.contains("\"kind\":\"terminate\""));
    // Three log requests were sent, but the one for the printer "nowhere" leaves no file.
    QCOMPARE(first.logFiles.size(), 2);
    QVERIFY(first.documents.count("\ninfo ") >= 2);
    QCOMPARE(second.documents, first.documents);
    QCOMPARE(second.logFiles, first.logFiles);
    QCOMPARE(second.journal, first.journal);
    QCOMPARE(second.journalFile, first.journalFile);
}

QTEST_GUILESS_MAIN(tst_VirtualClock)
#include "tst_virtualclock.moc"
