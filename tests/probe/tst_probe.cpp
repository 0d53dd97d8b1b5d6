// Runs the real fauxprint-probe with piped standard input and output in a
// scratch working directory, and reads what it prints.
#include "printertable.h"
#include "segmentdir.h"
#include "sharedsegment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSharedMemory>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <functional>
#include <memory>

namespace {

// Drives a console program from outside and compares its printed text byte for byte. Most tests
// build a ProbeRun, wait for the first menu, type choices and poll the collected output until the
// awaited text appears, because output arrives asynchronously. The constants and the Samples table
// supply both the input file and the expected replies. Where a test depends on update cycles,
// editTable() reaches from this process into the library's shared table to shorten the delays or
// flag printers as new. Two tests work without ProbeRun: one reads the example file, the other
// runs a copied program.
const QByteArray Menu =
    "---------------------------------------\n"
    "Press 0 to exit\n"
    "Press 1 to enable the discovery log\n"
    "Press 2 to disable the discovery log\n"
    "Press 3 to retrieve printer information\n"
    "Press 4 to retrieve printer log file\n"
    "---------------------------------------\n";

const QByteArray Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The probe's three sample printers, with information that tells their
// answers apart: a full one with alerts, an unreachable one, one alert.
const QByteArray SamplePrinters =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Printers>\n"
    "  <Printer hostname=\"plotter-a1\" ip=\"192.168.10.11\" modelname=\"Orv Plotter A1\">\n"
    "    <Information status=\"Awake\" firmwareVersion=\"3.4.1\" printerType=\"Printer LP1\""
    " partNumber=\"PA1-0001\"/>\n"
    "    <Alerts><Alert>Cyan ink low</Alert><Alert>Maintenance due</Alert></Alerts>\n"
    "  </Printer>\n"
    "  <Printer hostname=\"plotter-b2\" ip=\"192.168.10.12\" modelname=\"Orv Plotter B2\">\n"
    "    <Information status=\"Unreachable\" firmwareVersion=\"3.5.0\" printerType=\"Printer LP2\""
    " partNumber=\"PB2-0042\"/>\n"
    "  </Printer>\n"
    "  <Printer hostname=\"sheetfeed-c3\" ip=\"192.168.10.13\" modelname=\"Orv Sheetfeed C3\">\n"
    "    <Information status=\"With alerts\" firmwareVersion=\"1.2.7\" printerType=\"Printer PP1\""
    " partNumber=\"SC3-1100\"/>\n"
    "    <Alerts><Alert>Tray 2 empty</Alert></Alerts>\n"
    "  </Printer>\n"
    "</Printers>\n";

struct Sample
{
    QByteArray ip;
    QByteArray hostname;
    QByteArray modelname;
    // Compared as exact bytes, and its size() is the length expected in front of it.
    QByteArray information;   // the information document for it
};

// Same order as the printers in SamplePrinters; tests also use the index as the slot in the shared
// table. The second answer holds nothing but a status, although SamplePrinters gives that printer
// a firmware version, type and part number. Declaration must stay defined above this array, since
// these initialisers read it at start-up.
const Sample Samples[] = {
    {"192.168.10.11", "plotter-a1", "Orv Plotter A1",
     Declaration + "<PrinterInformation hostname= \"plotter-a1\"> <status>Awake</status>"
                   " <firmwareVersion>3.4.1</firmwareVersion> <partNumber>PA1-0001</partNumber>"
                   " <printerType>Printer LP1</printerType><Alerts><Alert>Cyan ink low</Alert>"
                   "<Alert>Maintenance due</Alert></Alerts></PrinterInformation>"},
    {"192.168.10.12", "plotter-b2", "Orv Plotter B2",
     Declaration + "<PrinterInformation hostname= \"plotter-b2\"> <status>Unreachable</status>"
                   "</PrinterInformation>"},
    {"192.168.10.13", "sheetfeed-c3", "Orv Sheetfeed C3",
     Declaration + "<PrinterInformation hostname= \"sheetfeed-c3\"> <status>With alerts</status>"
                   " <firmwareVersion>1.2.7</firmwareVersion> <partNumber>SC3-1100</partNumber>"
                   " <printerType>Printer PP1</printerType><Alerts><Alert>Tray 2 empty</Alert>"
                   "</Alerts></PrinterInformation>"},
};

// Document expected when a printer is announced. It carries no status or alerts, and
// announcements() takes its size() as the printed length, so spacing matters.
QByteArray announcement(const Sample &s)
{
    return Declaration + "<Printer hostname=\"" + s.hostname + "\" ip=\"" + s.ip
        + "\" modelname=\"" + s.modelname + "\"/>";
}

// Line printed when a request has been queued for the sample. The fields follow the order of the
// prompts.
QByteArray returnLine(const Sample &s)
{
    return "Return: 0 IP: " + s.ip + " Hostname: " + s.hostname + " ModelName: " + s.modelname
        + "\n";
}

// One run of the probe in a working directory of its own. TMPDIR, and with it
// the shared-memory segment, is a SegmentDir of the run's, for this process
// and the program, until the run ends: a probe killed at the end of a failed
// test leaves nothing behind.
class ProbeRun
{
public:
    // A null array means no printers.xml at all, while an empty but non-null one would create an
    // empty file. The file has to exist before start(), because the program may read it straight
    // away.
    explicit ProbeRun(const QByteArray &printers)
    {
        // Must come before start(): the child inherits this process's environment at that moment,
        // and both sides need the same TMPDIR to find the same segment.
        segmentDir.useAsTempDir();
        if (!printers.isNull()) {
            QFile file(dir.filePath("printers.xml"));
            if (file.open(QIODevice::WriteOnly))
                file.write(printers);
        }
        process.setWorkingDirectory(dir.path());
        // Error output goes to the test's own stderr, so output() holds standard output alone and
        // exact comparisons are not disturbed.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(PROBE_PROGRAM), QStringList());
    }

    // Everything the program has printed so far.
    const QByteArray &output()
    {
        // Each read drains what has arrived since the last one, so it is appended; searches then
        // see the whole run, not just the newest piece.
        text += process.readAllStandardOutput();
        return text;
    }
    // Reads new output first, so two calls in a row can differ. Take a count before typing and
    // wait for it to grow.
    int count(const QByteArray &piece) { return output().count(piece); }
    QString outputText() { return QString::fromUtf8(output()); }
    // Only queues the bytes; they go out while events are processed, which the QTRY_ macros do as
    // they wait. The caller supplies the line end.
    void type(const QByteArray &input) { process.write(input); }

    // Members are destroyed in reverse order: the process is killed and reaped first, then its
    // working directory goes, and the segment's directory last. Moving process above the
    // directories would remove them under a running program.
    SegmentDir segmentDir;
    QTemporaryDir dir;
    QProcess process;

private:
    QByteArray text;
};

// Changes the running library's table under the segment's lock, as the
// control window does.
bool editTable(const std::function<void(PrinterTable &)> &edit)
{
    QSharedMemory segment(QString::fromLatin1(SharedMemoryKey));
    // The size is checked before the cast below, so a segment too small for a PrinterTable is
    // never read as one. Locking comes last, so a failed check returns without holding the lock.
    if (!attachExisting(segment) || segment.size() < int(sizeof(PrinterTable)) || !segment.lock())
        return false;
    // Runs with the lock held, so an edit should be brief and must not try to lock the segment
    // itself.
    edit(*static_cast<PrinterTable *>(segment.data()));
    segment.unlock();
    return true;
}

// One second between update cycles once the current sleep has ended.
bool shortenDelays()
{
    // Equal bounds leave one possible delay. Returns false if the segment cannot be attached, so
    // callers wait for the menu first.
    return editTable([](PrinterTable &t) { t.minSeconds = 1; t.maxSeconds = 1; });
}

// `expected` with every {TS} standing for one and the same time stamp.
QRegularExpression documentPattern(const QString &expected)
{
    // For "a{TS}b{TS}c" the parts are a, b and c, giving a(?<ts>[1-9][0-9]*)b\g{ts}c: the first
    // stamp is captured, later ones must repeat it. A group name may be defined just once, hence
    // the back reference. Without {TS} there is one part and the pattern is the escaped text. The
    // name ts keeps working when requests() embeds this in a larger pattern.
    const QStringList parts = expected.split(QStringLiteral("{TS}"));
    QString pattern = QRegularExpression::escape(parts.first());
    for (int i = 1; i < parts.size(); ++i)
        pattern += (i == 1 ? QStringLiteral("(?<ts>[1-9][0-9]*)") : QStringLiteral("\\g{ts}"))
            + QRegularExpression::escape(parts.at(i));
    return QRegularExpression(pattern);
}

} // namespace

// Qt Test pairs each _data slot with the test of the same name and runs that test once per row.
// Rows that talk to the program start a fresh process, so no state carries over.
class tst_Probe : public QObject
{
    Q_OBJECT
private slots:
    void samplesAreExamplePrinters_data();
    void samplesAreExamplePrinters();
    void startup();
    void runsBesideItsLibrary();
    void menuInput_data();
    void menuInput();
    void announcements_data();
    void announcements();
    void requests_data();
    void requests();
    void sampleBatch();
};

void tst_Probe::samplesAreExamplePrinters_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("first") << 0;
    QTest::newRow("second") << 1;
    QTest::newRow("third") << 2;
}

// The sample batch gets real answers from the README's run command.
void tst_Probe::samplesAreExamplePrinters()
{
    QFETCH(int, index);
    QFile file(QStringLiteral(EXAMPLE_PRINTERS));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArrayList printers;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The blank after Printer keeps the enclosing <Printers> line out.
        if (line.contains("<Printer "))
            printers += line.trimmed();
    }
    // The file may list more printers than Samples; the leading ones are what is compared.
    QVERIFY(printers.size() > index);
    const Sample &s = Samples[index];
    // The whole trimmed line is compared, so the opening tag must stand alone on its line with the
    // attributes in this order.
    QCOMPARE(printers.at(index),
             "<Printer hostname=\"" + s.hostname + "\" ip=\"" + s.ip + "\" modelname=\""
                 + s.modelname + "\">");
}

void tst_Probe::startup()
{
    ProbeRun probe(SamplePrinters);
    QTRY_VERIFY_WITH_TIMEOUT(probe.output().contains(Menu), 20000);

    // One snapshot, so that the offsets compared below refer to the same text.
    const QString out = probe.outputText();
    QVERIFY2(out.startsWith(" Testing discovery library: 1-" PROBE_PROGRAM "\n"), qPrintable(out));
    // Subscribed in this order, each with a null userData.
    const QRegularExpression subscriptions(
        "New Printer callback: 0x[0-9a-f]+ userData: \\(nil\\) \n"
        "(?:.*\n)*.*Printer Information callback: 0x[0-9a-f]+ userData: \\(nil\\) \n"
        "(?:.*\n)*.*Printer Log File callback: 0x[0-9a-f]+ userData: \\(nil\\) \n");
    // The gaps in the pattern allow other lines, or text earlier on the same line, between
    // subscriptions. "(nil)" is how glibc prints a null pointer.
    const QRegularExpressionMatch match = subscriptions.match(out);
    QVERIFY2(match.hasMatch(), qPrintable(out));
    // capturedEnd() lies just past the last subscription's line end, so a menu that follows
    // directly has an equal offset.
    QVERIFY(out.indexOf(QString::fromUtf8(Menu)) >= match.capturedEnd());

    probe.type("0\n");
    QTRY_VERIFY_WITH_TIMEOUT(probe.process.state() == QProcess::NotRunning, 20000);
    // The exit code means something only after a normal exit, so the status is checked first.
    QCOMPARE(probe.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.process.exitCode(), 0);
}

// In the build tree the program carries $ORIGIN as its only search path, so a
// copy of it and of the library in any directory runs there. (CMake pads the
// entry with colons, room for the path that installing writes in its place.)
void tst_Probe::runsBesideItsLibrary()
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral(PROBE_PROGRAM)});
    QVERIFY(readelf.waitForFinished(30000));
    const QString dynamic = QString::fromUtf8(readelf.readAllStandardOutput());
    // Accepts either tag for the search path and captures the text between the brackets.
    const QRegularExpression searchPath(QStringLiteral("\\((?:RUNPATH|RPATH)\\).*\\[(.*)\\]"));
    QStringList paths;
    // Dropping empty parts removes the padding: "$ORIGIN:::" becomes the single entry "$ORIGIN".
    for (QRegularExpressionMatchIterator it = searchPath.globalMatch(dynamic); it.hasNext();)
        paths += it.next().captured(1).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Compares the whole list, so an additional search directory fails the test too.
    QCOMPARE(paths, QStringList{QStringLiteral("$ORIGIN")});
    QVERIFY2(dynamic.contains(QStringLiteral("[libfauxprint.so.1]")), qPrintable(dynamic));

    // Declared before the process so that it outlives it.
    SegmentDir segmentDir;
    QVERIFY(segmentDir.useAsTempDir());
    QTemporaryDir elsewhere;
    const QString program = elsewhere.filePath(QStringLiteral("fauxprint-probe"));
    // QFile::copy also copies the permissions, so the copy stays executable.
    QVERIFY(QFile::copy(QStringLiteral(PROBE_PROGRAM), program));
    // The copy must have the name checked above, since that is the name the loader looks for.
    QVERIFY(QFile::copy(QStringLiteral(PROBE_LIBRARY), elsewhere.filePath("libfauxprint.so.1")));

    QProcess probe;
    probe.setWorkingDirectory(elsewhere.path());
    probe.start(program, QStringList());
    // With its input at an end the program exits by itself, so nothing has to be typed.
    probe.closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(probe.state() == QProcess::NotRunning, 20000);
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    QVERIFY(probe.readAllStandardOutput().startsWith(" Testing discovery library: 1-"
                                                     + program.toUtf8() + "\n"));
}

void tst_Probe::menuInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("endInput");
    QTest::addColumn<QByteArray>("expected");   // printed after the first menu

    // Has no line end, so whatever is printed next follows on the same line.
    const QByteArray invalidInput = "Invalid input.  Try again: ";
    // Starts with a line end but has none after it; the menu's dashes follow directly.
    const QByteArray invalidSelection = "\n Invalid selection";
    // The prompts run together because piped input is not echoed between them.
    const QByteArray prompts = "Printer IP: Printer hostname: Printer modelname: ";

    QTest::newRow("0 exits") << QByteArray("0\n") << false << QByteArray();
    QTest::newRow("end of input exits") << QByteArray() << true << QByteArray();
    QTest::newRow("blank and empty lines are skipped")
        << QByteArray("\n   \n\t\n  0\n") << false << QByteArray();
    // One menu for each choice; the menu shown at start is not part of the expected text.
    QTest::newRow("1 and 2 print only the menu")
        << QByteArray("1\n2\n0\n") << false << Menu + Menu;
    QTest::newRow("several numbers on one line") << QByteArray("1 2 0\n") << false << Menu + Menu;
    QTest::newRow("a word") << QByteArray("abc\n0\n") << false << invalidInput;
    // If the rest of the line were still read, 1 and 2 would each print a menu here.
    QTest::newRow("rest of an invalid line is dropped")
        << QByteArray("abc 1 2\n0\n") << false << invalidInput;
    QTest::newRow("one message per invalid line")
        << QByteArray("x\ny\n0\n") << false << invalidInput + invalidInput;
    // One past the largest 32-bit int, 2147483647: it is refused as input, while the largest int
    // itself, further down, counts as a number with no such choice.
    QTest::newRow("number too large") << QByteArray("2147483648\n0\n") << false << invalidInput;
    QTest::newRow("number too small") << QByteArray("-2147483649\n0\n") << false << invalidInput;
    QTest::newRow("7") << QByteArray("7\n0\n") << false << invalidSelection + Menu;
    QTest::newRow("-1") << QByteArray("-1\n0\n") << false << invalidSelection + Menu;
    QTest::newRow("largest int") << QByteArray("2147483647\n0\n") << false
                                 << invalidSelection + Menu;
    // 12 is read as a number and rejected as a selection, which prints the menu; the "abc" left
    // over is then invalid input.
    QTest::newRow("number followed by a word")
        << QByteArray("12abc\n0\n") << false << invalidSelection + Menu + invalidInput;
    QTest::newRow("end of input after an invalid line")
        << QByteArray("abc") << true << invalidInput;
    QTest::newRow("end of input after a number without line end")
        << QByteArray("7") << true << invalidSelection + Menu;
    QTest::newRow("information request")
        << QByteArray("3\n10.0.0.1\nhost\nmodel\n0\n") << false
        << prompts + "Return: 0 IP: 10.0.0.1 Hostname: host ModelName: model\n" + Menu;
    QTest::newRow("log file request")
        << QByteArray("4\n10.0.0.1\nhost\nmodel\n0\n") << false
        << prompts + "Return: 0 IP: 10.0.0.1 Hostname: host ModelName: model\n" + Menu;
    QTest::newRow("empty lines at the prompts are skipped")
        << QByteArray("3\n\n\n10.0.0.1\n\nhost\n\n\nmodel\n0\n") << false
        << prompts + "Return: 0 IP: 10.0.0.1 Hostname: host ModelName: model\n" + Menu;
    QTest::newRow("answers are kept as typed")
        << QByteArray("4\n 10.0.0.1\t\nhost  \nOrv  Model \n0\n") << false
        << prompts + "Return: 0 IP:  10.0.0.1\t Hostname: host   ModelName: Orv  Model \n" + Menu;
    QTest::newRow("rest of the menu line is the address")
        << QByteArray("3 10.0.0.1\nhost\nmodel\n0\n") << false
        << prompts + "Return: 0 IP:  10.0.0.1 Hostname: host ModelName: model\n" + Menu;
    QTest::newRow("end of input at the first prompt")
        << QByteArray("3\n") << true << QByteArray("Printer IP: ");
    // The empty lines are skipped, so the third prompt finds no answer: no Return line and no
    // further menu.
    QTest::newRow("end of input at the last prompt")
        << QByteArray("4\n10.0.0.1\n\nhost\n\n") << true << prompts;
    QTest::newRow("last answer without line end")
        << QByteArray("3\n10.0.0.1\nhost\nmodel") << true
        << prompts + "Return: 0 IP: 10.0.0.1 Hostname: host ModelName: model\n" + Menu;
}

// Without printers.xml the library's initialisation fails and no update
// cycle ever writes into the output; the program acts the same.
void tst_Probe::menuInput()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, endInput);
    QFETCH(QByteArray, expected);

    // The braces matter: with parentheses this would declare a function. The null array leaves
    // printers.xml out.
    ProbeRun probe{QByteArray()};
    QTRY_VERIFY_WITH_TIMEOUT(probe.output().contains(Menu), 20000);
    probe.type(input);
    // Bytes still queued by type() are written before the channel closes. In the other rows the 0
    // in the input ends the program.
    if (endInput)
        probe.process.closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(probe.process.state() == QProcess::NotRunning, 20000);
    QCOMPARE(probe.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.process.exitCode(), 0);

    const QByteArray out = probe.output();
    // Everything after the first menu must match, so unexpected extra output fails as well.
    QCOMPARE(out.mid(out.indexOf(Menu) + Menu.size()), expected);
}

void tst_Probe::announcements_data()
{
    QTest::addColumn<QByteArrayList>("choices");
    QTest::addColumn<bool>("shown");

    // The choices are typed in order; shown says whether announcements printed after them are
    // expected.
    QTest::newRow("off at start") << QByteArrayList() << false;
    QTest::newRow("1 turns them on") << QByteArrayList{"1"} << true;
    QTest::newRow("2 turns them off again") << QByteArrayList{"1", "2"} << false;
    QTest::newRow("1 after 2") << QByteArrayList{"2", "1"} << true;
}

void tst_Probe::announcements()
{
    QFETCH(QByteArrayList, choices);
    QFETCH(bool, shown);

    // The library's own line, which appears whether or not the discovery log is on. That makes it
    // a usable signal when nothing else is printed.
    const QByteArray invoking = "[DiscoveryUpdater] invoking callback ";
    const QByteArray first = announcement(Samples[0]);
    const QByteArray third = announcement(Samples[2]);
    const QByteArray firstLine =
        " Event length: " + QByteArray::number(first.size()) + " - Value: " + first + "\n";

    ProbeRun probe(SamplePrinters);
    QTRY_VERIFY_WITH_TIMEOUT(probe.output().contains(Menu), 20000);
    QVERIFY(shortenDelays());

    // The first cycle announces every printer, before any choice is made.
    QTRY_VERIFY_WITH_TIMEOUT(probe.output().contains(invoking + third), 20000);
    QVERIFY(!probe.output().contains(" Event length: "));

    for (const QByteArray &choice : choices) {
        // Counted before typing. Waiting for one more menu ensures that the choice has been
        // handled before the next step.
        const int menus = probe.count(Menu);
        probe.type(choice + "\n");
        QTRY_COMPARE_WITH_TIMEOUT(probe.count(Menu), menus + 1, 20000);
    }

    // Send the first and third printer again. The third one's library line
    // comes after the first one's callback has returned.
    const int thirdAnnounced = probe.count(invoking + third);
    // Slots 0 and 2 are the printers of Samples[0] and Samples[2]. Both flags are set under one
    // lock, so the third cannot be seen as new without the first.
    QVERIFY(editTable([](PrinterTable &t) { t.records[0].isNew = t.records[2].isNew = 1; }));
    QTRY_COMPARE_WITH_TIMEOUT(probe.count(invoking + third), thirdAnnounced + 1, 20000);
    // One, not two, even though the first cycle also announced this printer: the log was off then.
    QCOMPARE(probe.count(firstLine), shown ? 1 : 0);
    // The third printer's callback may print after its library line, so its text has to be waited
    // for.
    if (shown)
        QTRY_COMPARE_WITH_TIMEOUT(probe.count(" Event length: "), 2, 20000);
    else
        QCOMPARE(probe.count(" Event length: "), 0);

    probe.type("0\n");
    QTRY_VERIFY_WITH_TIMEOUT(probe.process.state() == QProcess::NotRunning, 20000);
    QCOMPARE(probe.process.exitCode(), 0);
}

void tst_Probe::requests_data()
{
    // The input goes in as a whole; returned is the immediate reply, and the remaining columns
    // describe the later answer.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("returned");
    QTest::addColumn<QString>("callback");   // the text before the length
    QTest::addColumn<QString>("document");   // {TS} stands for the time stamp
    QTest::addColumn<QString>("logFile");    // empty: no file written

    const QString info = QStringLiteral("Update printer information event length: ");
    const QString log = QStringLiteral("Retrieve printer log file event length: ");
    const QString declaration = QString::fromUtf8(Declaration);

    QTest::newRow("information on a known printer")
        << QByteArray("3\n192.168.10.11\nplotter-a1\nOrv Plotter A1\n") << returnLine(Samples[0])
        << info << QString::fromUtf8(Samples[0].information) << QString();
    // The request is accepted with Return: 0 all the same; an unknown printer shows up in the
    // document as Unreachable.
    QTest::newRow("information on an unknown printer")
        << QByteArray("3\n10.0.0.9\nnobody\nOrv Plotter A1\n")
        << QByteArray("Return: 0 IP: 10.0.0.9 Hostname: nobody ModelName: Orv Plotter A1\n")
        << info
        << declaration + "<PrinterInformation hostname= \"nobody\"> <status>Unreachable</status>"
                         "</PrinterInformation>"
        << QString();
    // The hostname is compared with its blank. The blank is also repeated in the reply, which is
    // why two of them precede ModelName.
    QTest::newRow("information with a trailing blank finds no printer")
        << QByteArray("3\n192.168.10.11\nplotter-a1 \nOrv Plotter A1\n")
        << QByteArray("Return: 0 IP: 192.168.10.11 Hostname: plotter-a1  ModelName: Orv Plotter A1\n")
        << info
        << declaration + "<PrinterInformation hostname= \"plotter-a1 \"> <status>Unreachable</status>"
                         "</PrinterInformation>"
        << QString();
    QTest::newRow("log file of a known printer")
        << QByteArray("4\n192.168.10.13\nsheetfeed-c3\nOrv Sheetfeed C3\n") << returnLine(Samples[2])
        << log
        << declaration + "<PrinterLogFileInformation hostname=\"sheetfeed-c3\"> <status>OK</status>"
                         " <path>./logs/</path> <filename>PrinterLog-sheetfeed-c3-{TS}.log</filename>"
                         " <timestamp>{TS}</timestamp></PrinterLogFileInformation>"
        << QStringLiteral("PrinterLog-sheetfeed-c3-{TS}.log");
    // Only the case of the final c in the model name differs from the sample, so this row shows
    // that the model name takes part in the lookup and that case counts.
    QTest::newRow("log file of an unknown printer")
        << QByteArray("4\n192.168.10.13\nsheetfeed-c3\nOrv Sheetfeed c3\n")
        << QByteArray("Return: 0 IP: 192.168.10.13 Hostname: sheetfeed-c3 ModelName: Orv Sheetfeed c3\n")
        << log
        << declaration + "<PrinterLogFileInformation hostname=\"sheetfeed-c3\">"
                         " <status>PRINTER_NOT_FOUND</status></PrinterLogFileInformation>"
        << QString();
}

void tst_Probe::requests()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, returned);
    QFETCH(QString, callback);
    QFETCH(QString, document);
    QFETCH(QString, logFile);

    ProbeRun probe(SamplePrinters);
    QTRY_VERIFY_WITH_TIMEOUT(probe.output().contains(Menu), 20000);
    QVERIFY(shortenDelays());
    probe.type(input);
    QTRY_VERIFY_WITH_TIMEOUT(probe.output().contains(returned), 20000);

    // The answer line, with the document's length in bytes before it.
    const QRegularExpression pattern(QRegularExpression::escape(callback)
                                     + "(?<len>[0-9]+) - Value: (?<doc>"
                                     + documentPattern(document).pattern() + ")\n");
    QRegularExpressionMatch match;
    // The assignment is inside the condition, so match keeps the attempt that succeeded for the
    // checks below.
    QTRY_VERIFY_WITH_TIMEOUT((match = pattern.match(probe.outputText())).hasMatch(), 20000);
    // The printed length counts bytes, while a QString counts UTF-16 units, so the captured text
    // is converted back to UTF-8.
    QCOMPARE(match.captured("len").toInt(), match.captured("doc").toUtf8().size());

    const QDir logs(probe.dir.filePath("logs"));
    // Read after the answer line has appeared. A directory that does not exist gives an empty
    // list, which is what rows without a log file expect.
    const QStringList written = logs.entryList(QDir::Files);
    if (logFile.isEmpty()) {
        QVERIFY2(written.isEmpty(), qPrintable(written.join(' ')));
    } else {
        // The file name must carry the same stamp as the document. The list comparison also rules
        // out a second file.
        QCOMPARE(written, QStringList{QString(logFile).replace("{TS}", match.captured("ts"))});
        QFile file(logs.filePath(written.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("Standard Orv printer logging file."));
    }

    probe.type("0\n");
    QTRY_VERIFY_WITH_TIMEOUT(probe.process.state() == QProcess::NotRunning, 20000);
    QCOMPARE(probe.process.exitCode(), 0);
}

// Option 5, not in the menu: 68 information requests over the samples.
void tst_Probe::sampleBatch()
{
    // 17 indexes, sent four times: 4 * 17 = 68 requests.
    const int round[] = {0, 0, 0, 1, 1, 1, 1, 0, 0, 2, 2, 2, 2, 0, 0, 2, 1};
    QByteArray returns;
    QByteArray answers;
    for (int i = 0; i < 4; ++i) {
        for (int index : round) {
            const Sample &s = Samples[index];
            returns += returnLine(s);
            answers += "Update printer information event length: "
                + QByteArray::number(s.information.size()) + " - Value: " + s.information + "\n";
        }
    }

    ProbeRun probe(SamplePrinters);
    QTRY_VERIFY_WITH_TIMEOUT(probe.output().contains(Menu), 20000);
    QVERIFY(shortenDelays());
    const int menus = probe.count(Menu);
    // Takes no prompts: the program queues the whole batch and then shows the menu again.
    probe.type("5\n");
    QTRY_COMPARE_WITH_TIMEOUT(probe.count(Menu), menus + 1, 20000);

    // The library's lines may fall between them, but every line is whole.
    auto linesStarting = [&probe](const QByteArray &start) {
        QByteArray lines;
        for (const QByteArray &line : probe.output().split('\n')) {
            // Other text can precede the piece on the same line, so the line is cut from where the
            // piece begins: "abcReturn: 0" gives "Return: 0".
            const int at = line.indexOf(start);
            if (at >= 0)
                lines += line.mid(at) + "\n";
        }
        return lines;
    };
    // Joined text is compared, so order and number are checked along with content.
    QCOMPARE(linesStarting("Return: "), returns);
    QVERIFY(probe.output().lastIndexOf(Menu) > probe.output().lastIndexOf("Return: "));

    // The answers come from update cycles after the menu is back, hence a separate and longer
    // wait.
    QTRY_COMPARE_WITH_TIMEOUT(probe.count("Update printer information event length: "), 68, 30000);
    QCOMPARE(linesStarting("Update printer information event length: "), answers);

    probe.type("0\n");
    QTRY_VERIFY_WITH_TIMEOUT(probe.process.state() == QProcess::NotRunning, 20000);
    QCOMPARE(probe.process.exitCode(), 0);
}

// Creates a QCoreApplication, which gives QProcess its event handling without needing a display.
QTEST_GUILESS_MAIN(tst_Probe)
#include "tst_probe.moc"
