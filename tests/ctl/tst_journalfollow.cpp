// The journal across the simulator's life, through the real programs: a
// follower across restarts and past a full ring, --since beyond the head,
// requests made before initialisation, shorter delays ending a long sleep,
// and faults that go with their printer. Every case starts a host of its own
// (simhost) in a directory of its own.
#include "simscenario.h"

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Requests are sent as the address, the hostname and the model name, joined by bars. The second
// string carries the same three values that the newB2 arguments further down write into slot 1, so
// the two must be changed together.
const char *const B2 = "192.168.10.12|plotter-b2|Orv Plotter B2";
const char *const NewB2 = "192.168.10.99|new-b2|Orv New";

// Further options narrow the listing, such as a kind. Output that does not parse as a JSON array
// comes back as an empty one.
QJsonArray journal(const Scenario &sim, const QStringList &options = {})
{
    return QJsonDocument::fromJson(sim.ctl(QStringList{ "journal", "--json" } + options).out)
        .array();
}

// The sequence number and kind of each entry line of journal's text form.
QList<QPair<qint64, QString>> entryLines(const QByteArray &text)
{
    // The first word of a line is taken as the number and the third as the kind; the second is
    // passed over. Lines of fewer than three words are skipped, among them the empty piece after
    // the last newline. A line still being written counts as soon as it has three words, so its
    // kind may be cut short.
    QList<QPair<qint64, QString>> entries;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() >= 3)
            entries.append({ words[0].toLongLong(), QString::fromUtf8(words[2]) });
    }
    return entries;
}

// Reads a follower's standard output until done(output) holds.
template <typename Done>
bool readUntil(QProcess &process, QByteArray &output, Done done, int timeout = 30000)
{
    // Output is added to the caller's buffer, so a later call goes on from what an earlier one
    // read and its condition sees the whole text. The condition is tested before the clock: text
    // that already satisfies it succeeds without any wait.
    QElapsedTimer timer;
    timer.start();
    while (!done(output)) {
        if (timer.elapsed() > timeout)
            return false;
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
    }
    return true;
}

// Reads from fd (non-blocking) until done(output) holds.
template <typename Done>
bool drainUntil(int fd, QByteArray &output, Done done, int timeout = 60000)
{
    QElapsedTimer timer;
    timer.start();
    char buffer[65536];
    while (!done(output)) {
        if (timer.elapsed() > timeout)
            return false;
        // The wait is cut into steps of 200 ms so that the timeout is looked at even when nothing
        // arrives.
        pollfd p{ fd, POLLIN, 0 };
        ::poll(&p, 1, 200);
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero (no writer has the pipe open) and -1 (nothing to read just now) both mean trying
        // again, so this can start before the follower has opened its end.
        if (n > 0)
            output.append(buffer, int(n));
    }
    return true;
}

} // namespace

// Qt Test pairs each slot with the one named after it plus _data and runs it once per row, so
// every row builds a fresh Scenario.
class tst_JournalFollow : public QObject
{
    Q_OBJECT
private slots:
    void followsAcrossRestarts_data();
    void followsAcrossRestarts();
    void followerCountsWhatTheRingOverwrote_data();
    void followerCountsWhatTheRingOverwrote();
    void sinceBeyondHead_data();
    void sinceBeyondHead();
    void waitSinceBeyondHead();
    void requestsBeforeInit();
    void shorterDelaysEndTheSleep();
    void faultsGoWithTheirPrinter_data();
    void faultsGoWithTheirPrinter();
};

void tst_JournalFollow::followsAcrossRestarts_data()
{
    QTest::addColumn<bool>("newProcess");
    QTest::addColumn<QList<qint64>>("seqs");
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QByteArray>("notices");
    // Compared with the follower's whole standard error, so each notice has to appear exactly once
    // and in this order.
    const QByteArray notices = "fauxprint-ctl: the simulator ended: waiting for it to start "
                               "again\nfauxprint-ctl: the simulator started again: following "
                               "its new run from entry 1\n";
    // Either start is a new run (Terminate leaves the segments, which the
    // follower holds meanwhile): its first entries are all printed, and
    // said to be a new run. Terminate journals its entry first.
    QTest::newRow("a new host process")
        << true << QList<qint64>{ 1, 1, 2, 3 }
        << QStringList{ "init", "init", "information-request", "information-request" }
        << notices;
    // Entries 1 and 2 belong to the first run, init and then terminate; the second run starts over
    // at 1 with its own init, and the two requests become 2 and 3.
    QTest::newRow("Init after Terminate")
        << false << QList<qint64>{ 1, 2, 1, 2, 3 }
        << QStringList{ "init", "terminate", "init", "information-request",
                        "information-request" }
        << notices;
}

void tst_JournalFollow::followsAcrossRestarts()
{
    QFETCH(bool, newProcess);
    QFETCH(QList<qint64>, seqs);
    QFETCH(QStringList, kinds);
    QFETCH(QByteArray, notices);
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QProcess follower;
    follower.setProcessEnvironment(sim.environment);
    follower.start(QStringLiteral(FAUXPRINT_CTL), { "journal", "--follow", "--restarts" });
    QByteArray out;
    // The first entry shows that the follower is attached to the first run. Ending the simulator
    // before that could leave it with only the second run to see.
    QVERIFY(readUntil(follower, out, [](const QByteArray &o) { return o.contains(" init"); }));

    // The follower sees the end before the simulator starts again.
    sim.send(newProcess ? "exit" : "terminate");
    QByteArray err;
    // The macro evaluates its expression again and again, so the text is collected in err rather
    // than tested and dropped; the comparison with the notices needs all of it.
    QTRY_VERIFY_WITH_TIMEOUT((err += follower.readAllStandardError()).contains("ended"), 30000);
    if (newProcess) {
        // The state is looked at first because waitForFinished returns false for a process that
        // has already ended.
        QVERIFY(sim.host.state() == QProcess::NotRunning || sim.host.waitForFinished(30000));
        sim.startHost();
    } else {
        sim.send("init");
    }
    // The first start was counted too, so the total is 2 in both rows.
    QTRY_COMPARE_WITH_TIMEOUT(sim.count("ready"), 2, 30000);
    sim.send(QByteArray("info ") + B2);
    sim.send(QByteArray("info ") + B2);
    // Waiting for at least the expected number lets surplus entries through to the comparisons
    // below, which then fail on them.
    QVERIFY2(readUntil(follower, out,
                       [&](const QByteArray &o) { return entryLines(o).size() >= seqs.size(); }),
             out.constData());
    // Following has no end of its own here; the follower is expected to take the terminate request
    // and still exit with status 0.
    follower.terminate();
    QVERIFY(follower.waitForFinished(30000));
    // Picks up what arrived after the last read, including the rest of a line that was counted
    // before it was complete.
    out += follower.readAllStandardOutput();
    err += follower.readAllStandardError();
    QCOMPARE(err, notices);
    QCOMPARE(follower.exitCode(), 0);
    const auto entries = entryLines(out);
    QList<qint64> seen;
    QStringList seenKinds;
    for (const auto &entry : entries) {
        seen << entry.first;
        seenKinds << entry.second;
    }
    QCOMPARE(seen, seqs);
    QCOMPARE(seenKinds, kinds);
}

void tst_JournalFollow::followerCountsWhatTheRingOverwrote_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

// A follower that cannot write (its reader does not read) falls behind the
// ring; every entry is then either printed or counted as lost.
void tst_JournalFollow::followerCountsWhatTheRingOverwrote()
{
    QFETCH(bool, json);
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    const QString fifo = sim.dir.filePath("follower.out");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The reading end is opened before the follower starts, since opening a FIFO for writing
    // normally waits for a reader. O_NONBLOCK keeps this open from waiting for a writer in turn,
    // and O_CLOEXEC keeps the child from inheriting the descriptor.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QProcess follower;
    follower.setProcessEnvironment(sim.environment);
    follower.setStandardOutputFile(fifo);
    follower.start(QStringLiteral(FAUXPRINT_CTL),
                   json ? QStringList{ "journal", "--follow", "--json" }
                        : QStringList{ "journal", "--follow" });
    QByteArray out;
    // Once init is through, the follower stands at entry 1. From here until the next drain nothing
    // reads the pipe, so it fills and holds the follower up.
    QVERIFY(drainUntil(fd, out, [](const QByteArray &o) { return o.contains("init"); }));

    // The surplus of 2000 makes the flood larger than the ring, so entries must be overwritten
    // while the follower is stuck.
    const int flood = JournalEntries + 2000;
    sim.send("flood " + QByteArray::number(flood));
    // Init is entry 1 and the flood takes 2 to flood + 1, so a head that far on means the whole
    // flood is in the journal.
    QTRY_VERIFY_WITH_TIMEOUT(
        sim.control([](const ControlBlock &b) { return b.head.load(); }) >= quint64(flood + 1),
        60000);
    // A recognisable entry after the flood, numbered flood + 2, tells the drain when the follower
    // has caught up.
    sim.send("info 10.0.0.1|last|last");
    const qint64 last = flood + 2;
    QVERIFY(drainUntil(fd, out, [](const QByteArray &o) { return o.contains("last"); }));
    follower.terminate();
    QVERIFY(follower.waitForFinished(30000));
    ::close(fd);

    qint64 previous = 0;
    qint64 lost = 0;
    qint64 lostInAll = 0;
    qint64 printed = 0;
    if (json) {
        // Each notice comes before the entry after the gap it tells of.
        for (const QByteArray &line : out.split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.contains(QStringLiteral("lost"))) {
                // Added up rather than assigned, so several notices may precede one entry.
                lost += qint64(object[QStringLiteral("lost")].toDouble());
                continue;
            }
            const qint64 seq = qint64(object[QStringLiteral("seq")].toDouble());
            // The gap must match exactly: after entry 1 and a notice of 100 lost, the next entry
            // has to be 102, as 102 - 1 - 1 = 100. With no notice, lost is 0 and the numbers must
            // be consecutive.
            QCOMPARE(seq - previous - 1, lost);
            lostInAll += lost;
            lost = 0;
            previous = seq;
            ++printed;
        }
    } else {
        // In text form the notices go to standard error, apart from the entries, so a gap cannot
        // be matched with its notice. Only the rising order and the total are checked.
        for (const auto &entry : entryLines(out)) {
            QVERIFY(entry.first > previous);
            previous = entry.first;
            ++printed;
        }
        const QRegularExpression notice(
            QStringLiteral("^fauxprint-ctl: (\\d+) entries lost: the ring overwrote them$"));
        for (const QByteArray &line : follower.readAllStandardError().split('\n')) {
            if (line.isEmpty())
                continue;
            const QRegularExpressionMatch match = notice.match(QString::fromUtf8(line));
            // Any other line on standard error fails the test, so no loss can go uncounted because
            // its wording differs.
            QVERIFY2(match.hasMatch(), line.constData());
            lostInAll += match.captured(1).toLongLong();
        }
    }
    QCOMPARE(previous, last);
    QVERIFY(lostInAll > 0);
    // Numbers run from 1 to last without holes, so printed and lost entries together must make up
    // exactly last; a higher sum would mean an entry both printed and counted as lost.
    QCOMPARE(printed + lostInAll, last);
}

void tst_JournalFollow::sinceBeyondHead_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("journal") << QStringList{ "journal", "--since", "7" } << QByteArray();
    QTest::newRow("journal --count")
        << QStringList{ "journal", "--since", "7", "--count" } << QByteArray("0\n");
    QTest::newRow("journal --json") << QStringList{ "journal", "--since", "7", "--json" }
                                    << QByteArray("[\n]\n");
    // The head is 2 here, init and one request. The number given is itself left out, so --since 2
    // already yields nothing.
    QTest::newRow("journal at the head")
        << QStringList{ "journal", "--since", "2", "--count" } << QByteArray("0\n");
}

// A sequence number beyond the head means from the next entry on.
void tst_JournalFollow::sinceBeyondHead()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    sim.send(QByteArray("info ") + B2);
    // The request has to be taken in before the journal is read, or the head would still be 1 and
    // the last row would test something else.
    QTRY_COMPARE_WITH_TIMEOUT(sim.counter("requestsWaiting"), 1, 30000);
    const Run run = sim.ctl(arguments);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, out);
}

void tst_JournalFollow::waitSinceBeyondHead()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    sim.send(QByteArray("info ") + B2);
    QTRY_COMPARE_WITH_TIMEOUT(sim.counter("requestsWaiting"), 1, 30000);
    QProcess waiter;
    waiter.setProcessEnvironment(sim.environment);
    waiter.start(QStringLiteral(FAUXPRINT_CTL),
                 { "wait", "request", "--since", "7", "--json", "--timeout", "60000" });
    QVERIFY(waiter.waitForStarted());
    // The new request may only be sent once the waiter is really blocked on the journal; sent
    // earlier, it could be there before the waiter looks.
    QTRY_VERIFY_WITH_TIMEOUT(
        sim.control([](const ControlBlock &b) { return b.journalWaiters.load(); }) > 0, 30000);
    QVERIFY(waiter.state() == QProcess::Running);
    sim.send("info 10.0.0.9|later|later");
    QVERIFY(waiter.waitForFinished(60000));
    QCOMPARE(waiter.exitCode(), 0);
    const QJsonObject entry = QJsonDocument::fromJson(waiter.readAllStandardOutput()).object();
    QCOMPARE(entry[QStringLiteral("hostname")].toString(), QStringLiteral("later"));
    // Init and the first request are 1 and 2, so the entry that ends the wait is 3. Being below 7,
    // it shows that the wait does not hold out for entry 8.
    QCOMPARE(entry[QStringLiteral("seq")].toInt(), 3);
}

// Requests queued before OrvDiscoveryInit are journaled at it, in their
// order, and counted as waiting until a cycle takes them.
void tst_JournalFollow::requestsBeforeInit()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" }, { "--no-init" });
    QVERIFY(sim.host.waitForStarted());
    sim.send("info 10.0.0.1|first|one");
    sim.send("log 10.0.0.2|second|two");
    sim.send("info 10.0.0.3|third|three");
    sim.send("init");
    // The only ready so far comes from this init, because the host was started without one.
    QTRY_COMPARE_WITH_TIMEOUT(sim.count("ready"), 1, 30000);
    QCOMPARE(sim.counter("requestsWaiting"), 3);
    QStringList seen;
    // An entry without a hostname contributes an empty string, which is why init is expected with
    // a trailing space.
    for (const QJsonValue &entry : journal(sim))
        seen << entry[QStringLiteral("kind")].toString() + QLatin1Char(' ')
                    + entry[QStringLiteral("hostname")].toString();
    QCOMPARE(seen, (QStringList{ "init ", "information-request first", "logfile-request second",
                                 "information-request third" }));
    QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
    QCOMPARE(sim.counter("requestsWaiting"), 0);
}

// Shorter delays end a long sleep: the next cycle comes within the new
// longest delay, where it would otherwise come after an hour.
void tst_JournalFollow::shorterDelaysEndTheSleep()
{
    Scenario sim;
    QVERIFY(sim.started());
    // The order matters: the long delays must be in force when the cycle ends, so that the sleep
    // after it is the long one. Only then are the short delays set, while that sleep is under way.
    QCOMPARE(sim.ctl({ "delays", "3600", "3600" }).status, 0);
    QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
    QCOMPARE(sim.ctl({ "delays", "0.05", "0.05" }).status, 0);
    const Run idle = sim.ctl({ "wait", "idle", "--timeout", "30000" });
    QCOMPARE(idle.err, QByteArray());
    QCOMPARE(idle.status, 0);
}

void tst_JournalFollow::faultsGoWithTheirPrinter_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<QList<QStringList>>("actions");
    QTest::addColumn<bool>("reload");
    QTest::addColumn<QString>("reason");   // empty: the fault stays
    const QStringList newB2{ "set", "1", "--hostname", "new-b2", "--ip", "192.168.10.99",
                             "--modelname", "Orv New" };
    // Deleting already clears the fault, so writing the new printer into the empty slot must not
    // report a second one; the test expects a single fault-cleared entry.
    QTest::newRow("deleted, then a new printer")
        << 1 << QList<QStringList>{ { "delete", "1" }, newB2 } << false << "deleted";
    QTest::newRow("another printer written over it")
        << 1 << QList<QStringList>{ newB2 } << false << "replaced";
    QTest::newRow("printers reloaded") << 1 << QList<QStringList>{} << true << "reloaded";
    // The same printer edited keeps its fault.
    QTest::newRow("same printer edited")
        << 1 << QList<QStringList>{ { "set", "1", "--status", "Sleep" } } << false << "";
}

// A slot's fault goes with its printer: gone from the fault table, told in
// the journal, and the printer that takes the slot is answered.
void tst_JournalFollow::faultsGoWithTheirPrinter()
{
    QFETCH(int, slot);
    QFETCH(QList<QStringList>, actions);
    QFETCH(bool, reload);
    QFETCH(QString, reason);
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    QCOMPARE(sim.ctl({ "fault", QString::number(slot), "drop" }).status, 0);
    for (const QStringList &action : actions)
        QCOMPARE(sim.ctl(action).status, 0);
    // The request must name whichever printer the slot holds after the change, for only then does
    // an answer, or its absence, tell whether the fault still applies.
    QByteArray request = B2;
    if (reload) {
        QFile in(QStringLiteral(EXAMPLE_PRINTERS));
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray definitions = in.readAll();
        // Only the hostname and address are exchanged, so the model name stays Orv Plotter B2 and
        // the request below combines it with the new values. The pattern has to match the example
        // file letter for letter, since replace does nothing when it finds no match.
        definitions.replace("hostname=\"plotter-b2\" ip=\"192.168.10.12\"",
                            "hostname=\"new-b2\" ip=\"192.168.10.99\"");
        QFile out(sim.dir.filePath("printers.xml"));
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(definitions);
        // Closing writes out the buffered data before init makes the simulator load its printers
        // again.
        out.close();
        sim.send("init");
        QTRY_COMPARE_WITH_TIMEOUT(sim.count("ready"), 2, 30000);
        request = "192.168.10.99|new-b2|Orv Plotter B2";
    } else if (!reason.isEmpty()) {
        request = NewB2;
    }
    sim.send("info " + request);
    QTRY_COMPARE_WITH_TIMEOUT(sim.counter("requestsWaiting"), 1, 30000);
    // The journal is read only after this, so that a missing answer means the request was dropped
    // and not that it was still waiting.
    QVERIFY(sim.settled());

    const QJsonArray faults = QJsonDocument::fromJson(sim.ctl({ "faults", "--json" }).out).array();
    const QJsonArray cleared = journal(sim, { "--kind", "fault-cleared" });
    const QJsonArray answers = journal(sim, { "--kind", "information" });
    // With the fault kept, it is still in the table, nothing is journaled as cleared, and the drop
    // leaves the request without an answer.
    if (reason.isEmpty()) {
        QCOMPARE(faults.size(), 1);
        QCOMPARE(cleared.size(), 0);
        QCOMPARE(answers.size(), 0);
        return;
    }
    QCOMPARE(faults.size(), 0);
    QCOMPARE(cleared.size(), 1);
    QCOMPARE(cleared[0][QStringLiteral("slot")].toInt(), slot);
    QCOMPARE(cleared[0][QStringLiteral("mode")].toString(), QStringLiteral("drop"));
    QCOMPARE(cleared[0][QStringLiteral("reason")].toString(), reason);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers[0][QStringLiteral("status")].toString(), QStringLiteral("OK"));
    QCOMPARE(answers[0][QStringLiteral("slot")].toInt(), slot);
}

// Sets up a QCoreApplication, enough for QProcess without a display. The moc output is included
// below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(tst_JournalFollow)
#include "tst_journalfollow.moc"
