// Runs the Node.js example hosts under Node against the freshly built library,
// each in a scratch directory with the hosts' printers.xml and a SegmentDir as
// its TMPDIR, and checks what they print and how they end. A host that has to
// be killed goes before its SegmentDir, which then removes its segments.
#include "segmentdir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Used as it stands in the exact lines, and escaped in the log-file pattern of host(), where its
// question marks and dots would otherwise act as operators.
const QString declaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>");

// Lines that every host prints for the fixture's printers, exactly.
QStringList expectedLines()
{
    return {
        QStringLiteral("new printer: ") + declaration
            + QStringLiteral("<Printer hostname=\"plotter-a1\" ip=\"192.168.10.11\""
                             " modelname=\"Orv Plotter A1\"/>"),
        QStringLiteral("new printer: ") + declaration
            + QStringLiteral("<Printer hostname=\"plotter-b2\" ip=\"192.168.10.12\""
                             " modelname=\"Orv Plotter B2\"/>"),
        QStringLiteral("printer information: ") + declaration
            + QStringLiteral("<PrinterInformation hostname= \"plotter-a1\"> <status>Awake</status>"
                             " <firmwareVersion>3.4.1</firmwareVersion>"
                             " <partNumber>PA1-0001</partNumber>"
                             " <printerType>Printer LP1</printerType>"
                             "<Alerts><Alert>Cyan ink low</Alert><Alert>Bac 2 vid\u00e9</Alert>"
                             "</Alerts></PrinterInformation>"),
        QStringLiteral("printer information: ") + declaration
            + QStringLiteral("<PrinterInformation hostname= \"plotter-b2\">"
                             " <status>Unreachable</status></PrinterInformation>"),
        QStringLiteral("printer information: ") + declaration
            + QStringLiteral("<PrinterInformation hostname= \"sheetfeed-c3\">"
                             " <status>Unreachable</status></PrinterInformation>"),
        QStringLiteral("terminated"),
    };
}

} // namespace

// Each data row runs a new node process with its own scratch directory and SegmentDir, so rows
// share no files. reentry() and endsEarly() launch through startNode(), while host() sets up its
// process itself and reports a missing node or package by name. All three then follow one path:
// wait with a limit, kill on timeout, collect the output, and judge exit code and text.
class tst_NodeHosts : public QObject
{
    Q_OBJECT

private slots:
    void host_data();
    void host();
    // Reuses the rows of host(); reentry() fetches the module column and leaves the script column
    // alone.
    void reentry_data() { host_data(); }
    void reentry();
    void endsEarly_data();
    void endsEarly();

private:
    // The caller owns the process and must keep scratch and tmp alive longer than it. The tests
    // declare both directories first, so on an early return the QProcess is destroyed, and its
    // program killed, before they are removed.
    std::unique_ptr<QProcess> startNode(const QStringList &arguments, QTemporaryDir &scratch,
                                        const SegmentDir &tmp);
};

// Starts node with the arguments in a scratch directory holding the hosts'
// printers.xml, with tmp as its TMPDIR; output merged.
std::unique_ptr<QProcess> tst_NodeHosts::startNode(const QStringList &arguments,
                                                   QTemporaryDir &scratch, const SegmentDir &tmp)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QDir dir(scratch.path());
    // Returns null when node, a directory or the copy is missing, so callers test the pointer
    // before using it. The copy comes last because it needs a valid scratch directory.
    if (node.isEmpty() || !scratch.isValid() || !tmp.isValid()
        || !QFile::copy(QStringLiteral(FAUXPRINT_HOSTS_FIXTURE),
                        dir.filePath(QStringLiteral("printers.xml"))))
        return nullptr;
    // Starts from the inherited environment and replaces two variables, so node keeps the rest,
    // such as PATH. It has to be set before start() to reach the new process.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    env.insert(QStringLiteral("FAUXPRINT_LIBRARY"), QStringLiteral(FAUXPRINT_LIBRARY_FILE));
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(dir.path());
    process->setProcessChannelMode(QProcess::MergedChannels);
    // start() does not wait for the program to run; callers follow it with waitForStarted().
    process->start(node, arguments);
    return process;
}

// Synchronous calls from the JavaScript thread during back-to-back cycles,
// and every function from inside the callbacks.
void tst_NodeHosts::reentry()
{
    QFETCH(QString, module);
    SegmentDir tmp;
    QTemporaryDir scratch;
    // The script takes the layer's short name, the library, the examples directory and the control
    // tool, in this order. The row "@2060.io/ffi-napi" is passed as "ffi-napi", and "koffi" goes
    // through unchanged.
    const std::unique_ptr<QProcess> host = startNode({QStringLiteral(FAUXPRINT_NODE_REENTRY),
                                module == QLatin1String("koffi") ? module
                                                                 : QStringLiteral("ffi-napi"),
                                QStringLiteral(FAUXPRINT_LIBRARY_FILE),
                                QStringLiteral(FAUXPRINT_NODE_EXAMPLES),
                                QStringLiteral(FAUXPRINT_CTL)},
                               scratch, tmp);
    QVERIFY(host && host->waitForStarted());
    // The result is kept because it alone tells a timeout from a normal end once the process has
    // been killed.
    const bool finished = host->waitForFinished(60000);
    if (!finished)
        host->kill();
    // After a kill this waits for the process to be gone, so that readAll() gets the remaining
    // output; if it had already finished, the call returns at once.
    host->waitForFinished();
    const QByteArray output = host->readAll();
    // The last 2000 bytes keep the message short and show how the run ended.
    QVERIFY2(finished && host->exitCode() == 0, output.right(2000).constData());
    // The newlines on both sides require "passed" as a line of its own, not as part of a longer
    // message.
    QVERIFY2(output.contains("\npassed\n"), output.right(2000).constData());
}

// The example hosts end promptly, terminating the library, when their
// standard output closes or a handler throws.
void tst_NodeHosts::endsEarly_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("closeOutput"); // else a handler throws
    // Two scripts with two ways of ending give four rows, named for example "koffi-host.js, output
    // closed".
    for (const char *script : {"ffi-napi-host.js", "koffi-host.js"}) {
        QTest::addRow("%s, output closed", script) << QString::fromLatin1(script) << true;
        QTest::addRow("%s, handler throws", script) << QString::fromLatin1(script) << false;
    }
}

void tst_NodeHosts::endsEarly()
{
    QFETCH(QString, script);
    QFETCH(bool, closeOutput);
    const QDir examples(QStringLiteral(FAUXPRINT_NODE_EXAMPLES));
    SegmentDir tmp;
    QTemporaryDir scratch;
    QStringList arguments;
    if (!closeOutput) {
        // Preloaded: the first answer's line throws inside the handler.
        const QString preload = QDir(scratch.path()).filePath(QStringLiteral("throw.js"));
        QFile file(preload);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The wrapper passes other lines on to the real console.log, so the announcements still
        // print before the error.
        file.write("const log = console.log;\n"
                   "console.log = (line, ...rest) => {\n"
                   "  if (String(line).startsWith('printer information:')) throw new Error('boom');\n"
                   "  log(line, ...rest);\n"
                   "};\n");
        // Closing writes the buffered text to disk before node loads the file.
        file.close();
        // These come before the script's path: node hands whatever follows the script to the
        // script itself.
        arguments << QStringLiteral("--require") << preload;
    }
    arguments << examples.filePath(script);
    const std::unique_ptr<QProcess> host = startNode(arguments, scratch, tmp);
    QVERIFY(host && host->waitForStarted());
    if (closeOutput) {
        // Like `| head -1`: read the first announcement, then close the pipe.
        QTRY_VERIFY_WITH_TIMEOUT(host->canReadLine(), 30000);
        // With merged channels, standard error uses the same pipe, so later messages of the host
        // are lost as well.
        host->closeReadChannel(QProcess::StandardOutput);
    }
    const bool finished = host->waitForFinished(30000);
    if (!finished)
        host->kill();
    host->waitForFinished();
    const QByteArray output = host->readAll();
    QVERIFY2(finished, "the host did not end");
    // A process ended by a signal reports CrashExit, and its exit code is then meaningless; hence
    // this check comes before the codes.
    QCOMPARE(host->exitStatus(), QProcess::NormalExit);
    if (closeOutput) {
        QCOMPARE(host->exitCode(), 0);
    } else {
        // Status 1 together with the message shows that the host caught the error and ended by its
        // own path.
        QVERIFY2(host->exitCode() == 1, output.constData());
        QVERIFY2(output.contains("handler failed: Error: boom"), output.constData());
    }
}

void tst_NodeHosts::host_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("module"); // the layer's package in node_modules

    QTest::newRow("ffi-napi") << QStringLiteral("ffi-napi-host.js")
                              << QStringLiteral("@2060.io/ffi-napi");
    QTest::newRow("koffi") << QStringLiteral("koffi-host.js") << QStringLiteral("koffi");
}

void tst_NodeHosts::host()
{
    QFETCH(QString, script);
    QFETCH(QString, module);

    const QDir examples(QStringLiteral(FAUXPRINT_NODE_EXAMPLES));
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        QFAIL("node is not installed: run scripts/setup.sh");
    // The module column is a path below node_modules, scope included: the first row looks for
    // node_modules/@2060.io/ffi-napi/package.json.
    if (!QFile::exists(examples.filePath(QStringLiteral("node_modules/%1/package.json").arg(module))))
        QFAIL(qPrintable(QStringLiteral("%1 is not installed: run `npm ci` in %2")
                             .arg(module, examples.path())));

    SegmentDir tmp;
    QTemporaryDir scratch;
    QVERIFY(tmp.isValid() && scratch.isValid());
    const QDir dir(scratch.path());
    QVERIFY(QFile::copy(QStringLiteral(FAUXPRINT_HOSTS_FIXTURE),
                        dir.filePath(QStringLiteral("printers.xml"))));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    env.insert(QStringLiteral("FAUXPRINT_LIBRARY"), QStringLiteral(FAUXPRINT_LIBRARY_FILE));
    QProcess host;
    host.setProcessEnvironment(env);
    host.setWorkingDirectory(dir.path());
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(node, { examples.filePath(script) });
    QVERIFY2(host.waitForStarted(), qPrintable(host.errorString()));

    // The first cycle comes 1 to 5 s after initialisation; terminating is
    // prompt: a few seconds in all.
    const bool finished = host.waitForFinished(60000);
    // Killing and waiting here lets the failure message below include what the host printed before
    // it hung.
    if (!finished) {
        host.kill();
        host.waitForFinished();
    }
    const QString output = QString::fromUtf8(host.readAll());
    QVERIFY2(finished, qPrintable(QStringLiteral("host did not end within 60 s:\n") + output));
    QVERIFY2(host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0,
             qPrintable(QStringLiteral("host failed with exit code %1:\n%2")
                            .arg(host.exitCode())
                            .arg(output)));

    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &expected : expectedLines())
        QVERIFY2(lines.contains(expected),
                 qPrintable(QStringLiteral("missing line:\n%1\nin:\n%2").arg(expected, output)));
    // contains() would accept a repeated line, so the count makes sure that each of the two
    // printers is announced once.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^new printer: "))).size(), 2);

    // The log file answer names a file that the library wrote before answering.
    const QRegularExpression logAnswer(
        QStringLiteral("^printer log file: ") + QRegularExpression::escape(declaration)
        + QStringLiteral("<PrinterLogFileInformation hostname=\"plotter-a1\"> <status>OK</status>"
                         " <path>\\./logs/</path>"
                         " <filename>(PrinterLog-plotter-a1-(\\d+)\\.log)</filename>"
                         " <timestamp>\\2</timestamp></PrinterLogFileInformation>$"));
    // Group 1 is the file name and group 2 the digits in it; \2 demands the same digits as
    // timestamp, so PrinterLog-plotter-a1-17.log has to come with 17. Exactly one line may match.
    const QStringList answers = lines.filter(logAnswer);
    QVERIFY2(answers.size() == 1, qPrintable(output));
    // The host ran with the scratch directory as its working directory, so the answer's ./logs/
    // lies below it.
    QFile log(dir.filePath(QStringLiteral("logs/") + logAnswer.match(answers.first()).captured(1)));
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
    // Compares all bytes: a trailing newline in the log file would fail.
    QCOMPARE(log.readAll(), QByteArray("Standard Orv printer logging file."));
}

// Creates a QCoreApplication, which is enough for QProcess and needs no display.
QTEST_GUILESS_MAIN(tst_NodeHosts)
#include "tst_nodehosts.moc"
