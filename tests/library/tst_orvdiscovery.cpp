/*
 * Drives the library from outside, through a scenario program that carries out the commands on its
 * command line and prints each result, and a helper that holds or probes the shared memory
 * segment. Each test works in its own temporary directory, which serves as both working directory
 * and TMPDIR, so its segment is separate from the others. The data functions give the commands and
 * the exact output expected. Callback addresses and time stamps differ from run to run, so the
 * tests bring them to a common form before comparing. Running separate processes also lets a test
 * observe what happens to the thread and the segment at process exit.
 */
#include "segmentdir.h"

#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace {

const QByteArray printers =
    "<Printers><Printer hostname=\"plotter-a1\" ip=\"192.168.10.11\" modelname=\"Orv Plotter A1\"/>"
    "<Printer hostname=\"plotter-b2\" ip=\"192.168.10.12\" modelname=\"Orv Plotter B2\"/></Printers>";
const QByteArray initializing = "\n [SIM] Initializing\n [DiscoveryData] Init\n";
// The second number is the size of the segment in use, after a minus sign. It equals the first
// here, but is 1000 when a smaller segment was already there.
const QByteArray published = "Size of shared memory: 1742008 -1742008\n";
const QByteArray notCorrect = " [DiscoveryUpdater] ERROR file printers.xml content is not correct.\n";

// Builds the message expected for one subscription, including the space before its line end. The
// callback may be a placeholder such as {cb}, filled in by scenario() or hostEnvironment(), and a
// null pointer is written as (nil).
QByteArray subscribed(const char *kind, const char *callback, const char *userData)
{
    return QByteArray("[DiscoveryUpdater] New subscriber to ") + kind + " callback: " + callback
        + " userData: " + userData + " \n";
}

// The file is closed when this helper returns, so a process started afterwards reads the complete
// content. QVERIFY returns without a value on failure, which is why the result type has to be
// void.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class tst_OrvDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void scenario_data();
    void scenario();
    void segmentOfAnotherSizeIsUsedAsFound();
    void separateTempDirsSeparateSegments();
    void hostEnvironment_data();
    void hostEnvironment();

private:
    QProcess *start(const QString &program, const QStringList &arguments, const QString &dir,
                    const QString &tempDir, const QStringList &variables = {});
};

// Starts a program without waiting for it, so callers must wait before they read results. The
// process belongs to the test object, which deletes it at the latest with itself.
QProcess *tst_OrvDiscovery::start(const QString &program, const QStringList &arguments,
                                  const QString &dir, const QString &tempDir,
                                  const QStringList &variables)
{
    auto *process = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tempDir);
    // These are set after TMPDIR and so could replace it. Only the first = separates name from
    // value; a value may contain further ones.
    for (const QString &variable : variables)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(dir);
    process->start(program, arguments);
    return process;
}

void tst_OrvDiscovery::scenario_data()
{
    QTest::addColumn<QByteArray>("definitions");   // null: no printers.xml
    QTest::addColumn<QByteArray>("next");          // becomes printers.xml on use-next
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QByteArray>("output");        // {cb}, {info}, {log}: the callbacks

    // In the segment line come the size, the two delay limits, the first hostname and a number
    // that depends on record 1: it is 1 with two printers here, and 0 in the cases with a single
    // printer or a segment too short for a second record. The first init must leave no segment
    // behind, and its failure must not prevent the second from succeeding.
    QTest::newRow("init fails without printers.xml and succeeds once it is there")
        << QByteArray() << printers << QStringList{"init", "probe", "use-next", "init", "probe", "terminate"}
        << initializing + " [DiscoveryUpdater] ERROR file printers.xml not found\ninit 1\n"
               "segment absent\n" + initializing + published + "init 0\n"
               "segment 1742008 1 5 plotter-a1 1\nterminate 0\n";
    QTest::newRow("malformed printers.xml touches no segment")
        << QByteArray("<Printers>") << QByteArray() << QStringList{"init", "probe"}
        << initializing + notCorrect + "init 1\nsegment absent\n";
    // The message appears even for a refused subscription. For new printers, user data 1 takes the
    // place and 2 gets result 1. For printer information, the null callback with 3 returns 0
    // without taking the place, so 4 still gets it. For log files, null user data is accepted, and
    // a null callback is refused once the place is taken.
    QTest::newRow("one subscriber per kind, null callback leaves the place free")
        << QByteArray() << QByteArray()
        << QStringList{"subscribe-new", "cb", "1", "subscribe-new", "cb", "2",
                       "subscribe-info", "null", "3", "subscribe-info", "cb", "4",
                       "subscribe-log", "cb", "0", "subscribe-log", "null", "6"}
        << subscribed("New Printer", "{cb}", "0x1") + "subscribe 0\n"
               + subscribed("New Printer", "{cb}", "0x2") + "subscribe 1\n"
               + subscribed("Printer Information", "(nil)", "0x3") + "subscribe 0\n"
               + subscribed("Printer Information", "{info}", "0x4") + "subscribe 0\n"
               + subscribed("Printer Log File", "{log}", "(nil)") + "subscribe 0\n"
               + subscribed("Printer Log File", "(nil)", "0x6") + "subscribe 1\n";
    // A null is tried in the first, second and third position across the two kinds of request, and
    // each gives 1. Three empty texts give 0, so null and empty must stay distinct.
    QTest::newRow("requests with a null text are rejected, empty texts queued")
        << QByteArray() << QByteArray()
        << QStringList{"request-info", "null", "h", "m", "request-info", "1.2.3.4", "null", "m",
                       "request-info", "", "", "", "request-log", "i", "h", "null",
                       "request-log", "i", "h", "m"}
        << QByteArray("request 1\nrequest 1\nrequest 0\nrequest 1\nrequest 0\n");
    // The single delete command prints three results, one for each case in the row's name.
    QTest::newRow("delete buffer: null, pointer to null, owned buffer")
        << QByteArray() << QByteArray() << QStringList{"delete"}
        << QByteArray("delete 0\ndelete 0\ndelete 0\n");
    QTest::newRow("terminate before init, twice; calls still accepted afterwards")
        << QByteArray() << printers
        << QStringList{"terminate", "terminate", "subscribe-new", "cb", "1", "request-log", "a", "b", "c"}
        << "terminate 0\nterminate 0\n" + subscribed("New Printer", "{cb}", "0x1")
               + "subscribe 0\nrequest 0\n";
    // Setting both limits to 1 replaces the initial 1 to 5 seconds, which keeps the wait for a
    // cycle short.
    QTest::newRow("cycles clear the new flags after init")
        << printers << QByteArray() << QStringList{"init", "header", "1", "1", "wait-cleared", "terminate"}
        << initializing + published + "init 0\ncleared\nterminate 0\n";
    // The header is set to 2 and 9 first, so finding 1 and 5 again shows that the second init
    // rewrote the header as well as the records.
    QTest::newRow("second init reloads and republishes")
        << printers << QByteArray("<r><Printer hostname=\"solo\"/></r>")
        << QStringList{"init", "header", "2", "9", "use-next", "init", "probe", "terminate"}
        << initializing + published + "init 0\n" + initializing + published
               + "init 0\nsegment 1742008 1 5 solo 0\nterminate 0\n";
    // The root element is left open, so loading fails. Unlike the row above, limits 2 and 9 and
    // the old first printer must still be there: the file has to be judged before the segment is
    // changed.
    QTest::newRow("failed reload keeps the running table")
        << printers << QByteArray("<r><Printer hostname=\"solo\"/>")
        << QStringList{"init", "header", "2", "9", "use-next", "init", "probe", "terminate"}
        << initializing + published + "init 0\n" + initializing + notCorrect
               + "init 1\nsegment 1742008 2 9 plotter-a1 1\nterminate 0\n";
    // The delays read by the last cycle are 1000 s: only cutting that sleep
    // short lets the process end.
    QTest::newRow("exit without terminate stops the thread")
        << printers << QByteArray() << QStringList{"init", "header", "1000", "1000", "wait-cleared", "exit"}
        << initializing + published + "init 0\ncleared\n";
}

void tst_OrvDiscovery::scenario()
{
    QFETCH(QByteArray, definitions);
    QFETCH(QByteArray, next);
    QFETCH(QStringList, commands);
    QFETCH(QByteArray, output);

    SegmentDir dir;
    QVERIFY(dir.isValid());
    // Tests for null, not for empty: a default-constructed QByteArray means no file, while an
    // empty but non-null one would create an empty file.
    if (!definitions.isNull())
        writeFile(dir.filePath("printers.xml"), definitions);
    if (!next.isNull())
        writeFile(dir.filePath("next.xml"), next);

    QProcess *process = start(QStringLiteral(ORV_SCENARIO), commands, dir.path(), dir.path());
    QVERIFY(process->waitForFinished(120000));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 0);
    // Nothing may go to standard error, so a stray warning from Qt or the library fails the row
    // too.
    QCOMPARE(process->readAllStandardError(), QByteArray());

    // The first output line has four space-separated fields, of which the last three are the
    // addresses of the new-printer, information and log callbacks. They are known only at run
    // time, so the line is removed and its values are put in place of {cb}, {info} and {log}.
    QByteArray actual = process->readAllStandardOutput();
    const int firstLineEnd = actual.indexOf('\n');
    const QList<QByteArray> callbacks = actual.left(firstLineEnd).split(' ');
    QCOMPARE(callbacks.size(), 4);
    actual.remove(0, firstLineEnd + 1);
    QByteArray expected = output;
    expected.replace("{cb}", callbacks[1]).replace("{info}", callbacks[2]).replace("{log}", callbacks[3]);
    QCOMPARE(actual, expected);
}

// A segment that exists before init is used at its own size, not replaced. With 1000 bytes the
// header and the first record can be read, but not the second.
void tst_OrvDiscovery::segmentOfAnotherSizeIsUsedAsFound()
{
    SegmentDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath("printers.xml"), printers);
    QProcess *holder = start(QStringLiteral(SEGMENT_HELPER), {"hold", "1000"}, dir.path(), dir.path());
    // The helper's first output is the signal that it holds the segment. Starting the client
    // earlier could let it create a full-size segment of its own.
    QVERIFY(holder->waitForReadyRead(30000));

    QProcess *client = start(QStringLiteral(ORV_SCENARIO), {"init", "probe", "terminate"},
                             dir.path(), dir.path());
    QVERIFY(client->waitForFinished(120000));
    const QList<QByteArray> lines = client->readAllStandardOutput().split('\n');
    QVERIFY(lines.contains("Size of shared memory: 1742008 -1000"));
    QVERIFY(lines.contains("segment 1000 1 5 plotter-a1 0"));   // record 1 lies beyond the segment
    // The helper keeps the segment until its standard input ends, so closing the channel is what
    // lets it finish.
    holder->closeWriteChannel();
    QVERIFY(holder->waitForFinished(30000));
}

void tst_OrvDiscovery::separateTempDirsSeparateSegments()
{
    SegmentDir one;
    SegmentDir other;
    QVERIFY(one.isValid() && other.isValid());
    QProcess *holder = start(QStringLiteral(SEGMENT_HELPER), {"hold", "1742008"}, one.path(), one.path());
    QVERIFY(holder->waitForReadyRead(30000));

    // Working directory and TMPDIR change together. A probe that printed nothing would give an
    // empty result, which matches neither expected text.
    const auto probe = [&](const QString &tempDir) {
        QProcess *process = start(QStringLiteral(SEGMENT_HELPER), {"probe"}, tempDir, tempDir);
        process->waitForFinished(30000);
        return process->readAllStandardOutput().trimmed();
    };
    QCOMPARE(probe(one.path()), QByteArray("attached 1742008"));
    QCOMPARE(probe(other.path()), QByteArray("absent"));
    holder->closeWriteChannel();
    QVERIFY(holder->waitForFinished(30000));
    // Once its holder has ended, the segment is gone, so a later run in the same directory starts
    // without one.
    QCOMPARE(probe(one.path()), QByteArray("absent"));
}

// The host's environment chooses the definition file, the log directory and
// silence. The working directory holds neither printers.xml nor logs.
void tst_OrvDiscovery::hostEnvironment_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QByteArray>("output");   // T: a time stamp

    // Subscription and request come before init on purpose: the request has to wait in the queue
    // and be answered once init has started the updates.
    const QStringList requestLog = {"subscribe-log", "cb", "0", "request-log", "192.168.10.11",
                                    "plotter-a1", "Orv Plotter A1", "init", "wait-log",
                                    "terminate"};
    // The path ends in a slash whether or not the variable had one, so both rows below share this
    // answer. T stands for the number in the file name as well as the timestamp element.
    const QByteArray answer =
        "log <?xml version=\"1.0\" encoding=\"utf-8\"?><PrinterLogFileInformation hostname=\"plotter-a1\">"
        " <status>OK</status> <path>out/logs/</path> <filename>PrinterLog-plotter-a1-T.log</filename>"
        " <timestamp>T</timestamp></PrinterLogFileInformation>\n";
    QTest::newRow("quiet, file and log directory from the environment")
        << QStringList{"FAUXPRINT_PRINTERS=defs/fleet.xml", "FAUXPRINT_LOG_DIR=out/logs",
                       "FAUXPRINT_QUIET=1"}
        << requestLog << "subscribe 0\nrequest 0\ninit 0\n" + answer + "terminate 0\n";
    // A value of 0 keeps the messages on, so setting the variable is not enough to silence them.
    // The given slash must not be doubled in the path.
    QTest::newRow("log directory given with its slash, not quiet")
        << QStringList{"FAUXPRINT_PRINTERS=defs/fleet.xml", "FAUXPRINT_LOG_DIR=out/logs/",
                       "FAUXPRINT_QUIET=0"}
        << requestLog
        << subscribed("Printer Log File", "{log}", "(nil)") + "subscribe 0\nrequest 0\n" + initializing
               + published + "init 0\n" + answer + "terminate 0\n";
    QTest::newRow("messages name the file as given")
        << QStringList{"FAUXPRINT_PRINTERS=defs/missing.xml"} << QStringList{"init"}
        << initializing + " [DiscoveryUpdater] ERROR file defs/missing.xml not found\ninit 1\n";
    // A seed that cannot be read would leave a run random that was meant
    // to repeat: it is named.
    const QByteArray seedWarning = " [SIM] WARNING FAUXPRINT_SEED is \"%1\", not a whole number "
                                   "from 0 to 18446744073709551615: ignored\n";
    // The three seeds are a letter, a negative number after a space, and 2^64, one above the
    // largest value allowed. A conversion that skips spaces and wraps negative numbers would take
    // the second. Init still returns 0, and the warning comes after the segment message.
    for (const char *seed : { "x", " -1", "18446744073709551616" })
        QTest::newRow(qPrintable(QStringLiteral("seed \"%1\" named and ignored").arg(seed)))
            << QStringList{ "FAUXPRINT_PRINTERS=defs/fleet.xml", QStringLiteral("FAUXPRINT_SEED=") + seed }
            << QStringList{ "init", "terminate" }
            << initializing + published + QByteArray(seedWarning).replace("%1", seed)
                   + "init 0\nterminate 0\n";
    // This is 2^64 - 1, the upper end of the range, and the expected output has no warning.
    QTest::newRow("the largest seed taken")
        << QStringList{ "FAUXPRINT_PRINTERS=defs/fleet.xml", "FAUXPRINT_SEED=18446744073709551615" }
        << QStringList{ "init", "terminate" } << initializing + published + "init 0\nterminate 0\n";
    QTest::newRow("a quiet failure says nothing")
        << QStringList{"FAUXPRINT_PRINTERS=defs/missing.xml", "FAUXPRINT_QUIET=1"}
        << QStringList{"init"} << QByteArray("init 1\n");
}

void tst_OrvDiscovery::hostEnvironment()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, commands);
    QFETCH(QByteArray, output);

    SegmentDir dir;
    QVERIFY(dir.isValid());
    // The definition file goes into a subdirectory, so a run that ignored the variable and looked
    // for printers.xml would fail. The relative paths in the variables start from the working
    // directory, which is this directory.
    QVERIFY(QDir(dir.path()).mkpath("defs"));
    writeFile(dir.filePath("defs/fleet.xml"), printers);
    QProcess *process = start(QStringLiteral(ORV_SCENARIO), commands, dir.path(), dir.path(),
                              variables);
    QVERIFY(process->waitForFinished(120000));
    QCOMPARE(process->exitCode(), 0);

    QByteArray actual = process->readAllStandardOutput();
    const QByteArray callbacks = actual.left(actual.indexOf('\n'));
    actual.remove(0, callbacks.size() + 1);
    // Only a run of exactly 13 digits becomes T. The size 1742008 has 7 digits and the largest
    // seed 20, so both stay and are compared literally.
    actual = QString::fromUtf8(actual).replace(QRegularExpression("\\b\\d{13}\\b"), "T").toUtf8();
    QByteArray expected = output;
    expected.replace("{log}", callbacks.split(' ').value(3));
    QCOMPARE(actual, expected);

    // Listing a directory that does not exist gives an empty list, so rows without an answer
    // expect 0 files. Where an answer is expected, exactly one log must have been written.
    const QStringList logs = QDir(dir.filePath("out/logs")).entryList(QDir::Files);
    QCOMPARE(logs.size(), output.contains("<path>") ? 1 : 0);
    // No row may create the logs directory in the working directory, not even one that sets no log
    // directory.
    QVERIFY(!QFile::exists(dir.filePath("logs")));
}

QTEST_GUILESS_MAIN(tst_OrvDiscovery)
#include "tst_orvdiscovery.moc"
