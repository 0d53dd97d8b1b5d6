// fauxprint-ctl as a script sees it: the real program, run as a child
// process against a segment that this test creates in its own TMPDIR.
#include "ctlrun.h"
#include "definitions.h"
#include "fieldtext.h"
#include "printerchoices.h"
#include "printertable.h"
#include "segmentdir.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSharedMemory>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cstring>
#include <functional>
#include <memory>

using TableChange = std::function<void(PrinterTable &)>;
// Lets a test table carry a function as a column: addColumn and QFETCH pass their values through
// Qt's metatype system, which has to know the type.
Q_DECLARE_METATYPE(TableChange)

namespace {

// The seven texts of a record, given by position in the rows below, so a change in the order of
// members silently moves texts between fields. The pointers are borrowed; the rows pass string
// literals, which outlive them. The bytes are read as UTF-8.
struct Texts
{
    const char *hostname, *ip, *modelname, *firmwareVersion, *status, *partNumber, *printerType;
};

// Builds a complete record in use from texts, with alerts[i] going to alert slot i; a null string
// in the list therefore stands for a gap. The list must not be longer than the record's alert
// array, as the loop has no bound of its own.
void setPrinter(PrinterRecord &record, const Texts &texts, const QStringList &alerts, bool isNew)
{
    // Starting from a zeroed record drops whatever the slot held before, including alerts past the
    // end of the given list. Rows that change only some fields of a printer must pass its other
    // texts and alerts again.
    record = PrinterRecord{};
    record.inUse = 1;
    record.isNew = isNew ? 1 : 0;
    copyText(record.hostname, QString::fromUtf8(texts.hostname));
    copyText(record.ip, QString::fromUtf8(texts.ip));
    copyText(record.modelname, QString::fromUtf8(texts.modelname));
    copyText(record.firmwareVersion, QString::fromUtf8(texts.firmwareVersion));
    copyText(record.status, QString::fromUtf8(texts.status));
    copyText(record.partNumber, QString::fromUtf8(texts.partNumber));
    copyText(record.printerType, QString::fromUtf8(texts.printerType));
    for (int i = 0; i < alerts.size(); ++i)
        copyText(record.alerts[i], alerts[i]);
}

// Printers in slots 0, 2 and 999, alerts with a gap in slot 2's list, and a
// free slot 7 that still holds bytes from an earlier printer.
void fillFixture(PrinterTable &table)
{
    // Zeroes the free slots as well, so that difference() can compare all the records byte for
    // byte.
    std::memset(&table, 0, sizeof table);
    table.minSeconds = 2;
    table.maxSeconds = 7;
    setPrinter(table.records[0],
               { "plotter-a1", "192.168.10.11", "Orv Plotter A1", "3.4.1", "Awake", "PA1-0001",
                 "Printer LP1" },
               { "Cyan ink low", "Maintenance due" }, false);
    setPrinter(table.records[2],
               { "sheetfeed-c3", "192.168.10.13", "Orv Sheetfeed C3", "1.2.7", "With alerts",
                 "SC3-1100", "Printer PP1" },
               { "Tray 2 empty", QString(), "Toner black low" }, false);
    setPrinter(table.records[7], { "stale", "10.0.0.7", "Old", "", "Awake", "", "" },
               { "old alert" }, true);
    // Frees the slot but leaves its texts, its alert and isNew = 1 behind. The tests use this to
    // show that a free slot is judged by inUse alone: it is not listed, not counted as pending and
    // not merged into a new printer.
    table.records[7].inUse = 0;
    setPrinter(table.records[999],
               { "virtual-queue", "127.0.0.1", "Orv Virtual Printer", "1.0.0", "Unreachable",
                 "VQ-0001", "Virtual" },
               {}, true);
}

// Gives a record as one line for failure messages. Empty alert slots are kept in the joined list,
// so slot 2 of the fixture reads "Tray 2 empty||Toner black low|" and so on, and a shifted alert
// shows.
QString describe(const PrinterRecord &r)
{
    QStringList alerts;
    for (const auto &slot : r.alerts)
        alerts << QString::fromUtf8(fieldBytes(slot));
    // The two numbers fill %1 and %2, and the seven texts fill %3 to %9 in a single arg() call, so
    // a percent sign inside one text is not taken for the place of the next.
    return QStringLiteral("inUse %1 isNew %2 [%3|%4|%5|%6|%7|%8|%9] alerts [%10]")
        .arg(r.inUse).arg(r.isNew)
        .arg(readText(r.hostname), readText(r.ip), readText(r.modelname),
             readText(r.firmwareVersion), readText(r.status), readText(r.partNumber),
             readText(r.printerType))
        .arg(alerts.join(QLatin1Char('|')));
}

// Empty when both tables hold the same bytes; otherwise the first difference.
QString difference(const PrinterTable &actual, const PrinterTable &expected)
{
    // The delays lie outside the records and are checked first; a difference there hides
    // differences in the slots until it is gone.
    if (actual.minSeconds != expected.minSeconds || actual.maxSeconds != expected.maxSeconds)
        return QStringLiteral("delays %1 %2, expected %3 %4")
            .arg(actual.minSeconds).arg(actual.maxSeconds)
            .arg(expected.minSeconds).arg(expected.maxSeconds);
    for (int slot = 0; slot < PrinterSlots; ++slot) {
        const PrinterRecord &a = actual.records[slot];
        const PrinterRecord &e = expected.records[slot];
        // Compares raw bytes, which is stricter than comparing texts: bytes left behind a text's
        // terminator count as a difference too. In that case the two described records in the
        // message can look the same.
        if (std::memcmp(&a, &e, sizeof a) != 0)
            return QStringLiteral("slot %1:\n  actual   %2\n  expected %3")
                .arg(slot).arg(describe(a), describe(e));
    }
    return QString();
}

} // namespace

// Qt Test runs initTestCase() once, then each test function once per row of its _data function,
// with init() before each row. The usual path is: init() puts the fixture into the segment, the
// test runs the program as a child, and readSegment() fetches the table for difference() to
// compare with an expected copy. The children find the segment through the TMPDIR that
// initTestCase() sets, so nothing here works before that.
class tst_Ctl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void edits_data();
    void edits();
    void errors_data();
    void errors();
    void noSimulator_data();
    void noSimulator();
    void help_data();
    void help();
    void version();
    void json();
    void vocabulary();
    void readableOutput();
    void escapedTexts_data();
    void escapedTexts();
    void invocationFailures_data();
    void invocationFailures();
    void roundTrip_data();
    void roundTrip();
    void exportRefusesUnwritableText_data();
    void exportRefusesUnwritableText();
    void importExample();

private:
    // The helpers stay out of the slots section, because Qt Test would take a private slot for a
    // test function.
    void writeSegment(const PrinterTable &table);
    std::unique_ptr<PrinterTable> readSegment();
    QStringList withFiles(QStringList arguments) const;

    // Declared before segment and so destroyed after it: the segment is still detached while this
    // object exists.
    SegmentDir segmentDir;
    // Stays attached for the whole run, which keeps the segment alive between the child processes.
    // The key given here is set once more in initTestCase(), after TMPDIR has changed.
    QSharedMemory segment{ QString::fromLatin1(SharedMemoryKey) };
    // The table each row starts from, filled once and then only copied. Tables live on the heap in
    // this test because they are large: 1000 records with 15 alerts of 100 bytes come to 1.5 MB
    // before any other field.
    std::unique_ptr<PrinterTable> fixture = std::make_unique<PrinterTable>();
    QTemporaryDir files;
    // A TMPDIR in which no simulator runs. It has to stay empty, since noSimulator() checks that
    // the program leaves nothing in it.
    QTemporaryDir emptyTmp;
};

// Replaces the whole shared table, delays included. QVERIFY leaves only this helper when the lock
// fails; the test is marked as failed, but its caller carries on.
void tst_Ctl::writeSegment(const PrinterTable &table)
{
    QVERIFY(segment.lock());
    std::memcpy(segment.data(), &table, sizeof table);
    segment.unlock();
}

// Returns a private copy taken under the lock, so the comparison afterwards needs no lock. If the
// lock fails, the caller gets a newly made table with nothing from the segment in it.
std::unique_ptr<PrinterTable> tst_Ctl::readSegment()
{
    auto table = std::make_unique<PrinterTable>();
    if (segment.lock()) {
        std::memcpy(table.get(), segment.constData(), sizeof *table);
        segment.unlock();
    }
    return table;
}

// "{dir}" in an argument stands for the directory of the test's files.
QStringList tst_Ctl::withFiles(QStringList arguments) const
{
    arguments.replaceInStrings(QStringLiteral("{dir}"), files.path());
    return arguments;
}

// The order matters: first TMPDIR, then the key, then the segment. The fixture is only prepared
// here; init() writes it into the segment.
void tst_Ctl::initTestCase()
{
    QVERIFY(segmentDir.useAsTempDir());
    // The same key again, but now under the new TMPDIR. On Unix, Qt works out the path of the key
    // file from the temporary directory when the key is set, and the member was constructed before
    // that directory changed. Without this line the test and its children would look in different
    // places.
    segment.setKey(QString::fromLatin1(SharedMemoryKey));
    QVERIFY(files.isValid());
    QVERIFY(emptyTmp.isValid());
    // Sized to exactly one table. Creating also attaches, and create() fails when a segment with
    // this key already exists, so the test does not take over another one.
    QVERIFY2(segment.create(int(sizeof(PrinterTable))), qPrintable(segment.errorString()));
    fillFixture(*fixture);

    // Definition files for the import rows. In two.xml the first printer sits inside a Group, has
    // a 40-byte hostname and an empty alert between two others; the second has 16 alerts, one more
    // than a record holds. The row "import replaces the printers and keeps the delays" spells out
    // what becomes of each.
    const QList<QPair<QString, QByteArray>> contents = {
        { QStringLiteral("malformed.xml"), "<Printers><Printer hostname=\"a\"></Printers>" },
        { QStringLiteral("empty.xml"), QByteArray() },
        { QStringLiteral("two.xml"),
          "<?xml version=\"1.0\"?>\n<Printers>\n"
          "  <Group><Printer hostname=\"" + QByteArray(40, 'h') + "\" ip=\"10.0.0.1\" modelname=\"M\">\n"
          "    <Information status=\"Awake\" firmwareVersion=\"1\" printerType=\"Virtual\""
          " partNumber=\"P1\"/>\n"
          "    <Alerts><Alert>first</Alert><Alert/><Alert>third</Alert></Alerts>\n"
          "  </Printer></Group>\n"
          "  <Printer hostname=\"second\"><Alerts>"
          + QByteArray("<Alert>a</Alert>").repeated(16) + "</Alerts></Printer>\n"
          "</Printers>\n" },
        { QStringLiteral("none.xml"), "<Printers/>" },
        { QStringLiteral("huge.xml"), "<Printers/>" },
    };
    for (const auto &file : contents) {
        // Goes out of scope at the end of each round, which closes the file and flushes its bytes
        // before a child process reads it.
        QFile f(files.filePath(file.first));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file.second);
    }
    // Made sparse: refused before anything is read.
    QVERIFY(QFile::resize(files.filePath("huge.xml"), MaxDefinitionFileBytes + 1));
}

// Undoes whatever the previous row did to the segment, so rows do not depend on their order. It
// runs once per row, not once per command: a test that runs several editing commands has to
// restore the table itself, as vocabulary() does.
void tst_Ctl::init()
{
    writeSegment(*fixture);
}

// Successful edits. The change column is applied to a copy of the fixture, so a row states only
// what the command alters, and the rest of the table must stay as it was. The warnings column
// lists the start of each warning expected on standard error; the number of entries is checked as
// well.
void tst_Ctl::edits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<TableChange>("change");
    QTest::addColumn<QStringList>("warnings");

    const QString long40(40, 'x');
    const QString alert120(120, 'a');

    QTest::newRow("set changes only the named field and marks the printer new")
        << QStringList{ "set", "0", "--status", "Unreachable" }
        << TableChange([](PrinterTable &t) {
               copyText(t.records[0].status, QStringLiteral("Unreachable"));
               t.records[0].isNew = 1;
           })
        << QStringList();
    QTest::newRow("set without fields only marks the printer new")
        << QStringList{ "set", "2" }
        << TableChange([](PrinterTable &t) { t.records[2].isNew = 1; }) << QStringList();
    QTest::newRow("set of every field")
        << QStringList{ "set", "0", "--hostname", "h", "--ip", "10.1.1.1", "--modelname", "M",
                        "--firmwareVersion", "F", "--status", "Sleep", "--partNumber", "P",
                        "--printerType", "Docker" }
        << TableChange([](PrinterTable &t) {
               // The alerts are repeated although the command does not name them: setPrinter()
               // rebuilds the record from zero, and they are expected to survive a set.
               setPrinter(t.records[0], { "h", "10.1.1.1", "M", "F", "Sleep", "P", "Docker" },
                          { "Cyan ink low", "Maintenance due" }, true);
           })
        << QStringList();
    QTest::newRow("the earlier option spellings still work")
        << QStringList{ "set", "0", "--model", "M", "--firmware", "F", "--part-number", "P",
                        "--type", "Docker" }
        << TableChange([](PrinterTable &t) {
               setPrinter(t.records[0], { "plotter-a1", "192.168.10.11", "M", "F", "Awake", "P",
                                          "Docker" },
                          { "Cyan ink low", "Maintenance due" }, true);
           })
        << QStringList();
    // Position on the command line decides, not the spelling. The model name is given as "first",
    // "second" and "third" through --model, --modelname and --model, and "third" is stored; the
    // part number ends as P3 in the same way.
    QTest::newRow("of two spellings of one option the last wins")
        << QStringList{ "set", "0", "--model", "first", "--modelname", "second", "--model",
                        "third", "--partNumber", "P1", "--part-number", "P2", "--partNumber",
                        "P3" }
        << TableChange([](PrinterTable &t) {
               copyText(t.records[0].modelname, QStringLiteral("third"));
               copyText(t.records[0].partNumber, QStringLiteral("P3"));
               t.records[0].isNew = 1;
           })
        << QStringList();
    // Only a warning: edits() still requires exit status 0, and the text must be in the table as
    // typed.
    QTest::newRow("a status the window does not offer is stored with a warning")
        << QStringList{ "set", "0", "--status", "Asleep" }
        << TableChange([](PrinterTable &t) {
               copyText(t.records[0].status, QStringLiteral("Asleep"));
               t.records[0].isNew = 1;
           })
        << QStringList{ "status \"Asleep\" is none of the texts the window offers" };
    QTest::newRow("set on a free slot creates a printer")
        << QStringList{ "set", "4", "--hostname", "new", "--ip", "10.0.0.4", "--modelname", "N" }
        << TableChange([](PrinterTable &t) {
               setPrinter(t.records[4], { "new", "10.0.0.4", "N", "", "", "", "" }, {}, true);
           })
        << QStringList();
    // Slot 7 still holds an address, a model name and an alert. The expected record has nothing
    // but the new hostname, so a set that merged into the old bytes would fail here.
    QTest::newRow("set on a free slot ignores what it still holds")
        << QStringList{ "set", "7", "--hostname", "fresh" }
        << TableChange([](PrinterTable &t) {
               setPrinter(t.records[7], { "fresh", "", "", "", "", "", "" }, {}, true);
           })
        << QStringList();
    // The field's last byte is kept for the terminator, so 29 of the 40 bytes fit.
    QTest::newRow("set of a 40-byte hostname stores 29 bytes and warns")
        << QStringList{ "set", "0", "--hostname", long40 }
        << TableChange([](PrinterTable &t) {
               // The expected bytes are laid out by hand instead of with copyText(): first the
               // whole field to zero, which also removes "plotter-a1", then 29 times x, with the
               // last byte left as terminator.
               std::memset(t.records[0].hostname, 0, HostnameWidth);
               std::memset(t.records[0].hostname, 'x', HostnameWidth - 1);
               t.records[0].isNew = 1;
           })
        << QStringList{ "hostname cut to 29 bytes" };
    // Covers characters of two, three and four bytes. The last one lies outside the Basic
    // Multilingual Plane and takes two units in a QString, so cutting or converting by units would
    // damage it. With the eight ASCII bytes before them the text takes 17 bytes.
    QTest::newRow("set of non-ASCII text keeps its UTF-8")
        << QStringList{ "set", "0", "--modelname", QString::fromUtf8("Traceur \xc3\xa9\xe2\x80\x93\xf0\x9f\x96\xa8") }
        << TableChange([](PrinterTable &t) {
               copyText(t.records[0].modelname, QString::fromUtf8("Traceur \xc3\xa9\xe2\x80\x93\xf0\x9f\x96\xa8"));
               t.records[0].isNew = 1;
           })
        << QStringList();
    // After an option that takes a value, "-12" and "-5" are that value, not an option or a
    // refused negative number. The row also covers a long option written with a single dash.
    QTest::newRow("set of an option value that starts like a negative number")
        << QStringList{ "set", "0", "--partNumber", "-12", "-hostname", "-5" }
        << TableChange([](PrinterTable &t) {
               copyText(t.records[0].partNumber, QStringLiteral("-12"));
               copyText(t.records[0].hostname, QStringLiteral("-5"));
               t.records[0].isNew = 1;
           })
        << QStringList();
    // Slot 2 has alerts at 0 and 2. The new ones go to 3 and 4, and the gap at 1 is not filled,
    // because places are counted from the last alert in use.
    QTest::newRow("alerts are appended after the last one, gaps kept")
        << QStringList{ "set", "2", "--alert", "Door open", "--alert", "Fuser hot" }
        << TableChange([](PrinterTable &t) {
               copyText(t.records[2].alerts[3], QStringLiteral("Door open"));
               copyText(t.records[2].alerts[4], QStringLiteral("Fuser hot"));
               t.records[2].isNew = 1;
           })
        << QStringList();
    // The fixture printer has alerts at 0 and 1, so the empty one takes place 2 and "z" goes to 3.
    // Place 2 is zero already, which is why the change does not mention it.
    QTest::newRow("an empty alert leaves an empty slot")
        << QStringList{ "set", "0", "--alert", "", "--alert", "z" }
        << TableChange([](PrinterTable &t) {
               copyText(t.records[0].alerts[3], QStringLiteral("z"));
               t.records[0].isNew = 1;
           })
        << QStringList();
    QTest::newRow("clear-alerts empties every alert slot")
        << QStringList{ "set", "2", "--clear-alerts" }
        << TableChange([](PrinterTable &t) {
               std::memset(t.records[2].alerts, 0, sizeof t.records[2].alerts);
               t.records[2].isNew = 1;
           })
        << QStringList();
    // Clearing happens first even though --clear-alerts comes last on the command line; otherwise
    // the new alert would be lost. It lands in place 0, since the list is empty by then.
    QTest::newRow("clear-alerts comes before the new alerts")
        << QStringList{ "set", "2", "--alert", "only", "--clear-alerts" }
        << TableChange([](PrinterTable &t) {
               std::memset(t.records[2].alerts, 0, sizeof t.records[2].alerts);
               copyText(t.records[2].alerts[0], QStringLiteral("only"));
               t.records[2].isNew = 1;
           })
        << QStringList();
    // Of the 120 bytes 99 are kept, the hundredth being the terminator. This printer has no
    // alerts, so the text goes to place 0, and it is marked new in the fixture already, so the
    // change does not set isNew.
    QTest::newRow("an alert of 120 bytes stores 99 and warns")
        << QStringList{ "set", "999", "--alert", alert120 }
        << TableChange([](PrinterTable &t) {
               std::memset(t.records[999].alerts[0], 'a', AlertWidth - 1);
           })
        << QStringList{ "alert cut to 99 bytes" };
    // The list has to be cleared first: with the two alerts of the fixture in place there would be
    // room for only 13 more. The row also covers the form that joins option and value with an
    // equals sign.
    QTest::newRow("fifteen alerts fill every slot")
        << (QStringList{ "set", "0", "--clear-alerts" }
            + QStringList(QVector<QString>(AlertSlots, QStringLiteral("--alert=x")).toList()))
        << TableChange([](PrinterTable &t) {
               for (auto &slot : t.records[0].alerts)
                   copyText(slot, QStringLiteral("x"));
               t.records[0].isNew = 1;
           })
        << QStringList();
    // The slot becomes zero bytes altogether, not merely free, so no leftovers like those in slot
    // 7 of the fixture remain.
    QTest::newRow("delete zeroes the whole record")
        << QStringList{ "delete", "2" }
        << TableChange([](PrinterTable &t) { t.records[2] = PrinterRecord{}; }) << QStringList();
    QTest::newRow("send marks one printer new")
        << QStringList{ "send", "0" }
        << TableChange([](PrinterTable &t) { t.records[0].isNew = 1; }) << QStringList();
    // The printer in slot 999 is marked already, so only slots 0 and 2 change. A free slot whose
    // isNew turned to 1 would show up as a difference.
    QTest::newRow("send --all marks every printer in use, no free slot")
        << QStringList{ "send", "--all" }
        << TableChange([](PrinterTable &t) {
               t.records[0].isNew = 1;
               t.records[2].isNew = 1;
           })
        << QStringList();
    QTest::newRow("delays 3 9")
        << QStringList{ "delays", "3", "9" }
        << TableChange([](PrinterTable &t) { t.minSeconds = 3; t.maxSeconds = 9; })
        << QStringList();
    QTest::newRow("delays 4 4 is a fixed delay")
        << QStringList{ "delays", "4", "4" }
        << TableChange([](PrinterTable &t) { t.minSeconds = 4; t.maxSeconds = 4; })
        << QStringList();
    QTest::newRow("delays 0 0 runs cycles back to back")
        << QStringList{ "delays", "0", "0" }
        << TableChange([](PrinterTable &t) { t.minSeconds = 0; t.maxSeconds = 0; })
        << QStringList();
    // 0.499 becomes 0 and 2.5 becomes 3. The test creates only the segment of the printer table,
    // so the program can store whole seconds only and has to say which ones it used.
    QTest::newRow("decimal delays round half up into the header")
        << QStringList{ "delays", "0.499", "2.5" }
        << TableChange([](PrinterTable &t) { t.minSeconds = 0; t.maxSeconds = 3; })
        << QStringList{ "the simulator has no control segment: the delays are whole seconds, "
                        "0 and 3" };
    // The printer inside the Group is found like the other and takes slot 0, with 29 of its 40
    // hostname bytes; its empty alert keeps place 1 free. The second printer keeps 15 of 16
    // alerts. Both cuts are warned about. Slots 2, 7 and 999 end as zero bytes, and the delays
    // stay 2 and 7.
    QTest::newRow("import replaces the printers and keeps the delays")
        << QStringList{ "import", "{dir}/two.xml" }
        << TableChange([](PrinterTable &t) {
               std::memset(t.records, 0, sizeof t.records);
               setPrinter(t.records[0],
                          { "hhhhhhhhhhhhhhhhhhhhhhhhhhhhh", "10.0.0.1", "M", "1", "Awake", "P1",
                            "Virtual" },
                          { "first", QString(), "third" }, true);
               setPrinter(t.records[1], { "second", "", "", "", "", "", "" },
                          QVector<QString>(AlertSlots, QStringLiteral("a")).toList(), true);
           })
        << QStringList{ "slot 0 hostname cut to 29 bytes", "1 alert(s) beyond 15" };
    QTest::newRow("import of a file without printers frees every slot")
        << QStringList{ "import", "{dir}/none.xml" }
        << TableChange([](PrinterTable &t) { std::memset(t.records, 0, sizeof t.records); })
        << QStringList();
}

void tst_Ctl::edits()
{
    QFETCH(QStringList, arguments);
    QFETCH(TableChange, change);
    QFETCH(QStringList, warnings);

    const Run run = runCtl(withFiles(arguments));
    QVERIFY2(run.status == 0, run.err.constData());
    // An edit that succeeds prints nothing on standard output; warnings go to standard error.
    QCOMPARE(run.out, QByteArray());
    for (const QString &warning : warnings)
        QVERIFY2(run.err.contains("fauxprint-ctl: warning: " + warning.toUtf8()),
                 run.err.constData());
    // One line per expected warning, so a warning that the row does not list fails the test as
    // well.
    QCOMPARE(run.err.count('\n'), warnings.size());

    // Starts from the fixture, the same state that init() gave the program.
    auto expected = std::make_unique<PrinterTable>(*fixture);
    change(*expected);
    const auto actual = readSegment();
    const QString diff = difference(*actual, *expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// Refused commands. Exit status 2 marks a command line that is wrong in itself, such as an unknown
// option or a slot out of range; status 1 marks a well-formed command that cannot be carried out,
// such as one on a free slot or an unreadable file. The message is a part of the text expected on
// standard error.
void tst_Ctl::errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("no command") << QStringList() << 2 << "Usage: fauxprint-ctl COMMAND";
    QTest::newRow("unknown command") << QStringList{ "frobnicate" } << 2 << "unknown command";
    QTest::newRow("unknown option") << QStringList{ "set", "0", "--colour", "red" } << 2
                                    << "Unknown option 'colour'";
    QTest::newRow("option without its value") << QStringList{ "set", "0", "--hostname" } << 2
                                              << "Missing value after '--hostname'";
    QTest::newRow("extra argument") << QStringList{ "list", "now" } << 2
                                    << "wrong number of arguments";
    QTest::newRow("missing slot") << QStringList{ "show" } << 2 << "wrong number of arguments";
    QTest::newRow("slot 1000") << QStringList{ "show", "1000" } << 2
                               << "slot must be a number from 0 to 999, not \"1000\"";
    // In the place of a slot, "-1" must be reported as a negative number, not as an unknown
    // option. As the value of an option such a text is accepted; see the "-12" row in
    // edits_data().
    QTest::newRow("slot -1") << QStringList{ "set", "-1", "--hostname", "x" } << 2
                             << "negative numbers are not accepted";
    QTest::newRow("slot that is no number") << QStringList{ "delete", "two" } << 2
                                            << "slot must be a number";
    QTest::newRow("show of a free slot") << QStringList{ "show", "4" } << 1
                                         << "slot 4 holds no printer";
    QTest::newRow("delete of a free slot") << QStringList{ "delete", "4" } << 1
                                           << "slot 4 holds no printer";
    // Slot 7 still holds texts and has isNew set, but it is not in use, so it is refused like an
    // empty one.
    QTest::newRow("send to a free slot with leftovers") << QStringList{ "send", "7" } << 1
                                                        << "slot 7 holds no printer";
    QTest::newRow("send with a slot and --all") << QStringList{ "send", "0", "--all" } << 2
                                                << "either a slot or --all";
    QTest::newRow("send with neither") << QStringList{ "send" } << 2 << "either a slot or --all";
    QTest::newRow("delays above each other") << QStringList{ "delays", "5", "1" } << 2
                                             << "the minimum delay 5 is above the maximum 1";
    QTest::newRow("negative delay") << QStringList{ "delays", "-1", "3" } << 2
                                    << "negative numbers are not accepted";
    QTest::newRow("delay that is no number") << QStringList{ "delays", "1", "five" } << 2
                                             << "delays are seconds, 0 or more";
    QTest::newRow("one delay") << QStringList{ "delays", "1" } << 2 << "wrong number of arguments";
    // The last alert of slot 2 is at place 2, so places 3 to 14 are left, which makes 12. The gap
    // at place 1 does not count as room. None of the 13 alerts may be stored, as errors() compares
    // the whole table.
    QTest::newRow("more alerts than free slots")
        << QStringList{ "set", "2", "--alert", "1", "--alert", "2", "--alert", "3", "--alert",
                        "4", "--alert", "5", "--alert", "6", "--alert", "7", "--alert", "8",
                        "--alert", "9", "--alert", "10", "--alert", "11", "--alert", "12",
                        "--alert", "13" }
        << 1 << "slot 2 has room for 12 more alert(s), not 13";
    QTest::newRow("import of a missing file") << QStringList{ "import", "{dir}/missing.xml" } << 1
                                              << "cannot read";
    QTest::newRow("import of a malformed file") << QStringList{ "import", "{dir}/malformed.xml" }
                                                << 1 << "is not a well-formed";
    QTest::newRow("import of an empty file") << QStringList{ "import", "{dir}/empty.xml" } << 1
                                             << "is not a well-formed";
    // One byte over the limit, and its text starts as a valid file, so only the size can be the
    // reason for the refusal.
    QTest::newRow("import of a file over the size limit")
        << QStringList{ "import", "{dir}/huge.xml" } << 1
        << QStringLiteral("huge.xml is larger than %1 MiB").arg(MaxDefinitionFileMiB);
    QTest::newRow("import of a directory") << QStringList{ "import", "{dir}" } << 1 << "";
    QTest::newRow("import of an empty file name") << QStringList{ "import", "" } << 2
                                                  << "the file name is empty";
    QTest::newRow("export to an empty file name") << QStringList{ "export", "" } << 2
                                                  << "the file name is empty";
    QTest::newRow("export into a missing directory")
        << QStringList{ "export", "{dir}/no/such/dir.xml" } << 1 << "cannot write";
}

void tst_Ctl::errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);

    const Run run = runCtl(withFiles(arguments));
    QCOMPARE(run.status, status);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // The usage text shown for a call without arguments is exempt: neither the prefix nor the
    // single line is required of it.
    if (!arguments.isEmpty()) {
        QVERIFY2(run.err.startsWith("fauxprint-ctl: "), run.err.constData());
        QCOMPARE(run.err.count('\n'), 1);
    }
    // A refused command must leave the table byte for byte as it was, with no part of the edit
    // stored.
    const QString diff = difference(*readSegment(), *fixture);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// Commands whose arguments would be accepted with a simulator running, so the missing simulator is
// the only reason to fail. A new command needs a row here and in help_data().
void tst_Ctl::noSimulator_data()
{
    QTest::addColumn<QStringList>("arguments");

    // Without --json on purpose: with it, the command prints an object on standard output even
    // when no simulator runs, as json() checks, while this test expects no output.
    QTest::newRow("status") << QStringList{ "status" };
    QTest::newRow("list") << QStringList{ "list", "--json" };
    QTest::newRow("show") << QStringList{ "show", "0" };
    QTest::newRow("set") << QStringList{ "set", "0", "--status", "Awake" };
    QTest::newRow("delete") << QStringList{ "delete", "0" };
    QTest::newRow("send") << QStringList{ "send", "--all" };
    QTest::newRow("delays") << QStringList{ "delays", "1", "2" };
    QTest::newRow("export") << QStringList{ "export" };
    QTest::newRow("import") << QStringList{ "import", "{dir}/two.xml" };
}

// Another TMPDIR is another simulator's world: nothing runs there.
void tst_Ctl::noSimulator()
{
    QFETCH(QStringList, arguments);

    // Only the child gets the other TMPDIR; the test's own segment stays attached and is simply
    // not visible from there.
    const Run run = runCtl(withFiles(arguments), withTmpdir(emptyTmp.path()));
    // Status 3 is kept for this case, so a script can tell it from a wrong command line (2) and
    // from a failed command (1).
    QCOMPARE(run.status, 3);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.startsWith("fauxprint-ctl: no simulator found"), run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
    // Looking never creates a segment.
    QCOMPARE(QDir(emptyTmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
}

// The usage column has to match two places: the command's line in the general help and the usage
// line of its own help.
void tst_Ctl::help_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("usage");

    QTest::newRow("status") << "status" << "status";
    QTest::newRow("list") << "list" << "list";
    QTest::newRow("show") << "show" << "show SLOT";
    QTest::newRow("set") << "set" << "set SLOT";
    QTest::newRow("delete") << "delete" << "delete SLOT";
    QTest::newRow("send") << "send" << "send [SLOT]";
    QTest::newRow("delays") << "delays" << "delays MIN MAX";
    QTest::newRow("export") << "export" << "export [FILE]";
    QTest::newRow("import") << "import" << "import FILE";
}

void tst_Ctl::help()
{
    QFETCH(QString, command);
    QFETCH(QString, usage);

    const Run general = runCtl({ QStringLiteral("--help") });
    QCOMPARE(general.status, 0);
    // The two blanks before and the line feed after the usage make this match the end of a line in
    // the command list, not a mention within a sentence.
    QVERIFY(general.out.contains("  " + usage.toUtf8() + '\n'));

    const Run run = runCtl({ command, QStringLiteral("--help") });
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QByteArray());
    QVERIFY2(run.out.startsWith("Usage: "), run.out.constData());
    QVERIFY2(run.out.contains("[options] " + usage.toUtf8() + '\n'), run.out.constData());
    if (command == QLatin1String("set")) {
        for (const char *option : { "--hostname", "--ip", "--modelname", "--firmwareVersion",
                                    "--status", "--partNumber", "--printerType", "--alert" })
            QVERIFY2(run.out.contains(QByteArray(option) + " <text>"), option);
        QVERIFY(run.out.contains("--clear-alerts"));
        // The earlier spellings work but are not shown.
        for (const char *option : { "--model ", "--firmware ", "--part-number", "--type" })
            QVERIFY2(!run.out.contains(option), option);
        // The texts that the window offers, which its form can show.
        const QByteArray help = run.out.simplified();
        // simplified() turned line breaks and indentation into single blanks, so a choice of
        // several words is found even where the help text wraps inside it.
        for (const char *text : StatusChoices)
            QVERIFY2(help.contains(text), text);
        for (const char *text : PrinterTypeChoices)
            QVERIFY2(help.contains(text), text);
    }
}

// The output for programs. Whole objects are compared where possible, so an added, missing or
// renamed key fails as well as a wrong value.
void tst_Ctl::json()
{
    const Run list = runCtl({ "list", "--json" });
    QCOMPARE(list.status, 0);
    QJsonParseError error;
    const QJsonDocument listed = QJsonDocument::fromJson(list.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonArray printers = listed.array();
    // Three entries for slots 0, 2 and 999: free slots are left out, including slot 7 with its
    // leftovers. The index in the array is therefore not the slot number, which each object
    // carries itself.
    QCOMPARE(printers.size(), 3);
    QCOMPARE(printers[0].toObject(), QJsonObject({
        { "slot", 0 }, { "hostname", "plotter-a1" }, { "ip", "192.168.10.11" },
        { "modelname", "Orv Plotter A1" }, { "firmwareVersion", "3.4.1" },
        { "status", "Awake" }, { "partNumber", "PA1-0001" }, { "printerType", "Printer LP1" },
        { "alerts", QJsonArray{ "Cyan ink low", "Maintenance due" } }, { "pending", false } }));
    QCOMPARE(printers[1].toObject().value("slot").toInt(), 2);
    QCOMPARE(printers[2].toObject().value("slot").toInt(), 999);
    QCOMPARE(printers[2].toObject().value("pending").toBool(), true);
    QCOMPARE(printers[2].toObject().value("alerts").toArray(), QJsonArray());

    // Alerts as a client sees them: slot order, empty slots left out.
    const Run show = runCtl({ "show", "2", "--json" });
    QCOMPARE(show.status, 0);
    const QJsonObject shown = QJsonDocument::fromJson(show.out).object();
    // For the same printer, show gives the very object that list has as an entry.
    QCOMPARE(shown, printers[1].toObject());
    QCOMPARE(shown.value("alerts").toArray(), QJsonArray({ "Tray 2 empty", "Toner black low" }));

    const Run status = runCtl({ "status", "--json" });
    QCOMPARE(status.status, 0);
    // Only slot 999 counts as pending. Slot 7 has isNew set too, but is not in use.
    QCOMPARE(QJsonDocument::fromJson(status.out).object(), QJsonObject({
        { "simulator", true }, { "printers", 3 }, { "pending", 1 },
        { "minSeconds", 2 }, { "maxSeconds", 7 } }));

    // Unlike the other failures, this one still prints its answer as JSON, so a script can parse
    // the output whatever the exit status is.
    const Run down = runCtl({ "status", "--json" }, withTmpdir(emptyTmp.path()));
    QCOMPARE(down.status, 3);
    QCOMPARE(QJsonDocument::fromJson(down.out).object(), QJsonObject({ { "simulator", false } }));
}

void tst_Ctl::version()
{
    const Run run = runCtl({ "--version" });
    QCOMPARE(run.status, 0);
    // The version macro is a string literal joined at compile time, so test and program have to be
    // built with the same value.
    QCOMPARE(run.out, QByteArray("fauxprint-ctl " FAUXPRINT_VERSION "\n"));
    QCOMPARE(run.err, QByteArray());
}

// One name per field: the list heading is the JSON key, and the set option
// of that name changes that key and no other.
void tst_Ctl::vocabulary()
{
    const QJsonObject before = QJsonDocument::fromJson(runCtl({ "show", "0", "--json" }).out).object();
    const Run list = runCtl({ "list" });
    QCOMPARE(list.status, 0);
    // Only the heading line is used. Column names contain no blanks, so splitting at runs of
    // blanks gives one entry per column.
    QStringList heading = QString::fromUtf8(list.out.left(list.out.indexOf('\n')))
                              .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The slot column is the one exception to the shared names: "SLOT" in the heading, "slot" in
    // JSON. It is taken out here and put back in lower case below.
    QCOMPARE(heading.takeFirst(), QStringLiteral("SLOT"));
    QStringList keys = heading + QStringList{ "slot" };
    // QJsonObject::keys() returns its keys in sorted order, so the heading has to be sorted before
    // the two can be compared.
    keys.sort();
    QCOMPARE(keys, before.keys());
    // These two columns have no set option of the same name. The loop below leaves them off the
    // end, which is only right while they come last.
    QCOMPARE(heading.mid(heading.size() - 2), QStringList({ "alerts", "pending" }));

    for (const QString &field : heading.mid(0, heading.size() - 2)) {
        // The value contains the field's name, as in "v-hostname", so an option that wrote to
        // another field would be noticed. For status and printerType it is not a text that the
        // tests know as offered, but the command still has to succeed.
        const QString value = QStringLiteral("v-") + field;
        const Run set = runCtl({ "set", "0", "--" + field, value });
        QVERIFY2(set.status == 0, set.err.constData());
        // The expected object is the one from before with two changes, the field itself and
        // pending, which any set turns on.
        QJsonObject expected = before;
        expected.insert(field, value);
        expected.insert(QStringLiteral("pending"), true);
        QCOMPARE(QJsonDocument::fromJson(runCtl({ "show", "0", "--json" }).out).object(), expected);
        // init() does not run between rounds, so the fixture is put back here; otherwise the next
        // field would be compared with a record that still has this change.
        writeSegment(*fixture);
    }
}

void tst_Ctl::readableOutput()
{
    const Run status = runCtl({ "status" });
    QCOMPARE(status.status, 0);
    // The whole output is compared, since scripts may read these lines; pending counts slot 999
    // alone.
    QCOMPARE(status.out, QByteArray("simulator: found\nprinters: 3\npending: 1\ndelays: 2 7\n"));

    const Run list = runCtl({ "list" });
    QCOMPARE(list.status, 0);
    const QList<QByteArray> lines = list.out.split('\n');
    QCOMPARE(lines.size(), 5);   // heading, three printers, nothing after the last line feed
    // simplified() removes the padding, so the names and their order are checked but not the
    // column widths.
    QCOMPARE(lines[0].simplified(), QByteArray("SLOT hostname ip modelname firmwareVersion "
                                               "status partNumber printerType alerts pending"));
    QVERIFY(lines[1].startsWith("0 ") && lines[1].contains("plotter-a1"));
    QVERIFY(lines[2].startsWith("2 ") && lines[2].contains("With alerts"));
    // The pending column is last and carries no trailing blanks, so the line ends with its "yes".
    QVERIFY(lines[3].startsWith("999 ") && lines[3].endsWith("yes"));

    // Numbered alert slots show where an empty one lies.
    const Run show = runCtl({ "show", "2" });
    QCOMPARE(show.status, 0);
    QVERIFY2(show.out.contains("hostname: sheetfeed-c3\n"), show.out.constData());
    // Alert 1 is an empty place and has no line of its own; the number of the next line shows the
    // gap. The JSON output leaves such places out without a trace.
    QVERIFY(show.out.contains("alert 0: Tray 2 empty\nalert 2: Toner black low\n"));
    QVERIFY(show.out.endsWith("pending: no\n"));
}

void tst_Ctl::escapedTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("a line feed that would forge a row")
        << "a\n1  forged  10.0.0.9" << "a\\n1  forged  10.0.0.9";
    QTest::newRow("tab") << "a\tb" << "a\\tb";
    QTest::newRow("carriage return") << "a\rb" << "a\\rb";
    // The text is a backslash followed by the letter n. Doubling the backslash keeps it apart from
    // a real line feed, which is shown with a single one.
    QTest::newRow("a backslash stays readable as itself") << "a\\nb" << "a\\\\nb";
    QTest::newRow("terminal escape") << "\x1b[2Jx" << "\\x1B[2Jx";
    QTest::newRow("delete") << "a\x7f" << "a\\x7F";
    // The literal is split because a hexadecimal escape takes in all the hex digits that follow,
    // and the b would be read as one of them.
    QTest::newRow("next line U+0085") << QString::fromUtf8("a\xc2\x85" "b") << "a\\x85b";
    QTest::newRow("line separator U+2028") << QString::fromUtf8("a\xe2\x80\xa8" "b")
                                           << "a\\u2028b";
}

// The readable table and show print every text on its own line and column.
void tst_Ctl::escapedTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    auto table = std::make_unique<PrinterTable>(*fixture);
    copyText(table->records[0].hostname, text);
    // Place 1 is in use in the fixture, so the text replaces "Maintenance due" and must appear
    // under the number 1.
    copyText(table->records[0].alerts[1], text);
    writeSegment(*table);

    const Run list = runCtl({ "list" });
    QCOMPARE(list.status, 0);
    const QList<QByteArray> lines = list.out.split('\n');
    // The heading, three printers and the empty piece after the last line feed. A line feed
    // printed raw from the hostname would make it six.
    QCOMPARE(lines.size(), 5);
    // The slot number and its padding take six columns, so the hostname must start right there;
    // the blank after it shows that nothing else was added to the text.
    QVERIFY2(lines[1].startsWith("0     " + shown.toUtf8() + ' '), lines[1].constData());

    const Run show = runCtl({ "show", "0" });
    QCOMPARE(show.status, 0);
    // The leading line feed in the pattern makes sure that the field starts a line of its own.
    QVERIFY2(show.out.contains("\nhostname: " + shown.toUtf8() + "\n"), show.out.constData());
    QVERIFY2(show.out.contains("\nalert 1: " + shown.toUtf8() + "\n"), show.out.constData());
}

// Cases that need a shell, for a redirection or for bytes that are not valid UTF-8. The message
// column holds the start of the one error line, after the program's name.
void tst_Ctl::invocationFailures_data()
{
    QTest::addColumn<QString>("script");   // "$ctl" is fauxprint-ctl
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QString unwritten = QStringLiteral("cannot write to standard output");
    // On Linux, writing to /dev/full fails as on a disk without space. Output is often buffered,
    // so the failure may appear only on flushing; a program that did not check for it would end
    // with status 0 and lose its output.
    for (const char *command : { "list", "list --json", "show 0", "show 0 --json", "status",
                                 "status --json", "export", "export -", "--version", "--help",
                                 "set --help" }) {
        QTest::addRow("%s to a full device", command)
            << QStringLiteral("\"$ctl\" %1 >/dev/full").arg(QLatin1String(command)) << 1
            << unwritten;
    }
    // The doubled backslash leaves \377 for the shell's printf, which turns it into the byte FF.
    // Arguments are counted from 1 after the program's name: set, 0, --hostname and then the text,
    // which makes it the fourth.
    QTest::newRow("a text that is not UTF-8")
        << "\"$ctl\" set 0 --hostname \"$(printf 'a\\377b')\"" << 2
        << "argument 4 is not valid UTF-8";
    // The byte E9 is a letter in Latin-1 but is not a complete character in UTF-8, so the name is
    // refused before any file is looked for.
    QTest::newRow("a file name that is not UTF-8")
        << "\"$ctl\" import \"$(printf '\\351t\\351.xml')\"" << 2
        << "argument 2 is not valid UTF-8";
    // The bytes C0 81 would encode U+0001 in two bytes where one is enough, which UTF-8 forbids.
    // Even the command name is checked, as argument 1.
    QTest::newRow("an overlong encoding")
        << "\"$ctl\" \"$(printf 'st\\300\\201tus')\"" << 2 << "argument 1 is not valid UTF-8";
    // ED A0 80 would be U+D800, half of a surrogate pair, which has no valid form in UTF-8.
    QTest::newRow("an encoded surrogate")
        << "\"$ctl\" set 0 --status \"$(printf '\\355\\240\\200')\"" << 2
        << "argument 4 is not valid UTF-8";
}

// What a script meets at the edges of the command line and of its output:
// one error line, the status, and the table as it was.
void tst_Ctl::invocationFailures()
{
    QFETCH(QString, script);
    QFETCH(int, status);
    QFETCH(QString, message);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The scripts take the program's path from this variable, in quotes, so a path with blanks in
    // it works too.
    environment.insert(QStringLiteral("ctl"), QStringLiteral(FAUXPRINT_CTL));
    // Goes through the shell because a QString argument cannot carry arbitrary bytes to the
    // program.
    const Run run = runProgram(QStringLiteral("/bin/sh"), { "-c", script }, environment);
    QCOMPARE(run.status, status);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.startsWith("fauxprint-ctl: " + message.toUtf8()), run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
    const QString diff = difference(*readSegment(), *fixture);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// Here fill starts from a table without printers, not from the fixture. The blankAlerts column
// names the alerts, by their slot in the source table, that export must warn about.
void tst_Ctl::roundTrip_data()
{
    QTest::addColumn<TableChange>("fill");
    QTest::addColumn<QStringList>("blankAlerts");

    // The lambdas below capture it by value, since they run later, in roundTrip(), when this local
    // variable is gone. The copied pointers stay good because they point to literals.
    const Texts plain{ "p", "10.0.0.1", "M", "1.0", "Awake", "P-1", "Virtual" };
    QTest::newRow("printers and alerts with gaps between them")
        << TableChange([](PrinterTable &t) { fillFixture(t); }) << QStringList();
    QTest::newRow("no printers") << TableChange([](PrinterTable &) {}) << QStringList();
    QTest::newRow("a printer with empty texts") << TableChange([](PrinterTable &t) {
        setPrinter(t.records[5], { "", "", "", "", "", "", "" }, {}, false);
    }) << QStringList();
    // Texts that look like markup or references must come back as typed: "&amp;" stays five
    // characters and does not turn into a single ampersand.
    QTest::newRow("markup characters") << TableChange([](PrinterTable &t) {
        setPrinter(t.records[0], { "a&b<c>\"d'", "&amp;", "<Printer/>", "]]>", "\"", "'", "&#10;" },
                   { "<Alert>&lt;</Alert>", "a > b & c" }, false);
    }) << QStringList();
    // An XML reader turns a raw tab or line break in an attribute into a blank, and a raw carriage
    // return into a line feed. These texts survive only if the export writes such characters as
    // references.
    QTest::newRow("line breaks, tabs and carriage returns") << TableChange([](PrinterTable &t) {
        setPrinter(t.records[0], { "a\tb", "\n", "line1\nline2", "cr\rlf\r\n", "\t", " ", "x\r" },
                   { "x\ny\r\nz\t", "\rcr", "tab\there" }, false);
    }) << QStringList();
    QTest::newRow("alerts of white space only load back as empty slots, with a warning")
        << TableChange([plain](PrinterTable &t) {
        setPrinter(t.records[0], plain, { "a" }, false);
        // Places 0 and 2 come back empty while "b" stays at place 1. The warnings speak of slot 4,
        // where the printer is at export, although the import packs it into slot 1.
        setPrinter(t.records[4], plain, { " ", "b", "\r\n\t" }, false);
    }) << QStringList{ "slot 4 alert 0", "slot 4 alert 2" };
    QTest::newRow("spaces around texts") << TableChange([](PrinterTable &t) {
        // Only alerts made up entirely of white space are lost. Blanks around other text survive,
        // and so does the address here, which is nothing but blanks.
        setPrinter(t.records[0], { " pad ", "  ", "m ", " f", "a  b", "", "" },
                   { "  lead and trail  ", " x" }, false);
    }) << QStringList();
    QTest::newRow("non-ASCII") << TableChange([](PrinterTable &t) {
        // The capital letter before "berhitzt" sits in a literal of its own, as the b would
        // otherwise be read as part of the hexadecimal escape.
        setPrinter(t.records[0], { "imprimante-\xc3\xa9", "", "\xe6\x89\x93\xe5\x8d\xb0\xe6\x9c\xba",
                                   "", "\xc3\x9c" "berhitzt", "", "" },
                   { "Bac 2 vide \xe2\x80\x93 \xf0\x9f\x96\xa8" }, false);
    }) << QStringList();
    QTest::newRow("texts filling their fields and all fifteen alerts")
        << TableChange([](PrinterTable &t) {
        PrinterRecord &r = t.records[3];
        // Filled by hand to one byte below each field's width, leaving only the terminator, so any
        // text cut or lengthened on the way through the file shows.
        r.inUse = 1;
        std::memset(r.hostname, 'h', HostnameWidth - 1);
        std::memset(r.ip, '1', IpWidth - 1);
        std::memset(r.modelname, 'm', ModelnameWidth - 1);
        std::memset(r.firmwareVersion, 'f', FirmwareVersionWidth - 1);
        std::memset(r.status, 's', StatusWidth - 1);
        std::memset(r.partNumber, 'p', PartNumberWidth - 1);
        std::memset(r.printerType, 't', PrinterTypeWidth - 1);
        for (auto &alert : r.alerts)
            std::memset(alert, 'a', AlertWidth - 1);
    }) << QStringList();
    // The alert can return to place 14 only if the file also records the 14 empty places before
    // it.
    QTest::newRow("an alert in the last slot only") << TableChange([plain](PrinterTable &t) {
        setPrinter(t.records[1], plain, {}, false);
        copyText(t.records[1].alerts[AlertSlots - 1], QStringLiteral("last"));
    }) << QStringList();
    QTest::newRow("every slot in use") << TableChange([plain](PrinterTable &t) {
        for (int slot = 0; slot < PrinterSlots; ++slot) {
            // Every second printer is marked new at export, yet all must be new after the import.
            // The slot number in the alert and in the hostname shows any change of order.
            setPrinter(t.records[slot], plain, { QString::number(slot) }, slot % 2);
            copyText(t.records[slot].hostname, QStringLiteral("printer-%1").arg(slot));
        }
    }) << QStringList();
}

// Export, then import over other printers: the records come back packed in
// slot order, all marked new, and the delays of the live table stay.
void tst_Ctl::roundTrip()
{
    QFETCH(TableChange, fill);
    QFETCH(QStringList, blankAlerts);

    auto source = std::make_unique<PrinterTable>();
    // Delays of 1 and 5 differ from the fixture's 2 and 7, so a file that carried the delays along
    // would be noticed after the import.
    source->minSeconds = 1;
    source->maxSeconds = 5;
    fill(*source);
    writeSegment(*source);

    const QString path = files.filePath(QStringLiteral("exported.xml"));
    // Removes the file of the previous row, so what is read below was written by this export.
    QFile::remove(path);
    const Run exported = runCtl({ "export", path });
    QVERIFY2(exported.status == 0, exported.err.constData());
    QByteArray warnings;
    for (const QString &alert : blankAlerts)
        warnings += "fauxprint-ctl: warning: " + alert.toUtf8()
                    + " holds only white space and loads back as an empty slot\n";
    // Compares the complete text, so an export without blank alerts must print nothing here.
    QCOMPARE(exported.err, warnings);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY(written.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    const Run toStdout = runCtl({ "export" });
    QCOMPARE(toStdout.status, 0);
    // Without a file name the same bytes go to standard output, so both ways can be used alike.
    QCOMPARE(toStdout.out, written);

    // Puts other printers into the table before the import, which has to replace them, the one in
    // slot 999 included.
    writeSegment(*fixture);
    const Run imported = runCtl({ "import", path });
    QVERIFY2(imported.status == 0, imported.err.constData());
    // The loss of blank alerts was announced at export; loading the file gives no second warning.
    QCOMPARE(imported.err, QByteArray());

    auto expected = std::make_unique<PrinterTable>();
    expected->minSeconds = fixture->minSeconds;
    expected->maxSeconds = fixture->maxSeconds;
    // The next free slot of the packed table. With the fixture as source, the printers of slots 0,
    // 2 and 999 end in 0, 1 and 2, and the leftovers of slot 7 are skipped.
    int next = 0;
    for (const PrinterRecord &record : source->records) {
        if (!record.inUse)
            continue;
        // Copies the whole record, so after the change of isNew all its bytes have to survive the
        // file, not just its visible text.
        expected->records[next] = record;
        expected->records[next].isNew = 1;
        for (auto &alert : expected->records[next].alerts) {
            // Holds for empty places and for alerts such as "\r\n\t". The place is zeroed but not
            // closed up, so later alerts keep their numbers.
            if (readText(alert).trimmed().isEmpty())
                std::memset(alert, 0, AlertWidth);
        }
        ++next;
    }
    const QString diff = difference(*readSegment(), *expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff + "\n" + QString::fromUtf8(written.left(2000))));
}

// Characters that XML 1.0 cannot hold, not even as references. The where column says how the error
// names the place: by slot, then by field or alert.
void tst_Ctl::exportRefusesUnwritableText_data()
{
    QTest::addColumn<TableChange>("fill");
    QTest::addColumn<QString>("where");

    QTest::newRow("control character in a hostname") << TableChange([](PrinterTable &t) {
        copyText(t.records[2].hostname, QStringLiteral("bell\x07"));
    }) << "slot 2 hostname";
    QTest::newRow("escape in an alert") << TableChange([](PrinterTable &t) {
        // The four places before it are empty, so the expected "alert 4" shows that the message
        // gives the place in the record, not a count of the alerts present.
        copyText(t.records[999].alerts[4], QStringLiteral("\x1b[31mred"));
    }) << "slot 999 alert 4";
    QTest::newRow("U+FFFF in a status") << TableChange([](PrinterTable &t) {
        copyText(t.records[0].status, QString(QChar(0xFFFF)));
    }) << "slot 0 status";
}

void tst_Ctl::exportRefusesUnwritableText()
{
    QFETCH(TableChange, fill);
    QFETCH(QString, where);

    auto table = std::make_unique<PrinterTable>(*fixture);
    fill(*table);
    writeSegment(*table);

    const QString path = files.filePath(QStringLiteral("refused.xml"));
    // Both destinations are tried, because each could leave half a document behind in its own way.
    for (const QStringList &arguments : { QStringList{ "export" }, QStringList{ "export", path } }) {
        const Run run = runCtl(arguments);
        QCOMPARE(run.status, 1);
        // Nothing may reach standard output before the refusal, or a pipe would receive the start
        // of a document.
        QCOMPARE(run.out, QByteArray());
        QVERIFY2(run.err.contains(where.toUtf8() + " holds a character"), run.err.constData());
    }
    // The refused export must not leave a file under the name it was given, not even an empty one.
    QVERIFY(!QFile::exists(path));
}

// Loads the example definition file, so a change of the printers in that file has to be followed
// here.
void tst_Ctl::importExample()
{
    const Run run = runCtl({ "import", QStringLiteral(EXAMPLE_PRINTERS) });
    QVERIFY2(run.status == 0, run.err.constData());
    // No warning means that the texts of the example fit their fields and its alerts fit their
    // lists.
    QCOMPARE(run.err, QByteArray());

    const auto table = readSegment();
    // The delays are still those of the fixture, as an import replaces only the printers.
    QCOMPARE(table->minSeconds, 2);
    QCOMPARE(table->maxSeconds, 7);
    QCOMPARE(readText(table->records[0].hostname), QStringLiteral("plotter-a1"));
    QCOMPARE(readText(table->records[2].alerts[2]), QStringLiteral("Toner black low"));
    QCOMPARE(readText(table->records[4].status), QStringLiteral("Unreachable"));
    QCOMPARE(readText(table->records[5].printerType), QStringLiteral("Virtual"));
    // The six printers fill slots 0 to 5 without gaps, each marked new so that it will be
    // announced.
    for (int slot = 0; slot < 6; ++slot)
        QVERIFY(table->records[slot].inUse && table->records[slot].isNew);
    // The fixture's printer in slot 999 must be gone as well; a failure names the slot that is
    // still in use.
    for (int slot = 6; slot < PrinterSlots; ++slot)
        QVERIFY2(!table->records[slot].inUse, qPrintable(QString::number(slot)));

    const Run status = runCtl({ "status" });
    QCOMPARE(status.out, QByteArray("simulator: found\nprinters: 6\npending: 6\ndelays: 2 7\n"));
}

// Supplies a main() with a QCoreApplication only, so the test needs no display.
QTEST_GUILESS_MAIN(tst_Ctl)
#include "tst_ctl.moc"
