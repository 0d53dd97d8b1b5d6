// Timelines: scenario files checked whole, their steps played on the
// virtual and the manual clock before the cycles they precede, the host's
// own scenario (FAUXPRINT_SCENARIO) from the first instant and again at a
// reset, and the example scenarios end to end. Every case starts a host of
// its own (simhost) in a directory of its own.
#include "controllayout.h"
#include "ctlrun.h"
#include "segmentdir.h"
#include "simscenario.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtTest/QtTest>

#include <memory>

#include <csignal>
#include <sys/types.h>

namespace {

// The host's identification format, ip|hostname|model, for the printer in slot 1. It is sent after
// "info " to ask for that printer's information.
const char *const B2 = "192.168.10.12|plotter-b2|Orv Plotter B2";

// Reads one text field of a slot through the tool's JSON. A nonzero exit status counts as a free
// slot and gives "(free)", a text the example checks compare against. A key that is absent, or
// whose value is not a text, gives an empty string.
QString field(const Scenario &sim, int slot, const char *name)
{
    const Run run = sim.ctl({ "show", QString::number(slot), "--json" });
    if (run.status != 0)
        return QStringLiteral("(free)");
    return QJsonDocument::fromJson(run.out).object()[QLatin1String(name)].toString();
}

// Counts the entries of the tool's fault list. Output that does not parse as an array counts as 0,
// so a check for 0 alone does not show that the tool answered.
int faultCount(const Scenario &sim)
{
    return QJsonDocument::fromJson(sim.ctl({ "faults", "--json" }).out).array().size();
}

// Replaces the whole file, so a test can reuse a path for its next scenario. The QFile closes on
// return, which flushes it before a process started afterwards reads the path.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The scenario's player, started beside the host; stopped with the test.
struct Player
{
    // Starts the player without waiting for it. The working directory is the host's own, so tests
    // can pass a bare file name. Before moving the time, a test must wait for registered() or for
    // a step's effect; otherwise the clock could pass an instant the player has not asked for yet.
    explicit Player(const Scenario &sim, const QString &file)
    {
        process.setProcessEnvironment(sim.environment);
        process.setWorkingDirectory(sim.dir.path());
        process.start(QStringLiteral(FAUXPRINT_CTL), { QStringLiteral("play"), file });
    }
    // A failed QVERIFY returns from the test early and may leave the player waiting for a step
    // that never comes. Tests declare the Player after its Scenario, so it is destroyed first,
    // while the simulator still exists.
    ~Player()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    // Whether the player has registered with the host.
    static bool registered(const Scenario &sim)
    {
        // Reads the shared control block directly. A nonzero process id shows only that some
        // player is registered, not that it is the one held by a given Player object.
        return sim.control([](const ControlBlock &b) { return b.playerPid.load() != 0; });
    }
    QProcess process;
};

// Advances the virtual clock by millis; true when the tool says it did.
bool advance(const Scenario &sim, qint64 millis)
{
    // Passes whole milliseconds, so nothing is rounded on the way. Callers read the state right
    // after this returns, without polling: they rely on the tool ending only once the cycles and
    // steps due in that span have run.
    const Run run = sim.ctl({ "clock", "advance", QStringLiteral("%1ms").arg(millis) });
    if (run.status != 0)
        qWarning("clock advance: status %d, %s", run.status, run.err.constData());
    return run.status == 0;
}

} // namespace

// Has no members: hosts, players and directories are locals of each test. A failed check returns
// from the test function, and the destructors then stop the processes, so the next test starts
// afresh.
class tst_CtlPlay : public QObject
{
    Q_OBJECT
private slots:
    void refused_data();
    void refused();
    void notInASession();
    void virtualClock();
    void manualClock();
    void hostScenario();
    void playerGone();
    void examples_data();
    void examples();
    void recordThenReplay();
};

// Each row has a scenario file and the start of the error expected after the tool's name and the
// file's path. The rest of the message is left open, so a row can stop before wording that may
// vary.
void tst_CtlPlay::refused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("error");

    // Stops at the bracket, because the text inside comes from the JSON parser.
    QTest::newRow("not JSON") << QByteArray("{\"steps\": [") << QByteArray("not JSON (");
    QTest::newRow("no object") << QByteArray("[]")
                               << QByteArray("a scenario is an object, {\"steps\": [...]}");
    QTest::newRow("no steps") << QByteArray("{}")
                              << QByteArray("a scenario needs \"steps\", an array of steps");
    // "steps" is present and valid here, so the stray key is the only reason to refuse the file.
    QTest::newRow("unknown key") << QByteArray("{\"steps\": [], \"step\": []}")
                                 << QByteArray("unknown key \"step\"");
    QTest::newRow("neither at nor cycle")
        << QByteArray("{\"steps\": [{\"args\": [\"seed\", \"1\"]}]}")
        << QByteArray("step 1: a step needs \"at\"");
    QTest::newRow("both at and cycle")
        << QByteArray("{\"steps\": [{\"at\": \"1s\", \"cycle\": 1, \"args\": [\"seed\", \"1\"]}]}")
        << QByteArray("step 1: a step has \"at\" or \"cycle\", not both");
    QTest::newRow("bad instant")
        << QByteArray("{\"steps\": [{\"at\": \"10 s\", \"args\": [\"seed\", \"1\"]}]}")
        << QByteArray("step 1: \"at\" is a time after the start in ms, s, m or h, as a text "
                      "(\"0s\", \"300ms\", \"1.5s\"), not \"10 s\"");
    // Ends with the newline to show that the message stops there: a number gets no ', not "..."'
    // part, unlike the text "10 s" in the row above.
    QTest::newRow("instant as a number")
        << QByteArray("{\"steps\": [{\"at\": 10, \"args\": [\"seed\", \"1\"]}]}")
        << QByteArray("step 1: \"at\" is a time after the start in ms, s, m or h, as a text "
                      "(\"0s\", \"300ms\", \"1.5s\")\n");
    QTest::newRow("negative cycle")
        << QByteArray("{\"steps\": [{\"cycle\": -1, \"args\": [\"seed\", \"1\"]}]}")
        << QByteArray("step 1: \"cycle\" is a whole number of cycles after the start, 0 or more");
    QTest::newRow("no args") << QByteArray("{\"steps\": [{\"at\": \"1s\", \"args\": []}]}")
                             << QByteArray("step 1: \"args\" is the command and its arguments");
    QTest::newRow("an argument not a text")
        << QByteArray("{\"steps\": [{\"at\": \"1s\", \"args\": [\"seed\", 1]}]}")
        << QByteArray("step 1: every argument in \"args\" is a string");
    // The commands a step may run, as the refusal lists them. The loop below makes one row for
    // each of six others; for "wait" the file is {"steps": [{"at": "0s", "args": ["wait"]}]}.
    const QByteArray commands("(its steps run set, delete, send, delays, fault, import or seed)");
    for (const char *command : { "session", "cleanup", "play", "reset", "clock", "wait" })
        QTest::addRow("command %s", command)
            << QByteArray("{\"steps\": [{\"at\": \"0s\", \"args\": [\"") + command + "\"]}]}"
            << QByteArray("step 1: \"") + command + "\" cannot run in a scenario " + commands;
    // The first step is valid, so the message has to name the second: steps are numbered from 1,
    // and one bad step refuses the file even when it is not the first.
    QTest::newRow("unknown option, second step")
        << QByteArray("{\"steps\": [{\"at\": \"0s\", \"args\": [\"seed\", \"1\"]}, "
                      "{\"at\": \"1s\", \"args\": [\"set\", \"1\", \"--colour\", \"red\"]}]}")
        << QByteArray("step 2: Unknown option 'colour'.");
    QTest::newRow("missing argument")
        << QByteArray("{\"steps\": [{\"cycle\": 1, \"args\": [\"delays\", \"1\"]}]}")
        << QByteArray("step 1: wrong number of arguments; see \"fauxprint-ctl delays --help\"");
    // Step 3's 5s is compared with step 1's 10s, the last time given before it. The cycle step
    // between them has no time of its own, so it neither resets nor hides the comparison.
    QTest::newRow("out of order")
        << QByteArray("{\"steps\": [{\"at\": \"10s\", \"args\": [\"seed\", \"1\"]}, "
                      "{\"cycle\": 1, \"args\": [\"seed\", \"2\"]}, "
                      "{\"at\": \"5s\", \"args\": [\"seed\", \"3\"]}]}")
        << QByteArray("step 3: 5s comes before step 1's 10s; steps are listed in the order they "
                      "run");
}

// Runs each bad file through "play --check" and plain "play", and expects the same from both:
// status 2, nothing on standard output and the row's message on standard error.
void tst_CtlPlay::refused()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, error);
    SegmentDir dir;
    const QString path = dir.filePath("scenario.json");
    QVERIFY(writeFile(path, file));
    // The whole file is refused, without a simulator and with one.
    for (const QStringList &arguments : { QStringList{ "play", "--check", path },
                                          QStringList{ "play", path } }) {
        const Run run = runCtl(arguments, withTmpdir(dir.path()));
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out, QByteArray());
        // The path is encoded as the tool would print it, so the comparison holds for a temporary
        // directory with non-ASCII characters.
        const QByteArray expected = "fauxprint-ctl: " + QFile::encodeName(path) + ": " + error;
        QVERIFY2(run.err.startsWith(expected), run.err.constData());
    }
    // A link is not followed, however good the file it points at.
    const QString link = dir.filePath("link.json");
    // Overwrites the bad file with a valid, empty scenario, so that the link is the only thing
    // left to refuse. The status is then 1, not the 2 of a file with faulty contents.
    QVERIFY(writeFile(path, "{\"steps\": []}"));
    QVERIFY(QFile::link(path, link));
    const Run linked = runCtl({ "play", "--check", link }, withTmpdir(dir.path()));
    QCOMPARE(linked.status, 1);
    QVERIFY2(linked.err.contains("symbolic link"), linked.err.constData());
}

// A session takes one JSON request per line and answers each with a line of its own. play and
// record would hold it up until they end, so both are refused with an error that says how to run
// them instead.
void tst_CtlPlay::notInASession()
{
    SegmentDir dir;
    QProcess session;
    session.setProcessEnvironment(withTmpdir(dir.path()));
    session.start(QStringLiteral(FAUXPRINT_CTL), { QStringLiteral("session") });
    session.write("{\"id\": 1, \"args\": [\"play\", \"scenario.json\"]}\n"
                  "{\"id\": 2, \"args\": [\"record\", \"recording.json\"]}\n");
    // The end of input is what ends the session; waitForFinished would otherwise run into its
    // timeout. QProcess still delivers the lines already queued before it closes the channel.
    session.closeWriteChannel();
    QVERIFY(session.waitForFinished(30000));
    const QList<QByteArray> lines = session.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    // No scenario.json is written in this test, so this message also shows that play is refused by
    // its name before the file matters.
    QCOMPARE(QJsonDocument::fromJson(lines[0]).object()["error"].toObject()["message"].toString(),
             QStringLiteral("play runs until its scenario ends: run it as a command of its own, "
                            "or give the host FAUXPRINT_SCENARIO"));
    QCOMPARE(QJsonDocument::fromJson(lines[1]).object()["error"].toObject()["message"].toString(),
             QStringLiteral("record runs until it is stopped: run it as a command of its own"));
    QVERIFY(!QFile::exists(dir.filePath("recording.json")));
}

void tst_CtlPlay::virtualClock()
{
    // Equal least and greatest delays fix the cycles at 3 s, 6 s and so on, which lets the test
    // count them exactly.
    Scenario sim({ "FAUXPRINT_CLOCK=virtual", "FAUXPRINT_DELAYS=3,3" });
    QVERIFY(sim.started());
    QVERIFY(writeFile(sim.dir.filePath("flap.json"), R"({"steps": [
        {"at": "0s", "args": ["set", "1", "--status", "Unreachable"]},
        {"at": "4s", "args": ["set", "1", "--status", "Awake"]},
        {"cycle": 2, "args": ["fault", "1", "drop"]}]})"));
    Player player(sim, QStringLiteral("flap.json"));
    // The first instant's step runs at once.
    QTRY_COMPARE_WITH_TIMEOUT(field(sim, 1, "status"), QStringLiteral("Unreachable"), 30000);
    // Needs no polling: the first step has already taken effect, and the player registers before
    // it runs steps.
    QVERIFY(Player::registered(sim));

    // The cycle at 3 s announces the first step's status; the time stops at
    // 4 s for the second step, which the cycle at 6 s announces.
    QVERIFY(advance(sim, 4000));
    QCOMPARE(field(sim, 1, "status"), QStringLiteral("Awake"));
    QCOMPARE(sim.cycles(), 1);
    QCOMPARE(faultCount(sim), 0);
    QVERIFY(advance(sim, 2000));
    QCOMPARE(sim.cycles(), 2);
    // The cycle step ran before the second cycle.
    QCOMPARE(faultCount(sim), 1);
    // The player ends by itself after its last step, here the cycle step at 6 s, without waiting
    // for the simulator.
    QVERIFY(player.process.waitForFinished(30000));
    QCOMPARE(player.process.exitCode(), 0);
    QCOMPARE(player.process.readAllStandardOutput(),
             QByteArray("step 1 (0s): set 1 --status Unreachable\n"
                        "step 2 (4s): set 1 --status Awake\n"
                        "step 3 (cycle 2): fault 1 drop\n"));
    // Announced at the first cycle, and again at the second for the step
    // between them.
    QCOMPARE(sim.count("new <?xml version=\"1.0\" encoding=\"utf-8\"?><Printer hostname=\"plotter-b2\""),
             2);
}

void tst_CtlPlay::manualClock()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    // Lets the cycles that announce the loaded printers pass first, so that only the loop below
    // adds to the count taken next.
    QVERIFY(sim.settled());
    const int settled = sim.cycles();
    // Cycles are counted from the start of play: the next one is the first.
    QVERIFY(writeFile(sim.dir.filePath("drop.json"), R"({"steps": [
        {"cycle": 1, "args": ["fault", "1", "drop"]},
        {"cycle": 2, "args": ["fault", "1", "clear"]}]})"));
    Player player(sim, QStringLiteral("drop.json"));
    // The player has to be there before the first cycle: it counts from its own start, so a cycle
    // run earlier would shift both steps.
    QTRY_VERIFY_WITH_TIMEOUT(Player::registered(sim), 30000);
    // Each pass queues one request and runs one cycle. In pass 1 the drop is set just before the
    // cycle that takes the request; in pass 2 the clear comes first, and the request is answered.
    for (int i = 1; i <= 2; ++i) {
        sim.send(QByteArray("info ") + B2);
        // The request travels through the host's input. Running the cycle before it is queued
        // would leave nothing for the fault to act on.
        QTRY_COMPARE_WITH_TIMEOUT(sim.counter("requestsWaiting"), 1, 30000);
        QCOMPARE(sim.ctl({ "cycle", "--wait" }).status, 0);
        QCOMPARE(sim.cycles(), settled + i);
    }
    QVERIFY(player.process.waitForFinished(30000));
    QCOMPARE(player.process.exitCode(), 0);
    // The first request met the drop; the second, after the clear, was answered.
    QCOMPARE(sim.count("info "), 1);
    const QJsonArray faults = QJsonDocument::fromJson(
        sim.ctl({ "journal", "--kind", "fault", "--json" }).out).array();
    QCOMPARE(faults.size(), 1);
    QCOMPARE(faults[0]["mode"].toString(), QStringLiteral("drop"));
    // The journal uses the host's own cycle count, not the scenario's: with 1 cycle before play,
    // the scenario's cycle 1 is recorded as 2.
    QCOMPARE(faults[0]["cycle"].toInt(), settled + 1);
}

void tst_CtlPlay::hostScenario()
{
    // The host needs the scenario's path in its environment when it starts, before its own
    // directory is known, so the file lives in a separate one. Declared first, that directory also
    // outlives the host.
    SegmentDir scratch;
    const QString file = scratch.filePath("host.json");
    QVERIFY(writeFile(file, R"({"steps": [
        {"at": "0s", "args": ["set", "1", "--status", "Unreachable"]},
        {"at": "5s", "args": ["set", "1", "--status", "Awake"]}]})"));
    Scenario sim({ "FAUXPRINT_CLOCK=virtual", "FAUXPRINT_DELAYS=2,2",
                   "FAUXPRINT_SCENARIO=" + file });
    QVERIFY(sim.started());
    // Init returned with the first instant's steps done.
    QCOMPARE(field(sim, 1, "status"), QStringLiteral("Unreachable"));
    // Goes past the last step at 5 s. The host's player nevertheless stays registered, since it
    // has to play again at a reset, and so the second play below is refused even though no step is
    // left.
    QVERIFY(advance(sim, 6000));
    QCOMPARE(field(sim, 1, "status"), QStringLiteral("Awake"));
    // One scenario at a time.
    const Run second = sim.ctl({ "play", file });
    QCOMPARE(second.status, 1);
    QVERIFY2(second.err.startsWith("fauxprint-ctl: a scenario is playing already (process "),
             second.err.constData());
    // A reset starts it again, done before the reset returns.
    QCOMPARE(sim.ctl({ "reset" }).status, 0);
    QCOMPARE(field(sim, 1, "status"), QStringLiteral("Unreachable"));
    // The steps count from the reset, so 5 s more reach the second one, although the clock had
    // already been advanced by 6 s.
    QVERIFY(advance(sim, 5000));
    QCOMPARE(field(sim, 1, "status"), QStringLiteral("Awake"));
    // So do Terminate and Init again, at once.
    sim.send("terminate");
    sim.send("init");
    // The first "ready" came from the host's start, so the second one marks the end of the new
    // Init. Only then is the first step sure to have run.
    QTRY_COMPARE_WITH_TIMEOUT(sim.count("ready"), 2, 30000);
    QCOMPARE(field(sim, 1, "status"), QStringLiteral("Unreachable"));
    QVERIFY(advance(sim, 5000));
    QCOMPARE(field(sim, 1, "status"), QStringLiteral("Awake"));
    QCOMPARE(sim.count(" [SIM] ERROR"), 0);

    // A file that cannot play is said on the console; the simulator runs.
    QVERIFY(writeFile(file, R"({"steps": [{"at": "0s", "args": ["cleanup"]}]})"));
    Scenario refused({ "FAUXPRINT_CLOCK=virtual", "FAUXPRINT_SCENARIO=" + file });
    refused.host.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    QVERIFY(refused.started());
    QTRY_COMPARE_WITH_TIMEOUT(refused.count(" [SIM] ERROR FAUXPRINT_SCENARIO: \"" + QFile::encodeName(file)
                                            + "\" is not played: its player ended"),
                              1, 30000);
    // The status the printer was loaded with: no step has touched it.
    QCOMPARE(field(refused, 1, "status"), QStringLiteral("Busy with activities"));
}

void tst_CtlPlay::playerGone()
{
    Scenario sim({ "FAUXPRINT_CLOCK=virtual", "FAUXPRINT_DELAYS=1,1" });
    QVERIFY(sim.started());
    QVERIFY(writeFile(sim.dir.filePath("late.json"), R"({"steps": [
        {"at": "5s", "args": ["seed", "1"]}]})"));
    {
        Player player(sim, QStringLiteral("late.json"));
        QTRY_VERIFY_WITH_TIMEOUT(Player::registered(sim), 30000);
        // A killed process cannot sign off, so the host has to notice by itself that the player is
        // gone.
        player.process.kill();
        QVERIFY(player.process.waitForFinished(10000));
    }
    // Nobody is held for a player that is gone.
    QVERIFY(advance(sim, 10000));
    QCOMPARE(sim.cycles(), 10);
    // A reader of its lines that has gone stops nothing.
    QVERIFY(writeFile(sim.dir.filePath("piped.json"), R"({"steps": [
        {"at": "0s", "args": ["set", "1", "--status", "Sleep"]},
        {"at": "1s", "args": ["set", "1", "--status", "Awake"]}]})"));
    QProcess piped;
    piped.setProcessEnvironment(sim.environment);
    piped.setWorkingDirectory(sim.dir.path());
    // "true" exits without reading, so the player's step lines go to a pipe nobody reads; the
    // second step must run all the same. The shell reports the status of "true", so below only the
    // end of the pipeline is checked, not a status.
    piped.start(QStringLiteral("sh"),
                { "-c", QStringLiteral("\"%1\" play piped.json | true").arg(FAUXPRINT_CTL) });
    QTRY_COMPARE_WITH_TIMEOUT(field(sim, 1, "status"), QStringLiteral("Sleep"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(Player::registered(sim), 30000);
    // Times count from the start of play: the clock already stands at 10 s, and this second brings
    // the step listed at 1 s.
    QVERIFY(advance(sim, 1000));
    QCOMPARE(field(sim, 1, "status"), QStringLiteral("Awake"));
    QVERIFY(piped.waitForFinished(30000));

    // The simulator ending ends a player that waits for it.
    Player waiting(sim, QStringLiteral("late.json"));
    QTRY_VERIFY_WITH_TIMEOUT(Player::registered(sim), 30000);
    sim.send("terminate");
    QVERIFY(waiting.process.waitForFinished(30000));
    QCOMPARE(waiting.process.exitCode(), 3);
    QCOMPARE(waiting.process.readAllStandardError(),
             QByteArray("fauxprint-ctl: the simulator ended before the scenario's last step\n"));
}

void tst_CtlPlay::examples_data()
{
    // Checks after advancing to an instant: "instant slot field value", a
    // value of "(free)" for a free slot, "instant faults N", or "instant
    // announced HOSTNAME N". The cycles come every 2 s.
    QTest::addColumn<QString>("file");
    // Instants must not go backwards within a row, since the clock only moves forward; several
    // checks may share one instant.
    QTest::addColumn<QStringList>("checks");
    QTest::newRow("flapping printer")
        << "flapping-printer.json"
        << QStringList{ "9s 1 status Busy with activities", "11s 1 status Unreachable",
                        "16s 1 status Awake", "26s 1 status Unreachable", "46s 1 status Awake" };
    QTest::newRow("network outage")
        << "network-outage.json"
        << QStringList{ "9s faults 0", "11s 0 status Unreachable", "11s 3 status Unreachable",
                        "11s faults 6", "39s faults 6", "41s faults 0",
                        "41s 1 status Busy with activities", "41s 3 status Sleep" };
    // Shows the gap between an edit and its announcement: the cycle at 24 s finds slot 6 free, the
    // printer is there at 25 s but not yet announced, and the cycle at 26 s announces it.
    QTest::newRow("late printer")
        << "late-printer.json"
        << QStringList{ "24s 6 hostname (free)", "24s announced late-plotter 0",
                        "25s 6 hostname late-plotter", "25s 6 ip 192.168.10.30",
                        "25s announced late-plotter 0", "26s announced late-plotter 1" };
}

// Plays one example as the host's own scenario and walks through its checks in order, advancing
// the clock only by the difference to the next instant.
void tst_CtlPlay::examples()
{
    QFETCH(QString, file);
    QFETCH(QStringList, checks);
    const QString path = QStringLiteral(EXAMPLE_SCENARIOS "/") + file;
    Scenario sim({ "FAUXPRINT_CLOCK=virtual", "FAUXPRINT_DELAYS=2,2",
                   "FAUXPRINT_SCENARIO=" + path });
    QVERIFY(sim.started());
    // The virtual time reached so far, in milliseconds.
    qint64 at = 0;
    for (const QString &check : checks) {
        const QStringList words = check.split(QLatin1Char(' '));
        std::int64_t instant = 0;
        QVERIFY(words[0].endsWith(QLatin1Char('s')));
        // "11s" gives 11000; after a check at 9 s the clock is advanced by 2000 ms. A second check
        // at 11 s advances nothing.
        instant = words[0].chopped(1).toLongLong() * 1000;
        if (instant > at)
            QVERIFY(advance(sim, instant - at));
        at = instant;
        if (words[1] == QLatin1String("faults")) {
            QVERIFY2(faultCount(sim) == words[2].toInt(), qPrintable(check));
        } else if (words[1] == QLatin1String("announced")) {
            // Ends with the closing quote of the hostname, so a longer name with the same
            // beginning does not count.
            const QByteArray document = "new <?xml version=\"1.0\" encoding=\"utf-8\"?><Printer "
                                        "hostname=\"" + words[2].toUtf8() + '"';
            QVERIFY2(sim.count(document) == words[3].toInt(), qPrintable(check));
        } else {
            // A value may contain spaces, so the words from the fourth on are joined again: "9s 1
            // status Busy with activities" compares "Busy with activities".
            const QString value = words.mid(3).join(QLatin1Char(' '));
            QCOMPARE(field(sim, words[1].toInt(), words[2].toLatin1().constData()), value);
        }
    }
}

namespace {

// What a recording must reproduce: the printers, the faults and the delays.
QByteArray snapshot(const Scenario &sim)
{
    // Only the delays are taken from the status. Its other values, such as counts that depend on
    // how a host got here, could differ between the original and the replay.
    const QJsonObject status = sim.status();
    return sim.ctl({ "export" }).out + sim.ctl({ "faults", "--json" }).out
           + QJsonDocument(status["delays"].toObject()).toJson(QJsonDocument::Compact);
}

// Gives -1 while the file is absent or does not parse as an object, so polling callers keep
// waiting. 0 means that a recording exists and has no steps yet.
int recordedSteps(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.isObject() ? document.object()["steps"].toArray().size() : -1;
}

} // namespace

// Records edits made at four instants, plays the recording into a second simulator and compares
// the snapshots instant by instant.
void tst_CtlPlay::recordThenReplay()
{
    // Both start with every printer announced, so that a send is a change.
    Scenario original({ "FAUXPRINT_CLOCK=virtual", "FAUXPRINT_DELAYS=2,2" });
    QVERIFY(original.started());
    QVERIFY(original.settled());
    const QString recording = original.dir.filePath("recording.json");
    // The size is given because the contents hold a zero byte, at which a plain C string would
    // end: 3 + 1 + 4 = 8 bytes. The answer must survive the recording as bytes, not just as text.
    QVERIFY(writeFile(original.dir.filePath("answer.bin"), QByteArray("<a>\0</a>", 8)));
    QProcess recorder;
    recorder.setProcessEnvironment(original.environment);
    recorder.setWorkingDirectory(original.dir.path());
    recorder.start(QStringLiteral(FAUXPRINT_CTL), { "record", recording });
    // An edit made before the recorder has begun would not become a step, so the first one waits
    // for the empty recording.
    QTRY_COMPARE_WITH_TIMEOUT(recordedSteps(recording), 0, 30000);

    // Edits a second apart, each group a step or more of the recording.
    const QList<QList<QStringList>> edits{
        { { "set", "1", "--status", "Sleep" },
          { "set", "7", "--hostname", "new-one", "--ip", "10.0.0.7", "--alert", "Low ink" } },
        { { "delete", "2" }, { "delays", "1.5", "3" }, { "send", "0" } },
        { { "fault", "3", "late", "2", "--kind", "information" },
          { "fault", "4", "drop", "--then", "ok", "--times", "2", "--then", "malformed", "--loop" },
          { "fault", "5", "answer", "--text", "<x/>" },
          { "fault", "0", "answer", "answer.bin", "--then", "drop" } },
        { { "set", "3", "--hostname", "renamed" }, { "fault", "4", "clear" },
          { "set", "1", "--clear-alerts", "--alert", "Jam" } },
    };
    // The total of recorded steps after each group. The first three groups add one step per edit
    // (2, 3 and 4); the last adds four steps for three edits, so the totals cannot be derived from
    // the number of edits.
    const QList<int> stepsAfter{ 2, 5, 9, 13 };
    QList<QByteArray> expected;
    for (int i = 0; i < edits.size(); ++i) {
        for (const QStringList &edit : edits[i]) {
            QProcess tool;
            tool.setProcessEnvironment(original.environment);
            // One edit names answer.bin without a directory, so the tool has to run where that
            // file was written.
            tool.setWorkingDirectory(original.dir.path());
            tool.start(QStringLiteral(FAUXPRINT_CTL), edit);
            QVERIFY(tool.waitForFinished(30000));
            QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
        }
        // Seen before the time moves on.
        QTRY_COMPARE_WITH_TIMEOUT(recordedSteps(recording), stepsAfter[i], 30000);
        expected << snapshot(original);
        QVERIFY(advance(original, 1000));
    }
    ::kill(pid_t(recorder.processId()), SIGINT);
    QVERIFY(recorder.waitForFinished(30000));
    QCOMPARE(recorder.exitCode(), 0);
    QVERIFY(recorder.readAllStandardOutput().endsWith(
        QByteArray::number(stepsAfter.last()) + " step(s) recorded in " + QFile::encodeName(recording)
        + "\n"));

    // Played into a fresh simulator, the same at every instant.
    Scenario replay({ "FAUXPRINT_CLOCK=virtual", "FAUXPRINT_DELAYS=2,2" });
    QVERIFY(replay.started());
    QVERIFY(replay.settled());
    // The player works in the new simulator's directory, where this test writes no answer.bin, so
    // a step that named it relative to the working directory would not find it.
    Player player(replay, recording);
    QTRY_VERIFY_WITH_TIMEOUT(Player::registered(replay), 30000);
    // The first group's steps run as soon as the player starts, with no advance to wait on, so
    // this comparison polls. The later ones follow an advance and compare at once.
    QTRY_COMPARE_WITH_TIMEOUT(snapshot(replay), expected[0], 30000);
    for (int i = 1; i < expected.size(); ++i) {
        // Expected snapshot i was taken i seconds after the first, so one second per pass keeps
        // the two in line. The third advance brings the last steps, after which the player ends by
        // itself.
        QVERIFY(advance(replay, 1000));
        QCOMPARE(snapshot(replay), expected[i]);
    }
    QVERIFY(player.process.waitForFinished(30000));
    QCOMPARE(player.process.exitCode(), 0);
}

// Runs the tests with a QCoreApplication, which needs no display.
QTEST_GUILESS_MAIN(tst_CtlPlay)
#include "tst_ctl_play.moc"
