// What tells a developer why a client got no answer, through the real
// programs: the nearest printer of a request that matched none (journal,
// journal file), verify and its explanations, and faults narrowed to one
// kind of answer or held for a time. Every case starts a host of its own
// (simhost) in a directory of its own, on the manual clock.
#include "simscenario.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>

namespace {

// The part of a request line after "info " or "log ": ip, hostname and modelname separated by
// bars. It names the printer in slot 1 exactly, so a test that sends it gets a hit.
const char *const B2 = "192.168.10.12|plotter-b2|Orv Plotter B2";

// Output that is not a JSON object gives an empty object, so a failed command shows up as missing
// fields in the comparisons that follow.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonArray array(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).array();
}

// The last entry of kind in the journal, as JSON.
QJsonObject lastEntry(const Scenario &sim, const char *kind)
{
    // The filter compares whole kinds: "information" selects answers and leaves out
    // "information-request" entries. With no entry the result is an empty object, which callers
    // read as "nothing delivered yet".
    const QJsonArray entries = array(sim.ctl({ "journal", "--kind", kind, "--json" }).out);
    return entries.isEmpty() ? QJsonObject() : entries.last().toObject();
}

// Sends each line and runs the cycle that answers them.
// The answers that late faults hold back.
std::int64_t held(const Scenario &sim)
{
    // Read from the control block itself, because the journal records that a fault was used but
    // not how many answers are still held.
    return sim.control([](const ControlBlock &b) { return b.answersHeld.load(); });
}

// The wait has to come before the cycle: a cycle forced before the host has made its requests
// would leave them unanswered. If the wait fails, the && skips the cycle and the result is false.
bool answer(Scenario &sim, const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines)
        sim.send(line);
    return sim.ctl({ "wait", "request", "--count", QString::number(lines.size()), "--timeout",
                     "30" })
                   .status
               == 0
           && sim.ctl({ "cycle", "--wait" }).status == 0;
}

} // namespace

// There are no fields and no initTestCase, so the tests share no state and may run in any order or
// alone. Qt Test pairs each _data slot with the slot of the same name and runs that one once per
// row.
class tst_CtlDiagnosis : public QObject
{
    Q_OBJECT
private slots:
    void nearMiss_data();
    void nearMiss();
    void verify();
    void verifyWithoutSimulator();
    void narrowFaults_data();
    void narrowFaults();
    void timedLate();
    void timedLateNotBeforeDue();
    void settleWaitsForTimedLate();
    void badFaults_data();
    void badFaults();
    void globFilters_data();
    void globFilters();
};

// The rows rely on the example printers: slot 0 is plotter-a1, slot 1 plotter-b2, slot 2
// sheetfeed-c3 and slot 4 basement-plotter, which has slot 0's model. Changing the example table
// changes the expected slots and differences.
void tst_CtlDiagnosis::nearMiss_data()
{
    QTest::addColumn<QList<QStringList>>("edits");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("slot");   // -1: no printer in the table; -2: a hit, no nearest
    // Only the fields that differ appear here, so a field that matched but was still reported
    // fails the comparison.
    QTest::addColumn<QJsonObject>("differs");
    // A part of the printed journal line, not the whole of it, so a row may give just the
    // beginning that matters to it.
    QTest::addColumn<QString>("text");

    const auto pair = [](const char *requested, const char *printer) {
        return QJsonObject{ { "requested", requested }, { "printer", printer } };
    };
    // The ip and hostname equal slot 0's, and only the model is a character short.
    QTest::newRow("modelname differs")
        << QList<QStringList>{} << QByteArray("info 192.168.10.11|plotter-a1|Orv Plotter A") << 0
        << QJsonObject{ { "modelname", pair("Orv Plotter A", "Orv Plotter A1") } }
        << QStringLiteral("nearest slot 0: modelname \"Orv Plotter A\" \u2260 \"Orv Plotter A1\"");
    QTest::newRow("ip differs, log file")
        << QList<QStringList>{} << QByteArray("log 192.168.10.99|plotter-b2|Orv Plotter B2") << 1
        << QJsonObject{ { "ip", pair("192.168.10.99", "192.168.10.12") } }
        << QStringLiteral("nearest slot 1: ip \"192.168.10.99\" \u2260 \"192.168.10.12\"");
    QTest::newRow("hostname differs")
        << QList<QStringList>{} << QByteArray("info 192.168.10.13|sheetfeed-c|Orv Sheetfeed C3")
        << 2 << QJsonObject{ { "hostname", pair("sheetfeed-c", "sheetfeed-c3") } }
        << QStringLiteral("hostname \"sheetfeed-c\" \u2260 \"sheetfeed-c3\"");
    // Slots 0 and 4 share the model; slot 4's ip and hostname are nearer.
    QTest::newRow("two candidates: the smaller distance")
        << QList<QStringList>{}
        << QByteArray("info 192.168.10.2|basement-plottr|Orv Plotter A1") << 4
        << QJsonObject{ { "ip", pair("192.168.10.2", "192.168.10.20") },
                        { "hostname", pair("basement-plottr", "basement-plotter") } }
        << QStringLiteral("nearest slot 4: ip");
    // Two equal fields beat one, however near the others are.
    QTest::newRow("most equal fields first")
        << QList<QStringList>{}
        << QByteArray("info 192.168.10.20|basement-plotter|Orv Sheetfeed D4") << 4
        << QJsonObject{ { "modelname", pair("Orv Sheetfeed D4", "Orv Plotter A1") } }
        << QStringLiteral("nearest slot 4: modelname");
    // Slot 9 becomes a copy of slot 0. Both then have two equal fields and the same distance, the
    // three characters of " A1", so nothing but the slot number can decide.
    QTest::newRow("tie: the lowest slot")
        << QList<QStringList>{ { "set", "9", "--hostname", "plotter-a1", "--ip", "192.168.10.11",
                                 "--modelname", "Orv Plotter A1" } }
        << QByteArray("info 192.168.10.11|plotter-a1|Orv Plotter") << 0
        << QJsonObject{ { "modelname", pair("Orv Plotter", "Orv Plotter A1") } }
        << QStringLiteral("nearest slot 0:");
    // Deleting slots 0 to 5 removes all six example printers, which leaves no candidate to be
    // nearest.
    QList<QStringList> empty;
    for (int slot = 0; slot < 6; ++slot)
        empty.append({ "delete", QString::number(slot) });
    QTest::newRow("empty table") << empty << QByteArray("log 10.0.0.1|gone|Nothing") << -1
                                 << QJsonObject{} << QStringLiteral("no printer in the table");
    // The test returns early for a hit, so the empty differences and text of this row are not
    // looked at.
    QTest::newRow("hit") << QList<QStringList>{} << (QByteArray("info ") + B2) << -2
                         << QJsonObject{} << QString();
}

// Each row edits the table, makes one request and lets one cycle answer it. The nearest printer is
// then checked in three places: the journal's JSON, its printed line and the journal file.
void tst_CtlDiagnosis::nearMiss()
{
    QFETCH(QList<QStringList>, edits);
    QFETCH(QByteArray, request);
    QFETCH(int, slot);
    QFETCH(QJsonObject, differs);
    QFETCH(QString, text);

    // Declared before sim and therefore destroyed after it, so the directory of the journal file
    // exists for as long as the scenario does.
    QTemporaryDir files;
    const QString file = files.filePath("journal.jsonl");
    Scenario sim({ "FAUXPRINT_CLOCK=manual", "FAUXPRINT_JOURNAL=" + file });
    QVERIFY(sim.started());
    for (const QStringList &edit : edits)
        QCOMPARE(sim.ctl(edit).status, 0);
    QVERIFY(answer(sim, { request }));

    // Answers are journaled under "information" or "logfile", so the request's first word tells
    // which kind to look for.
    const char *kind = request.startsWith("info") ? "information" : "logfile";
    const QJsonObject entry = lastEntry(sim, kind);
    QVERIFY2(!entry.isEmpty(), "no answer journaled");
    // A hit has no "nearest" key at all, unlike the empty table, where the key is present and
    // null.
    if (slot == -2) {
        QCOMPARE(entry["status"].toString(), QStringLiteral("OK"));
        QVERIFY(!entry.contains("nearest"));
        return;
    }
    QCOMPARE(entry["status"].toString(), QStringLiteral("PRINTER_NOT_FOUND"));
    // A default QJsonValue is null, while looking up a missing key gives undefined, and the two
    // are not equal. The row for the empty table therefore passes only if the journal writes
    // "nearest": null.
    const QJsonValue expected = slot < 0 ? QJsonValue()
                                         : QJsonValue(QJsonObject{ { "slot", slot },
                                                                   { "differs", differs } });
    QCOMPARE(entry["nearest"], expected);
    const QByteArray line = sim.ctl({ "journal", "--kind", kind }).out;
    QVERIFY2(QString::fromUtf8(line).contains(text), line.constData());

    // The journal file carries the same.
    QFile journal(file);
    QVERIFY(journal.open(QIODevice::ReadOnly));
    QJsonObject fromFile;
    // The file holds one JSON object per line, and the last one of the kind wins. The empty piece
    // after the final newline parses to an empty object, whose kind matches nothing.
    for (const QByteArray &json : journal.readAll().split('\n')) {
        if (object(json)["kind"].toString() == QLatin1String(kind))
            fromFile = object(json);
    }
    QCOMPARE(fromFile["nearest"], expected);
}

// One set of four requests serves every case below: information for plotter-a1, plotter-b2 and the
// misspelt plotter-b, then a log file for plotter-b2. The expected counts and rankings depend on
// these four and on their order.
void tst_CtlDiagnosis::verify()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QVERIFY(answer(sim, { "info 192.168.10.11|plotter-a1|Orv Plotter A1", QByteArray("info ") + B2,
                          "info 192.168.10.12|plotter-b|Orv Plotter B2",
                          QByteArray("log ") + B2 }));

    struct Case
    {
        QStringList arguments;
        int status;
        // The number of requests that match the filters, whatever number was asked for.
        int actual;           // -1: not checked (a usage error)
        QString inMessage;    // a part of the message, of the JSON or standard error
    } cases[] = {
        { { "--kind", "information", "--host", "plotter-b2", "--count", "1" }, 0, 1, "found 1" },
        { { "--at-least", "4" }, 0, 4, "" },
        { { "--none", "--host", "gone" }, 0, 0, "" },
        { { "--model", "Orv Plotter B2", "--kind", "logfile", "--count", "1" }, 0, 1, "" },
        // Too few: the closest request and the near miss are named.
        { { "--kind", "information", "--host", "plotter-b2", "--count", "2" }, 1, 1,
          "hostname \"plotter-b\" (expected \"plotter-b2\"), distance 1" },
        { { "--host", "plotter-b", "--kind", "logfile", "--at-least", "1" }, 1, 0,
          "nearest slot 1: hostname \"plotter-b\" \u2260 \"plotter-b2\"" },
        // Too many: the matching requests are named.
        { { "--none", "--kind", "logfile" }, 1, 1, "matching requests:\n" },
        { { "--count", "1", "--none" }, 2, -1, "one of --count N, --at-least N and --none" },
        { { "--host", "x" }, 2, -1, "one of --count N" },
        { { "--count", "many" }, 2, -1, "--count takes a whole number, 0 or more, not \"many\"" },
        { { "--kind", "answer", "--none" }, 2, -1, "unknown kind \"answer\"" },
    };
    for (const Case &c : cases) {
        // The cases are not rows of a _data slot, so failure messages carry the arguments to show
        // which one failed.
        const QString name = c.arguments.join(QLatin1Char(' '));
        const Run text = sim.ctl(QStringList{ "verify" } + c.arguments);
        QVERIFY2(text.status == c.status, qPrintable(name + ": " + text.err));
        // Usage errors end here: they are checked by their exit status and by the text on standard
        // error, and have no JSON result to compare.
        if (c.actual < 0) {
            QVERIFY2(QString::fromUtf8(text.err).contains(c.inMessage), qPrintable(name));
            continue;
        }
        // The same question again as JSON. No request is made between the two runs, so both must
        // reach the same verdict.
        const Run json = sim.ctl(QStringList{ "verify", "--json" } + c.arguments);
        QCOMPARE(json.status, c.status);
        const QJsonObject result = object(json.out);
        QVERIFY2(result["passed"].toBool() == (c.status == 0), qPrintable(name));
        QVERIFY2(result["actual"].toInt() == c.actual, qPrintable(name));
        const QString message = result["message"].toString();
        QVERIFY2(message.contains(c.inMessage), qPrintable(name + ": " + message));
        // Without --json: the summary on standard error, the details on
        // standard output.
        if (c.status != 0) {
            QVERIFY2(text.err.contains("expected "), qPrintable(name));
            // The two streams are joined because the expected text may be in the summary or in the
            // details.
            QVERIFY2(QString::fromUtf8(text.out + text.err).contains(c.inMessage),
                     qPrintable(name));
        }
    }
    // The closest requests ranked: the fewest fields differing, then the
    // smallest distance (a kind counts 1), then the newest. A correct
    // request for another printer comes after one a letter short.
    const struct
    {
        QStringList filter;
        QStringList ranked;   // kind hostname distance
    } rankings[] = {
        { { "--kind", "information", "--host", "plotter-b2" },
          { "logfile-request plotter-b2 1", "information-request plotter-b 1",
            "information-request plotter-a1 2" } },
        { { "--kind", "logfile", "--host", "plotter-b" },
          { "logfile-request plotter-b2 1", "information-request plotter-b 1",
            "information-request plotter-b2 2", "information-request plotter-a1 3" } },
    };
    // No filter can match nine of four requests, so each check fails and lists the requests
    // closest to it. Requests that match the filter are not in that list: the first ranking leaves
    // out plotter-b2's own information request.
    for (const auto &ranking : rankings) {
        const QJsonObject tooFew =
            object(sim.ctl(QStringList{ "verify", "--json", "--count", "9" } + ranking.filter).out);
        // Worked through for a log file of plotter-b: the log of plotter-b2 differs by one
        // character, and the information request for plotter-b by its kind, 1 each, with the newer
        // first. Information for plotter-b2 differs in both, 1 + 1 = 2, and for plotter-a1 it is 1
        // + 2 = 3.
        QStringList ranked;
        for (const QJsonValue &entry : tooFew["closest"].toArray())
            ranked << QStringLiteral("%1 %2 %3").arg(entry["kind"].toString(),
                                                     entry["hostname"].toString())
                          .arg(entry["distance"].toInt());
        QCOMPARE(ranked, ranking.ranked);
    }
    const QJsonObject tooFew = object(sim.ctl({ "verify", "--json", "--host", "plotter-b",
                                                "--kind", "logfile", "--count", "1" }).out);
    QCOMPARE(tooFew["expected"].toObject(), QJsonObject({ { "count", 1 } }));
    // Here the pair is the filter's value and the request's value, under "expected" and "actual".
    // The journal's "nearest" compares a request with a printer and uses "requested" and "printer"
    // instead.
    QCOMPARE(tooFew["closest"][0]["differs"].toObject(),
             QJsonObject({ { "hostname", QJsonObject{ { "expected", "plotter-b" },
                                                      { "actual", "plotter-b2" } } } }));
    // The near miss is the information request for plotter-b. It is listed although the filter
    // asks for log files, since it shows why that host name found no printer.
    QCOMPARE(tooFew["nearMisses"].toArray().size(), 1);
    QCOMPARE(tooFew["nearMisses"][0]["nearest"]["slot"].toInt(), 1);

    // In a session: the error, with the numbers beside it.
    QProcess session;
    session.setProcessEnvironment(sim.environment);
    session.start(QStringLiteral(FAUXPRINT_CTL), { "session" });
    QVERIFY(session.waitForStarted());
    // The newline that ends the request is a literal of its own, because inside the raw string \n
    // would be a backslash and an n.
    session.write(R"({"id":1,"args":["verify","--host","plotter-b2","--count","5"]})" "\n");
    // Closing the input ends the session, which lets waitForFinished return.
    session.closeWriteChannel();
    QVERIFY(session.waitForFinished(30000));
    const QJsonObject reply = object(session.readAllStandardOutput().trimmed());
    QCOMPARE(reply["error"]["status"].toInt(), 1);
    QVERIFY(reply["error"]["message"].toString().startsWith("expected exactly 5 request(s)"));
    // Two requests name plotter-b2, one for information and one for a log file, and without --kind
    // both count.
    QCOMPARE(reply["result"]["actual"].toInt(), 2);
    QCOMPARE(reply["result"]["passed"].toBool(), false);
}

// With no simulator there are no requests either, so --none could seem to hold. Status 3 keeps
// "nothing to ask" apart from a check that passed (0), one that failed (1) and a usage error (2).
void tst_CtlDiagnosis::verifyWithoutSimulator()
{
    SegmentDir dir;
    QCOMPARE(runCtl({ "verify", "--none" }, withTmpdir(dir.path())).status, 3);
}

// Each row expects the result of a single cycle that answers one information and one log file
// request of plotter-b2.
void tst_CtlDiagnosis::narrowFaults_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("information");   // answers of each kind delivered
    QTest::addColumn<int>("logFiles");
    QTest::addColumn<int>("faults");
    QTest::addColumn<int>("times");   // 0: unlimited

    QTest::newRow("drop information only") << "information" << "drop" << 0 << 1 << 1 << 0;
    QTest::newRow("drop log files only") << "logfile" << "drop" << 1 << 0 << 1 << 0;
    // The answer is held for more cycles than the one that runs, so it counts as not delivered,
    // and the use of the fault is journaled at once.
    QTest::newRow("late information only") << "information" << "late" << 0 << 1 << 1 << 0;
    // An empty kind means that --kind is not given, so the fault applies to both answers and is
    // journaled twice.
    QTest::newRow("drop both") << QString() << "drop" << 0 << 0 << 2 << 0;
    // The information answer comes first in the cycle: it takes no use.
    QTest::newRow("drop log files only, once") << "logfile" << "drop" << 1 << 0 << 1 << 1;
}

void tst_CtlDiagnosis::narrowFaults()
{
    QFETCH(QString, kind);
    QFETCH(QString, mode);
    QFETCH(int, information);
    QFETCH(int, logFiles);
    QFETCH(int, faults);
    QFETCH(int, times);

    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QStringList fault{ "fault", "1", mode };
    // Only late takes a number. Five cycles are well beyond the one that answer() forces.
    if (mode == QLatin1String("late"))
        fault << "5";
    if (!kind.isEmpty())
        fault << "--kind" << kind;
    if (times > 0)
        fault << "--times" << QString::number(times);
    QCOMPARE(sim.ctl(fault).status, 0);
    const QJsonObject listed = array(sim.ctl({ "faults", "--json" }).out)[0].toObject();
    // A fault for both kinds must list no kind, which toString() gives as an empty string.
    QCOMPARE(listed["kind"].toString(), kind);
    QVERIFY(answer(sim, { QByteArray("info ") + B2, QByteArray("log ") + B2 }));

    const auto count = [&](const char *entries) {
        return sim.ctl({ "journal", "--kind", entries, "--count" }).out.trimmed().toInt();
    };
    QCOMPARE(count("information"), information);
    QCOMPARE(count("logfile"), logFiles);
    QCOMPARE(count("fault"), faults);
    // The fault's own entry names the kind of request it was narrowed to, in "requests".
    if (!kind.isEmpty())
        QCOMPARE(lastEntry(sim, "fault")["requests"].toString(), kind);
}

void tst_CtlDiagnosis::timedLate()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    // Long enough that the forced cycle below comes before it, however
    // loaded the machine.
    QCOMPARE(sim.ctl({ "fault", "1", "late", "5s" }).status, 0);
    // The time is given in seconds but kept and printed in milliseconds: 5s becomes 5000 ms.
    QCOMPARE(sim.ctl({ "faults" }).out, QByteArray("1: late 5000 ms, unlimited, probability 1\n"));
    QCOMPARE(array(sim.ctl({ "faults", "--json" }).out)[0].toObject()["ms"].toInt(), 5000);
    // The cycle forced here does not deliver the answer: it uses the fault and starts the hold.
    QVERIFY(answer(sim, { QByteArray("info ") + B2 }));

    const QJsonObject fault = lastEntry(sim, "fault");
    const QDateTime due = QDateTime::fromString(fault["due"].toString(), Qt::ISODateWithMs);
    QVERIFY2(due.isValid(), qPrintable(fault["due"].toString()));
    // This local hides the helper held() for the rest of the test.
    const QDateTime held = QDateTime::fromString(fault["time"].toString(), Qt::ISODateWithMs);
    // The entry's time is read just after the due time was set.
    QVERIFY2(held.msecsTo(due) > 4900 && held.msecsTo(due) <= 5000,
             qPrintable(QString::number(held.msecsTo(due))));

    QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
    const QJsonObject early = lastEntry(sim, "information");
    // The clock is read after the journal. If it is still before the due time, the journal was
    // read before it too, so an answer in it would have come early. On a machine too slow for
    // that, the check is skipped.
    if (QDateTime::currentDateTimeUtc() < due)
        QVERIFY(early.isEmpty());
    // Strictly past the due time, so that the next cycle has to deliver the answer.
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTimeUtc() > due, 30000);
    QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
    const QJsonObject late = lastEntry(sim, "information");
    QCOMPARE(late["status"].toString(), QStringLiteral("OK"));
    QVERIFY(QDateTime::fromString(late["time"].toString(), Qt::ISODateWithMs) >= due);
}

// A timed late answer goes out in the first cycle at or after its due
// time, never in one before it: cycles run one after the other until it
// comes, and the instants that the journal recorded are compared.
void tst_CtlDiagnosis::timedLateNotBeforeDue()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    // The request is made before the fault is set. The fault takes effect when a cycle answers, so
    // this keeps the time between choosing the delay and starting the hold short.
    sim.send(QByteArray("info ") + B2);
    QCOMPARE(sim.ctl({ "wait", "request", "--timeout", "30" }).status, 0);
    // Due about half a second into a second: an answer released by whole
    // seconds would go out up to that much early.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Gives 1000 to 1999 ms, ending at 500 ms into a second. At 200 ms past the second it is 1000
    // + 1300 % 1000 = 1300, and at 700 ms it is 1000 + 800 = 1800. Starting from 1500 keeps the
    // left side of % positive, as a negative one would give a negative remainder.
    const qint64 late = 1000 + (1500 - now % 1000) % 1000;
    QCOMPARE(sim.ctl({ "fault", "1", "late", QString::number(late) + "ms" }).status, 0);
    QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
    const QDateTime due = QDateTime::fromString(lastEntry(sim, "fault")["due"].toString(),
                                                Qt::ISODateWithMs);
    QVERIFY(due.isValid());

    // The macro evaluates its condition again and again, and each evaluation forces one cycle
    // before it looks in the journal. The loop thus stops right after the first cycle that
    // delivered the answer.
    QTRY_VERIFY_WITH_TIMEOUT(sim.ctl({ "cycle", "--wait" }).status == 0
                                 && !lastEntry(sim, "information").isEmpty(),
                             30000);
    const QString released = lastEntry(sim, "information")["time"].toString();
    QVERIFY2(QDateTime::fromString(released, Qt::ISODateWithMs) >= due,
             qPrintable(released + QStringLiteral(" before ") + due.toString(Qt::ISODateWithMs)));
}

// Settling waits for an answer held for a time instead of spending its
// cycles before it comes due; a reset lets held answers go from the counts.
void tst_CtlDiagnosis::settleWaitsForTimedLate()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QVERIFY(sim.settled());
    QCOMPARE(sim.ctl({ "fault", "1", "late", "300ms" }).status, 0);
    sim.send(QByteArray("info ") + B2);
    QCOMPARE(sim.ctl({ "wait", "request", "--timeout", "30" }).status, 0);
    // No cycle has run since the request, so this command also runs the one that starts the hold.
    // Five cycles run back to back would be over well within 300 ms; success with the answer
    // delivered shows that the command waited.
    const Run settle = sim.ctl({ "cycle", "--until-idle", "--max", "5", "--timeout", "60" });
    QVERIFY2(settle.status == 0, settle.err.constData());
    const QDateTime due = QDateTime::fromString(lastEntry(sim, "fault")["due"].toString(),
                                                Qt::ISODateWithMs);
    const QJsonObject answered = lastEntry(sim, "information");
    QCOMPARE(answered["status"].toString(), QStringLiteral("OK"));
    QVERIFY(QDateTime::fromString(answered["time"].toString(), Qt::ISODateWithMs) >= due);
    // Delivering the answer takes it out of the count again.
    QCOMPARE(held(sim), 0);

    // Held longer than the timeout: the timeout ends the wait.
    QCOMPARE(sim.ctl({ "fault", "1", "late", "60s" }).status, 0);
    QVERIFY(answer(sim, { QByteArray("info ") + B2 }));
    QCOMPARE(held(sim), 1);
    // The answer is due in about a minute, far beyond 0.2 s, so the command has to give up and say
    // what it was waiting for.
    const Run timedOut = sim.ctl({ "cycle", "--until-idle", "--timeout", "0.2" });
    QCOMPARE(timedOut.status, 1);
    QCOMPARE(timedOut.err, QByteArray("fauxprint-ctl: no idle cycle within 0.2 s: an answer is "
                                      "held for a time beyond it\n"));

    QCOMPARE(sim.ctl({ "reset" }).status, 0);
    QCOMPARE(held(sim), 0);
    // The due time is cleared along with the count; one left behind would describe an answer that
    // no longer exists.
    QCOMPARE(sim.control([](const ControlBlock &b) { return b.heldDueMs.load(); }), 0);
}

// The message is a part of the error line. In a sequence it begins with the step at fault, counted
// from 1, so the words before the first --then are step 1.
void tst_CtlDiagnosis::badFaults_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("late 0ms") << QStringList{ "late", "0ms" } << "not \"0ms\"";
    QTest::newRow("late 0") << QStringList{ "late", "0" } << "late takes a number of cycles";
    QTest::newRow("late 1.5") << QStringList{ "late", "1.5" } << "a time of 1 ms or more";
    // The units used in these tests are ms and s; "min" is refused with the whole word quoted
    // back.
    QTest::newRow("late 2min") << QStringList{ "late", "2min" } << "not \"2min\"";
    QTest::newRow("--kind foo") << QStringList{ "drop", "--kind", "foo" }
                                << "--kind takes information or logfile, not \"foo\"";
    QTest::newRow("--kind any") << QStringList{ "drop", "--kind", "any" }
                                << "--kind takes information or logfile";
    QTest::newRow("repeat --kind") << QStringList{ "repeat", "--kind", "information" }
                                   << "--kind does not go with repeat";
    QTest::newRow("clear --kind") << QStringList{ "clear", "--kind", "logfile" }
                                  << "clear takes no option";
    QTest::newRow("an empty step") << QStringList{ "drop", "--then" }
                                   << "step 2: --then needs a step: MODE [N] [--times N]";
    QTest::newRow("an unknown step")
        << QStringList{ "drop", "--then", "explode" }
        << "step 2: unknown step \"explode\" (drop, late N, malformed, ok or answer)";
    QTest::newRow("repeat in a sequence")
        << QStringList{ "drop", "--then", "repeat" } << "step 2: repeat does not go in a sequence";
    QTest::newRow("clear in a sequence")
        << QStringList{ "clear", "--then", "ok" } << "step 1: clear does not go in a sequence";
    QTest::newRow("late 0 in a step")
        << QStringList{ "ok", "--then", "late", "0" } << "step 2: late takes a number of cycles";
    QTest::newRow("ok with an argument")
        << QStringList{ "drop", "--then", "ok", "2" } << "step 2: ok takes no further argument";
    QTest::newRow("--times 0 on a step")
        << QStringList{ "drop", "--then", "ok", "--times", "0" }
        << "step 2: --times takes a number of answers, 1 or more, not \"0\"";
    QTest::newRow("an unknown option in a step")
        << QStringList{ "drop", "--then", "ok", "--often" }
        << "step 2: Unknown option 'often'";
    QTest::newRow("--probability with a sequence")
        << QStringList{ "drop", "--probability", "0.5", "--then", "ok" }
        << "--probability does not go with a sequence";
    QStringList seventeen{ "drop" };
    // The first "drop" and sixteen times "ok" make 17 steps, one more than the limit.
    for (int i = 0; i < 16; ++i)
        seventeen << "--then" << "ok";
    QTest::newRow("17 steps") << seventeen << "a sequence has at most 16 steps, not 17";
    QTest::newRow("answer without its bytes")
        << QStringList{ "drop", "--then", "answer" }
        << "step 2: answer takes a FILE or --text TEXT, one of the two";
    QTest::newRow("answer with a file and a text")
        << QStringList{ "answer", "a.xml", "--text", "<x/>" }
        << "answer takes a FILE or --text TEXT, one of the two";
    QTest::newRow("answer with --probability")
        << QStringList{ "answer", "--text", "<x/>", "--probability", "0.5" }
        << "--probability does not go with a sequence or an answer";
    QTest::newRow("--text without answer") << QStringList{ "drop", "--text", "<x/>" }
                                           << "--text goes with an answer step";
    QTest::newRow("--text on another step")
        << QStringList{ "answer", "--text", "<x/>", "--then", "ok", "--text", "y" }
        << "step 2: --text goes with an answer step";
    QTest::newRow("ok alone") << QStringList{ "ok" }
                              << "ok is a step of a sequence: it goes with --then";
    QTest::newRow("--loop alone") << QStringList{ "drop", "--loop" }
                                  << "--loop starts a sequence again: it goes with --then";
}

void tst_CtlDiagnosis::badFaults()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // Refused before the simulator is looked for.
    SegmentDir dir;
    // The directory holds no simulator, so a command that looked for one first would fail in
    // another way. Status 2 shows that the arguments were refused before that.
    const Run run = runCtl(QStringList{ "fault", "1" } + arguments, withTmpdir(dir.path()));
    QCOMPARE(run.status, 2);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
}

void tst_CtlDiagnosis::globFilters_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("file");        // also read from the journal file
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("output");   // standard output, trimmed; or a part of the error

    // The base of the counting rows: without further filters it counts the six printers'
    // announcements.
    const QStringList announced{ "journal", "--count", "--kind", "announcement" };
    QTest::newRow("exact by default: * is a character")
        << announced + QStringList{ "--host", "plotter-*" } << true << 0 << "0";
    // Matches plotter-a1 and plotter-b2. A pattern has to cover the whole name, so
    // basement-plotter is not counted.
    QTest::newRow("--glob: *") << announced + QStringList{ "--host", "plotter-*", "--glob" }
                               << true << 0 << "2";
    QTest::newRow("--glob: ? and the ip")
        << announced + QStringList{ "--ip", "192.168.10.1?", "--glob" } << true << 0 << "4";
    // Matches plotter-a1, plotter-b2 and sheetfeed-c3; basement-plotter fails at its first letter.
    QTest::newRow("--glob: [...] twice")
        << announced + QStringList{ "--host", "[ps]*-[a-c]?", "--glob" } << true << 0 << "3";
    QTest::newRow("--glob: a model inside")
        << announced + QStringList{ "--model", "*Plotter*", "--glob" } << true << 0 << "3";
    // The C++ literal passes one backslash, which makes the star an ordinary character, and no
    // host name ends in one.
    QTest::newRow("--glob: \\* is a star")
        << announced + QStringList{ "--host", "plotter-\\*", "--glob" } << true << 0 << "0";
    // The host pattern fits every printer, so the model pattern alone brings the count down to
    // Sheetfeed C3.
    QTest::newRow("--glob: every filter must match")
        << announced + QStringList{ "--host", "*", "--model", "*C3", "--glob" } << true << 0
        << "1";
    QTest::newRow("wait request --glob")
        << QStringList{ "wait", "request", "--host", "*-b?", "--glob", "--timeout", "5" } << true
        << 0 << "information-request";
    // Announcements name both plotters but are not requests, so only plotter-b2's request counts.
    // The empty output is contained in any text, which leaves the exit status as the check.
    QTest::newRow("verify --glob") << QStringList{ "verify", "--host", "plotter-[ab]*", "--glob",
                                                   "--count", "1" }
                                   << false << 0 << "";
    QTest::newRow("verify --glob names the pattern")
        << QStringList{ "verify", "--host", "plotter-a*", "--glob", "--at-least", "1" } << false
        << 1 << "hostname matching \"plotter-a*\"";
    QTest::newRow("--glob without a text")
        << QStringList{ "journal", "--glob" } << false << 2
        << "--glob goes with --host, --ip or --model";
    // One byte over the 63 that a journal text holds. An exact name is cut to fit, but a cut
    // pattern would mean something else, so it is refused.
    QTest::newRow("a pattern too long to cut")
        << QStringList{ "wait", "request", "--glob", "--host", QString(64, 'x') } << false << 2
        << "is longer than 63 bytes";
}

// The six printers' announcements and one request of plotter-b2, matched
// by patterns in the journal ring and, for the rows that say so, in the
// journal file.
void tst_CtlDiagnosis::globFilters()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, file);
    QFETCH(int, exitStatus);
    QFETCH(QString, output);

    // The last argument leaves the host unstarted. The journal's path lies in the scenario's own
    // directory, so it is known only now, and it must be in the environment before startHost().
    Scenario sim({ "FAUXPRINT_CLOCK=manual" }, {}, false);
    const QString journal = sim.dir.filePath("journal.jsonl");
    sim.environment.insert("FAUXPRINT_JOURNAL", journal);
    sim.startHost();
    QVERIFY(sim.started());
    // The counts need all six announcements in the journal, so they must be out before the first
    // command looks.
    QVERIFY(sim.settled());
    QVERIFY(answer(sim, { QByteArray("info ") + B2 }));
    // The second pass asks the same with --file and expects the same result, so the ring and the
    // file must be filtered alike.
    for (const bool fromFile : { false, true }) {
        if (fromFile && !file)
            continue;
        const Run run = sim.ctl(fromFile ? arguments + QStringList{ "--file", journal }
                                         : arguments);
        QVERIFY2(run.status == exitStatus, run.err.constData());
        // A usage error is looked for on standard error alone. Journal counts must match exactly,
        // so that "1" does not pass for "10"; other commands need only contain the text on either
        // stream.
        if (exitStatus == 2)
            QVERIFY2(run.err.contains(output.toUtf8()), run.err.constData());
        else if (arguments[0] == "journal")
            QCOMPARE(QString::fromUtf8(run.out.trimmed()), output);
        else
            QVERIFY2(run.out.contains(output.toUtf8()) || run.err.contains(output.toUtf8()),
                     run.out.constData());
    }
}

// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_CtlDiagnosis)
#include "tst_ctl_diagnosis.moc"
