/*
 * Tests how an XML definition file becomes the records of the fixed-size printer table, and which
 * files are refused. Most tests hand a document held in memory to loadDefinitions through
 * loadBytes, check the status, and pass a loaded result on to fillRecords. The records are then
 * compared as one-line texts made by describe, while zeroAfterTexts and allZero look at the raw
 * bytes that such a text does not show. The large inputs come from printers, whose numbered names
 * and alerts tell which entries were kept. The tests share no state, so they may run alone or in
 * another order.
 */
#include "definitions.h"
#include "fieldtext.h"

#include <QtCore/QBuffer>
#include <QtTest/QtTest>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// One in-use record as "hostname|ip|modelname|firmwareVersion|status|
// partNumber|printerType|alert0;alert1;...", trailing empty alert slots left off.
QString describe(const PrinterRecord &record)
{
    QStringList alerts;
    for (const auto &slot : record.alerts)
        alerts << readText(slot);
    // Only the tail is dropped, so an empty slot before a used one still shows: "first", two empty
    // slots and "fourth" give "first;;;fourth". With no alert text at all the list ends up empty
    // and the line ends in its seventh bar.
    while (!alerts.isEmpty() && alerts.last().isEmpty())
        alerts.removeLast();
    return QStringList{readText(record.hostname), readText(record.ip), readText(record.modelname),
                       readText(record.firmwareVersion), readText(record.status),
                       readText(record.partNumber), readText(record.printerType),
                       alerts.join(';')}
        .join('|');
}

// Whether every text of the record ends in zeros to the end of its field,
// as readers that take the field whole (the panel, a snapshot compared
// byte for byte) expect.
bool zeroAfterTexts(const PrinterRecord &record)
{
    // The scan starts at the first NUL and runs to the field's end. qstrnlen stops at width, so a
    // field without a NUL is not read past its end; it has no tail to look at.
    const auto zeroAfter = [](const char *field, std::size_t width) {
        for (std::size_t i = qstrnlen(field, uint(width)); i < width; ++i) {
            if (field[i] != 0)
                return false;
        }
        return true;
    };
    bool zero = zeroAfter(record.hostname, sizeof record.hostname)
                && zeroAfter(record.ip, sizeof record.ip)
                && zeroAfter(record.modelname, sizeof record.modelname)
                && zeroAfter(record.firmwareVersion, sizeof record.firmwareVersion)
                && zeroAfter(record.status, sizeof record.status)
                && zeroAfter(record.partNumber, sizeof record.partNumber)
                && zeroAfter(record.printerType, sizeof record.printerType);
    for (const auto &alert : record.alerts)
        zero = zero && zeroAfter(alert, sizeof alert);
    return zero;
}

DefinitionFile loadBytes(const QByteArray &content)
{
    QBuffer buffer;
    // The content has to be set before open, since QBuffer ignores setData while it is open.
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    return loadDefinitions(buffer);
}

// n printers named p0, p1, ..., each with the given number of alerts a0, a1, ...
QByteArray printers(int n, int alerts)
{
    QByteArray alertList = "<Alerts>";
    for (int a = 0; a < alerts; ++a)
        alertList += "<Alert>a" + QByteArray::number(a) + "</Alert>";
    alertList += "</Alerts>";
    // The rows below edit this text with replace, which changes each match. They rely on "<r>" and
    // "</r>" occurring once and on a printer's number being followed directly by the closing quote
    // and bracket.
    QByteArray xml = "<r>\n";
    for (int i = 0; i < n; ++i)
        xml += "  <Printer hostname=\"p" + QByteArray::number(i) + "\">" + alertList + "</Printer>\n";
    return xml + "</r>\n";
}

// Looks at raw bytes, so padding and number fields count too. A size of 0 gives true.
bool allZero(const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the rows for the
// slot of the same name without that ending, which then runs once a row; the last two have no rows
// and run once.
class tst_Definitions : public QObject
{
    Q_OBJECT
private slots:
    void load_data();
    void load();
    void refuse_data();
    void refuse();
    void largeFiles_data();
    void largeFiles();
    void tooLarge();
    void alertsBeyondTheSlots();
};

void tst_Definitions::load_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("records");

    // The attributes stand in another order here than in the expected line, which follows
    // describe: firmware version, status, part number, printer type.
    QTest::newRow("printer with information and alerts")
        << QByteArray("<Printers><Printer hostname=\"h\" ip=\"1.2.3.4\" modelname=\"M\">"
                      "<Information status=\"Awake\" firmwareVersion=\"1.0\" "
                      "printerType=\"Printer LP1\" partNumber=\"P-1\"/>"
                      "<Alerts><Alert>Ink low</Alert><Alert>Door open</Alert></Alerts>"
                      "</Printer></Printers>")
        << QStringList{"h|1.2.3.4|M|1.0|Awake|P-1|Printer LP1|Ink low;Door open"};
    QTest::newRow("printers in grouping elements, document order")
        << QByteArray("<r><g><Printer hostname=\"a\"/></g><Printer hostname=\"b\"/>"
                      "<g><g><Printer hostname=\"c\"/></g></g></r>")
        << QStringList{"a|||||||", "b|||||||", "c|||||||"};
    QTest::newRow("printer without attributes is in use, texts empty")
        << QByteArray("<r><Printer/></r>") << QStringList{"|||||||"};
    // First means first in document order at any depth below the printer, so the one inside x
    // wins. The two are not merged: partNumber "P" is dropped along with the second element.
    QTest::newRow("only the first Information counts")
        << QByteArray("<r><Printer><x><Information status=\"One\"/></x>"
                      "<Information status=\"Two\" partNumber=\"P\"/></Printer></r>")
        << QStringList{"||||One|||"};
    QTest::newRow("only the first Alerts counts")
        << QByteArray("<r><Printer><Alerts><Alert>a</Alert></Alerts>"
                      "<Alerts><Alert>b</Alert></Alerts></Printer></r>")
        << QStringList{"|||||||a"};
    QTest::newRow("empty and blank alerts keep their slot")
        << QByteArray("<r><Printer><Alerts><Alert>first</Alert><Alert/><Alert>  \n </Alert>"
                      "<Alert>fourth</Alert></Alerts></Printer></r>")
        << QStringList{"|||||||first;;;fourth"};
    // A no-break space, an ideographic space and an em space are kept, together with the plain
    // spaces or tab around them. Only the fifth alert is blank; it leaves slot 5 empty, hence ";;"
    // before "last".
    QTest::newRow("Unicode spaces are text, only XML white space is blank")
        << QByteArray("<r><Printer><Alerts><Alert>\xc2\xa0</Alert><Alert>\xe3\x80\x80</Alert>"
                      "<Alert> &#160; </Alert><Alert>\xe2\x80\x83\t</Alert><Alert> \r\n\t</Alert>"
                      "<Alert>last</Alert></Alerts></Printer></r>")
        << QStringList{QString::fromUtf8("|||||||\xc2\xa0;\xe3\x80\x80; \xc2\xa0 ;\xe2\x80\x83\t;;last")};
    QTest::newRow("alert text joins nested text, spaces kept")
        << QByteArray("<r><Printer><Alerts><g><Alert> Tray <b>2</b> empty</Alert></g>"
                      "</Alerts></Printer></r>")
        << QStringList{"||||||| Tray 2 empty"};
    QTest::newRow("root named Printer is not a record")
        << QByteArray("<Printer hostname=\"root\"><Printer hostname=\"child\"/></Printer>")
        << QStringList{"child|||||||"};
    // The search for Information and Alerts goes through all descendants, nested printers
    // included. Both records therefore show status S and alert x, and the parent takes the earlier
    // slot.
    QTest::newRow("nested printer follows its parent, which sees its Information")
        << QByteArray("<r><Printer hostname=\"parent\"><Printer hostname=\"nested\">"
                      "<Information status=\"S\"/><Alerts><Alert>x</Alert></Alerts>"
                      "</Printer></Printer></r>")
        << QStringList{"parent||||S|||x", "nested||||S|||x"};
    // Names are compared with their prefix: x:Printer makes no record, and x:hostname does not
    // fill the host name. What remains is one record in use with empty texts.
    QTest::newRow("namespace prefixes are not interpreted")
        << QByteArray("<r xmlns:x=\"urn:x\"><x:Printer hostname=\"a\"/>"
                      "<Printer x:hostname=\"b\"/></r>")
        << QStringList{"|||||||"};
    QTest::newRow("entities resolved, spaces not trimmed")
        << QByteArray("<r><Printer hostname=\" a&amp;b&#x20;\"/></r>") << QStringList{" a&b |||||||"};
    QTest::newRow("declared entity expands")
        << QByteArray("<!DOCTYPE r [<!ENTITY site \"Building 4\">]>"
                      "<r><Printer><Alerts><Alert>Jam, &site;</Alert></Alerts></Printer></r>")
        << QStringList{"|||||||Jam, Building 4"};
    // The file is still accepted, but the entity adds no text. The one alert is then empty, and
    // describe leaves it off.
    QTest::newRow("external entity stays empty")
        << QByteArray("<!DOCTYPE r [<!ENTITY e SYSTEM \"/etc/hostname\">]>"
                      "<r><Printer><Alerts><Alert>&e;</Alert></Alerts></Printer></r>")
        << QStringList{"|||||||"};
    // The parser keeps a reference to an entity that a parameter entity
    // declared as text, NUL bytes and all; the field ends at the first NUL.
    QTest::newRow("text with a NUL ends there")
        << QByteArray::fromBase64(
               "PD94bWwgdmVyc2lvbj0iMS4wIiBlbmNvZGluZz0idXRmLTgiPz4KPCFET0NUWVBFIFAgWzwhRU5USVRZICUg"
               "cCAiPCFFTlRJVFkgcSAneCc+Ij4gJXA7XT48UD48UHJpbnRlciBob3N0bmFtZT0iJnEAAAAAAAAAAAAAAAAA"
               "AAAAAAAAAAAAADsiIGlwPSIxMC4wLjAuMSIgbW9kZWxuYW1lPSJtIj48L1ByaW50ZXI+PC9QPg==")
        << QStringList{"&q|10.0.0.1|m|||||"};
    // 40 letters come back as 29 and 150 as 99; the surplus is dropped without being counted, as
    // load expects both skip counts to be 0.
    QTest::newRow("long texts are cut to their field")
        << QByteArray("<r><Printer hostname=\"" + QByteArray(40, 'h') + "\"><Alerts><Alert>"
                      + QByteArray(150, 'a') + "</Alert></Alerts></Printer></r>")
        << QStringList{QString(29, 'h') + "|||||||" + QString(99, 'a')};
    // The c is written as \x63 because a hex escape takes in all hex digits that follow it:
    // "\xbcc" would be read as a single escape, too large for a char.
    QTest::newRow("non-ASCII host name stored as UTF-8")
        << QByteArray("<r><Printer hostname=\"drucker-k\xc3\xbc\x63he\"/></r>")
        << QStringList{QString::fromUtf8("drucker-k\xc3\xbc\x63he|||||||")};
    // The single byte 0xfc is ü in ISO-8859-1 and would be invalid as UTF-8. The record holds its
    // two-byte UTF-8 form.
    QTest::newRow("encoding follows the declaration")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                      "<r><Printer hostname=\"k\xfc\x63he\"/></r>")
        << QStringList{QString::fromUtf8("k\xc3\xbc\x63he|||||||")};
    // With no expected record the loop in load does not run, and allZero covers all slots of the
    // table.
    QTest::newRow("well-formed file without printers") << QByteArray("<r><x/></r>") << QStringList();
    // 200 levels must load while the 100,000 of "deep nesting" must be refused, so the bound has
    // to stay between the two.
    QTest::newRow("nesting well inside the bound")
        << QByteArray(QByteArray("<a>").repeated(200) + "<Printer hostname=\"deep\"/>"
                      + QByteArray("</a>").repeated(200))
        << QStringList{"deep|||||||"};
}

void tst_Definitions::load()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, records);

    const DefinitionFile file = loadBytes(xml);
    QCOMPARE(int(file.status), int(DefinitionStatus::Loaded));
    std::unique_ptr<PrinterTable> table(new PrinterTable);
    // Filling the table with 0x55 makes anything fillRecords leaves unwritten visible: old bytes
    // after a text fail zeroAfterTexts, and an untouched spare record fails allZero.
    std::memset(table.get(), 0x55, sizeof *table);
    const FillResult fill = fillRecords(*table, file);
    QCOMPARE(fill.skippedPrinters, 0);
    QCOMPARE(fill.skippedAlerts, 0);

    QStringList found;
    // The loop runs over the expected records, so a missing one fails at inUse. A record too many
    // is caught by allZero below, which starts at the first slot after the expected ones.
    for (int i = 0; i < records.size(); ++i) {
        QCOMPARE(int(table->records[i].inUse), 1);
        QCOMPARE(int(table->records[i].isNew), 1);
        QVERIFY(zeroAfterTexts(table->records[i]));
        found << describe(table->records[i]);
    }
    QCOMPARE(found, records);
    QVERIFY(allZero(&table->records[records.size()],
                    sizeof(PrinterRecord) * std::size_t(PrinterSlots - records.size())));
    QCOMPARE(table->minSeconds, 0x55555555);   // the header is the caller's
}

void tst_Definitions::refuse_data()
{
    QTest::addColumn<QByteArray>("xml");

    const QByteArray e4000 = QByteArray(4000, 'x');
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not XML") << QByteArray("hostname=plotter-a1\n");
    QTest::newRow("unclosed element") << QByteArray("<r><Printer hostname=\"a\"></r>");
    QTest::newRow("two root elements") << QByteArray("<r/><r/>");
    // The bytes 0xff and 0xfe never occur in UTF-8, which the declaration promises.
    QTest::newRow("bytes not valid UTF-8")
        << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><r><Printer hostname=\"a\xff\xfe\"/></r>");
    // Each level is ten times the one before: a0 has 10 characters, a1 100, a2 1,000, a3 10,000
    // and a4 100,000, all from a few hundred bytes of file.
    QTest::newRow("nested entity expansion")
        << QByteArray("<!DOCTYPE r [<!ENTITY a0 \"xxxxxxxxxx\">"
                      "<!ENTITY a1 \"&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;\">"
                      "<!ENTITY a2 \"&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;\">"
                      "<!ENTITY a3 \"&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;\">"
                      "<!ENTITY a4 \"&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;\">]>"
                      "<r><Printer hostname=\"&a4;\"/></r>");
    // No nesting here: 20,000 references to 4,000 characters make 80,000,000 characters of text
    // from a file of about 64 KB.
    QTest::newRow("one large entity used many times in text")
        << QByteArray("<!DOCTYPE r [<!ENTITY e \"" + e4000 + "\">]><r><Printer><Alerts><Alert>"
                      + QByteArray("&e;").repeated(20000) + "</Alert></Alerts></Printer></r>");
    QTest::newRow("one large entity used many times in attributes")
        << QByteArray("<!DOCTYPE r [<!ENTITY e \"" + e4000 + "\">]><r>"
                      + QByteArray("<Printer hostname=\"&e;\"/>").repeated(2000) + "</r>");
    // No entity is involved: the DTD gives each of the 2,000 empty elements a 4,000-character host
    // name, 8,000,000 characters in all.
    QTest::newRow("large default attribute on many elements")
        << QByteArray("<!DOCTYPE r [<!ATTLIST Printer hostname CDATA \"" + e4000 + "\">]><r>"
                      + QByteArray("<Printer/>").repeated(2000) + "</r>");
    QTest::newRow("deep nesting")
        << QByteArray(QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000));
    // The names run from p0 to p1000, so the unclosed x goes into the 1001st printer, which has no
    // slot. The file must still be refused, so the loader cannot stop reading once the table is
    // full.
    QTest::newRow("surplus printer not well-formed")
        << printers(PrinterSlots + 1, 1).replace("p1000\">", "p1000\"><x>");
}

void tst_Definitions::refuse()
{
    QFETCH(QByteArray, xml);
    const DefinitionFile file = loadBytes(xml);
    QCOMPARE(int(file.status), int(DefinitionStatus::Malformed));
    // A refused file hands over no printers, not even those read before the error, such as "a" in
    // "unclosed element".
    QVERIFY(file.printers.isEmpty());
}

// Well-formed files are never refused for their size: what does not fit
// into the table is skipped and counted.
void tst_Definitions::largeFiles_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("skippedPrinters");
    QTest::addColumn<int>("skippedAlerts");

    QTest::newRow("1001 printers") << printers(PrinterSlots + 1, 1) << 1 << 0;
    QTest::newRow("15,001 printers") << printers(15001, 1) << 14001 << 0;
    // Each printer has 15 alert slots, so 40 alerts leave 25 over, 25,000 for the 1,000 printers.
    QTest::newRow("40 alerts a printer") << printers(PrinterSlots, 40) << 0 << PrinterSlots * 25;
    // The 500 printers without a slot carry 20,000 alerts; these are not added to the 25,000
    // skipped in the kept ones.
    QTest::newRow("1500 printers of 40 alerts: only kept printers count")
        << printers(1500, 40) << 500 << PrinterSlots * 25;
    QTest::newRow("200,000 other elements")
        << QByteArray(printers(PrinterSlots, 1)).replace("</r>", QByteArray("<a/>").repeated(200000) + "</r>")
        << 0 << 0;
    // 5 << 20 is 5,242,880 bytes, so MaxDefinitionFileBytes has to stay above that plus the
    // printers.
    QTest::newRow("a 5 MiB comment")
        << QByteArray(printers(PrinterSlots, 1)).replace("<r>", "<r><!--" + QByteArray(5 << 20, ' ') + "-->")
        << 0 << 0;
}

void tst_Definitions::largeFiles()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, skippedPrinters);
    QFETCH(int, skippedAlerts);

    const DefinitionFile file = loadBytes(xml);
    QCOMPARE(int(file.status), int(DefinitionStatus::Loaded));
    // The list stops at the table's size even for 15,001 printers. The surplus travels in the
    // DefinitionFile as well, since fillRecords reports it from that alone.
    QCOMPARE(file.printers.size(), PrinterSlots);
    std::unique_ptr<PrinterTable> table(new PrinterTable());
    const FillResult fill = fillRecords(*table, file);
    QCOMPARE(fill.skippedPrinters, skippedPrinters);
    QCOMPARE(fill.skippedAlerts, skippedAlerts);
    const PrinterRecord &last = table->records[PrinterSlots - 1];
    QCOMPARE(readText(last.hostname), QStringLiteral("p999"));
    // The last slot in use holds a14 when alerts were skipped, which shows that the first ones are
    // kept, and a0 otherwise. A new row therefore needs at least 1,000 printers, with either one
    // alert each or more than AlertSlots.
    const int alerts = skippedAlerts ? AlertSlots : 1;
    QCOMPARE(readText(last.alerts[alerts - 1]), QStringLiteral("a%1").arg(alerts - 1));
}

void tst_Definitions::tooLarge()
{
    QByteArray xml = printers(1, 1);
    // Pads to exactly one byte over the limit. White space after the root element is allowed in
    // XML, so size is the only ground for refusal.
    xml.append(QByteArray(int(MaxDefinitionFileBytes) + 1 - xml.size(), ' '));
    QCOMPARE(int(loadBytes(xml).status), int(DefinitionStatus::TooLarge));
}

void tst_Definitions::alertsBeyondTheSlots()
{
    PrinterDefinition definition;
    // Calls writeRecord directly, without a file: 20 alerts for 15 slots. It returns the 5 that
    // did not fit, and the last slot holds "14", the alert of its own index.
    for (int a = 0; a < AlertSlots + 5; ++a)
        definition.alerts << QString::number(a);
    PrinterRecord record;
    QCOMPARE(writeRecord(record, definition), 5);
    QCOMPARE(readText(record.alerts[AlertSlots - 1]), QString::number(AlertSlots - 1));
}

// This main creates no QCoreApplication, so tests added here cannot rely on one or on its event
// loop. The moc output is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(tst_Definitions)
#include "tst_definitions.moc"
