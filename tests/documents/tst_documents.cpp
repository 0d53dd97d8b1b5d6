// The answer documents, the log file rule and the printer lookup, each
// without the update cycle around it.
#include "documents.h"
#include "printertable.h"
#include "recordfixture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <algorithm>
#include <numeric>
#include <random>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

// No line break follows the declaration: the documents are compared byte for byte and the root
// element comes straight after it.
const QByteArray Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The lookup's meaning, written the slow and obvious way: decode every field
// and compare the texts.
int decodedLookup(const PrinterTable &table, const QString &ip, const QString &hostname,
                  const QString &modelname)
{
    // Slots are tried in rising order and the first match returns, so of two identical records the
    // lower slot is the answer. A lookup in no particular order would have to keep that rule.
    for (int slot = 0; slot < PrinterSlots; ++slot) {
        const PrinterRecord &r = table.records[slot];
        // A field that is filled to its width has no terminating zero. The bounded length stops at
        // the width then, so the next field is not read as part of this one.
        const auto text = [](const char *f, std::size_t w) {
            return QString::fromUtf8(f, int(qstrnlen(f, uint(w))));
        };
        if (r.inUse && ip.compare(text(r.ip, sizeof r.ip), Qt::CaseSensitive) == 0
            && hostname.compare(text(r.hostname, sizeof r.hostname), Qt::CaseSensitive) == 0
            && modelname.compare(text(r.modelname, sizeof r.modelname), Qt::CaseSensitive) == 0)
            return slot;
    }
    return -1;
}

// Levenshtein distance over bytes, the whole table.
int slowDistance(const QByteArray &a, const QByteArray &b)
{
    // One row is kept instead of the whole table. Before pass i, row[j] is the distance from the
    // first i - 1 bytes of a to the first j bytes of b; the first row is 0, 1, 2 and so on, the
    // cost of inserting j bytes.
    QVector<int> row(b.size() + 1);
    std::iota(row.begin(), row.end(), 0);
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            // The three choices are dropping a byte of a, inserting one of b, and replacing or
            // keeping one. For "ab" against "ba" the row goes from 0 1 2 to 1 1 1 and then 2 1 2,
            // so the distance is 2. Here diagonal must hold the old row[j - 1], which has already
            // been overwritten.
            row[j] = std::min({ above + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]) });
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The nearest printer's meaning, the slow way: the most fields equal, then
// the smallest sum of distances over the request's first 256 bytes, then
// the lowest slot.
int slowNearest(const PrinterTable &table, const QByteArrayList &request)
{
    // Starting at -1 equal fields lets the first printer in use win even if none of its fields is
    // equal. With no printer in use the result stays -1.
    int best = -1;
    int bestEqual = -1;
    int bestDistance = 0;
    for (int slot = 0; slot < PrinterSlots; ++slot) {
        const PrinterRecord &r = table.records[slot];
        if (!r.inUse)
            continue;
        // The order is address, host name, model name, the same as in request, because the loop
        // below pairs them by index.
        const QByteArray texts[] = { recordText(r.ip), recordText(r.hostname),
                                     recordText(r.modelname) };
        int equal = 0;
        int distance = 0;
        for (int f = 0; f < 3; ++f) {
            // Equality is decided on the whole request text and only the distance is cut at 256
            // bytes, so a longer text that agrees in its first 256 bytes does not count as equal.
            equal += texts[f] == request[f];
            distance += slowDistance(request[f].left(256), texts[f]);
        }
        // Distance counts only between printers with the same number of equal fields. Both
        // comparisons are strict, so a later slot with the same figures does not replace the
        // earlier one.
        if (equal > bestEqual || (equal == bestEqual && distance < bestDistance)) {
            best = slot;
            bestEqual = equal;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

class tst_Documents : public QObject
{
    Q_OBJECT
private slots:
    void escaping_data();
    void escaping();
    void announcement_data();
    void announcement();
    void information_data();
    void information();
    void logFile_data();
    void logFile();
    void query_data();
    void query();
    void logFileName_data();
    void logFileName();
    void writeLogFile();
    void writeLogFileFails_data();
    void writeLogFileFails();
    void writeLogFileRefuses_data();
    void writeLogFileRefuses();
    void lookup_data();
    void lookup();
    void lookupAgreesWithDecodedComparison();
    void lookupDescribesItsTable_data();
    void lookupDescribesItsTable();
    void findLastByIp_data();
    void findLastByIp();
    void nearest_data();
    void nearest();
    void nearestAgreesWithSlowMeasure();
    void nearestAgreesOverAFullTable();
};

void tst_Documents::escaping_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("escaped");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("plain text unchanged") << QByteArray("plotter-a1 192.168.10.11")
                                          << QByteArray("plotter-a1 192.168.10.11");
    QTest::newRow("non-ASCII unchanged") << QByteArray("imprimante-\xc3\xa9")
                                         << QByteArray("imprimante-\xc3\xa9");
    QTest::newRow("five entities") << QByteArray("&<>\"'") << QByteArray("&amp;&lt;&gt;&quot;&apos;");
    QTest::newRow("line breaks and tab") << QByteArray("a\tb\nc\rd")
                                         << QByteArray("a&#9;b&#10;c&#13;d");
    // The ampersand of text that looks like an entity is escaped like any other, so a reader gets
    // back the five characters that were put in.
    QTest::newRow("entity text is escaped again") << QByteArray("&amp;") << QByteArray("&amp;amp;");
    QTest::newRow("quote cannot end an attribute")
        << QByteArray("x\" status=\"OK") << QByteArray("x&quot; status=&quot;OK");

    // XML 1.0 cannot carry these even as character references.
    const QByteArray fffd = "\xef\xbf\xbd";
    // The literal is split after \x01 because a hexadecimal escape takes every hex digit that
    // follows, and the b would become part of it. The five controls after b must give five
    // replacements, not one for the run.
    QTest::newRow("C0 controls become U+FFFD")
        << QByteArray("a\x01" "b\x08\x0b\x0c\x0e\x1f") << "a" + fffd + "b" + fffd.repeated(5);
    // The length is given because the array would otherwise end at the zero byte.
    QTest::newRow("NUL becomes U+FFFD") << QByteArray("a\0b", 3) << "a" + fffd + "b";
    QTest::newRow("U+FFFE and U+FFFF become U+FFFD")
        << QByteArray("\xef\xbf\xbe-\xef\xbf\xbf") << fffd + "-" + fffd;
    // These come close to the two forbidden characters without being them: U+FFFD, U+FFFC, U+FFBF,
    // then U+1FFFE, whose last two bytes are those of U+FFFE, and DEL. A comparison of only the
    // last two bytes would replace U+1FFFE wrongly.
    QTest::newRow("neighbours of U+FFFE stay")
        << QByteArray("\xef\xbf\xbd\xef\xbf\xbc\xef\xbe\xbf\xf0\x9f\xbf\xbe\x7f")
        << QByteArray("\xef\xbf\xbd\xef\xbf\xbc\xef\xbe\xbf\xf0\x9f\xbf\xbe\x7f");
    // The two bytes could begin U+FFFE, but the third is not there. The check has to look at the
    // remaining length before it reads that byte.
    QTest::newRow("sequence cut at the end is left alone") << QByteArray("a\xef\xbf")
                                                           << QByteArray("a\xef\xbf");
}

void tst_Documents::escaping()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, escaped);
    // The leading colons are needed: the fetched variable has the same name and would hide the
    // function.
    QCOMPARE(::escaped(text), escaped);
}

void tst_Documents::announcement_data()
{
    QTest::addColumn<QByteArray>("hostname");
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<QByteArray>("modelname");
    QTest::addColumn<QByteArray>("document");

    QTest::newRow("plain")
        << QByteArray("plotter-a1") << QByteArray("192.168.10.11") << QByteArray("Orv Plotter A1")
        << Declaration + "<Printer hostname=\"plotter-a1\" ip=\"192.168.10.11\""
                         " modelname=\"Orv Plotter A1\"/>";
    QTest::newRow("empty texts")
        << QByteArray() << QByteArray() << QByteArray()
        << Declaration + "<Printer hostname=\"\" ip=\"\" modelname=\"\"/>";
    // The host name holds a quote and what looks like a second ip attribute. Escaped, it remains
    // one value, and the document has a single ip, the record's own.
    QTest::newRow("quote in host name stays inside the attribute")
        << QByteArray("a\" ip=\"6.6.6.6") << QByteArray("10.0.0.1") << QByteArray("M<1>&")
        << Declaration + "<Printer hostname=\"a&quot; ip=&quot;6.6.6.6\" ip=\"10.0.0.1\""
                         " modelname=\"M&lt;1&gt;&amp;\"/>";
    QTest::newRow("non-ASCII bytes unchanged")
        << QByteArray("\xe5\x8d\xb0\xe5\x88\xb7") << QByteArray("10.0.0.2") << QByteArray("\xc3\x89")
        << Declaration + "<Printer hostname=\"\xe5\x8d\xb0\xe5\x88\xb7\" ip=\"10.0.0.2\""
                         " modelname=\"\xc3\x89\"/>";
    QTest::newRow("malformed UTF-8 reads as U+FFFD")
        << QByteArray("bad\xff") << QByteArray("10.0.0.3") << QByteArray("M")
        << Declaration + "<Printer hostname=\"bad\xef\xbf\xbd\" ip=\"10.0.0.3\" modelname=\"M\"/>";
    // The text is five bytes longer than the field, so the field ends up full with no zero in it.
    // The document must hold exactly HostnameWidth letters and nothing of the field that follows.
    QTest::newRow("field without zero ends at its width")
        << QByteArray(HostnameWidth + 5, 'h') << QByteArray("10.0.0.4") << QByteArray("M")
        << Declaration + "<Printer hostname=\"" + QByteArray(HostnameWidth, 'h')
               + "\" ip=\"10.0.0.4\" modelname=\"M\"/>";
}

void tst_Documents::announcement()
{
    QFETCH(QByteArray, hostname);
    QFETCH(QByteArray, ip);
    QFETCH(QByteArray, modelname);
    QFETCH(QByteArray, document);
    QCOMPARE(announcementDocument(printer(hostname, ip, modelname)), document);
}

void tst_Documents::information_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArrayList>("alerts");   // one entry per slot, empty: no alert
    QTest::addColumn<QByteArray>("document");

    // The blank after "hostname=" and the one before each of the first elements are part of the
    // expected bytes, and so is the lack of one before Alerts.
    const QByteArray head = Declaration + "<PrinterInformation hostname= \"plotter-a1\">";
    const QByteArray details = " <firmwareVersion>FW 2.1</firmwareVersion>"
                               " <partNumber>PN-7</partNumber>"
                               " <printerType>Plotter</printerType>";
    const QByteArray unreachable = head + " <status>Unreachable</status></PrinterInformation>";

    QTest::newRow("unknown printer") << "plotter-a1" << false << QByteArray("Awake")
                                     << QByteArrayList() << unreachable;
    // The alert and the details are in the record but must not appear: this status gives the same
    // short answer as a printer that was not found.
    QTest::newRow("status Unreachable gives the short answer")
        << "plotter-a1" << true << QByteArray("Unreachable") << QByteArrayList{"paper out"}
        << unreachable;
    // Only the exact spelling selects the short answer, so in lower case the status is printed
    // with the details and an empty Alerts element.
    QTest::newRow("other letter case is an ordinary status")
        << "plotter-a1" << true << QByteArray("unreachable") << QByteArrayList()
        << head + " <status>unreachable</status>" + details + "<Alerts></Alerts></PrinterInformation>";
    QTest::newRow("empty status")
        << "plotter-a1" << true << QByteArray() << QByteArrayList()
        << head + " <status></status>" + details + "<Alerts></Alerts></PrinterInformation>";
    // The position in the list is the alert's slot. Slots 1, 3 and 14 hold text and the empty ones
    // between them leave no element, so a gap must not end the list.
    QTest::newRow("alerts with gaps, in slot order")
        << "plotter-a1" << true << QByteArray("Awake")
        << QByteArrayList{"", "jam", "", "toner low", "", "", "", "", "", "", "", "", "", "", "last"}
        << head + " <status>Awake</status>" + details
               + "<Alerts><Alert>jam</Alert><Alert>toner low</Alert><Alert>last</Alert></Alerts>"
                 "</PrinterInformation>";
    QTest::newRow("non-ASCII status and alert unchanged")
        << "plotter-a1" << true << QByteArray("Pr\xc3\xaat") << QByteArrayList{"\xe2\x9a\xa0 <hot>"}
        << head + " <status>Pr\xc3\xaat</status>" + details
               + "<Alerts><Alert>\xe2\x9a\xa0 &lt;hot&gt;</Alert></Alerts></PrinterInformation>";
    QTest::newRow("requested host name escaped, as the client gave it")
        << "a\"><status>OK</status>" << false << QByteArray() << QByteArrayList()
        << Declaration + "<PrinterInformation hostname= \"a&quot;&gt;&lt;status&gt;OK&lt;/status&gt;\">"
                         " <status>Unreachable</status></PrinterInformation>";
    // The lone halves are put in as single code units, since decoding UTF-8 never yields them. The
    // printer sign at the end is a proper pair and has to come out as its four UTF-8 bytes.
    QTest::newRow("lone surrogates in the request become U+FFFD, pairs stay")
        << QString("a") + QChar(0xd800) + "b" + QChar(0xdc00) + QString::fromUtf8("\xf0\x9f\x96\xa8")
        << false << QByteArray() << QByteArrayList()
        << Declaration + "<PrinterInformation hostname= \"a\xef\xbf\xbd" "b\xef\xbf\xbd\xf0\x9f\x96\xa8\">"
                         " <status>Unreachable</status></PrinterInformation>";
    // Each of the two characters gets a reference of its own. Written raw, an XML parser would
    // turn the pair into one line feed.
    QTest::newRow("line break in an alert")
        << "plotter-a1" << true << QByteArray("Awake") << QByteArrayList{"one\r\ntwo"}
        << head + " <status>Awake</status>" + details
               + "<Alerts><Alert>one&#13;&#10;two</Alert></Alerts></PrinterInformation>";
}

void tst_Documents::information()
{
    QFETCH(QString, request);
    QFETCH(bool, found);
    QFETCH(QByteArray, status);
    QFETCH(QByteArrayList, alerts);
    QFETCH(QByteArray, document);

    PrinterRecord record = printer("plotter-a1", "192.168.10.11", "Orv Plotter A1");
    setField(record.status, status);
    setField(record.firmwareVersion, "FW 2.1");
    setField(record.partNumber, "PN-7");
    setField(record.printerType, "Plotter");
    for (int i = 0; i < alerts.size(); ++i)
        setField(record.alerts[i], alerts.at(i));
    // A null record stands for a printer that was not found. The host name in the answer comes
    // from the request, not from the record, so it can be given in that case too.
    QCOMPARE(informationDocument(request, found ? &record : nullptr), document);
}

void tst_Documents::logFile_data()
{
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("document");

    QTest::newRow("not found")
        << "plotter-a1" << false
        << Declaration + "<PrinterLogFileInformation hostname=\"plotter-a1\">"
                         " <status>PRINTER_NOT_FOUND</status></PrinterLogFileInformation>";
    QTest::newRow("found")
        << "plotter-a1" << true
        << Declaration + "<PrinterLogFileInformation hostname=\"plotter-a1\"> <status>OK</status>"
                         " <path>./logs/</path> <filename>PrinterLog-plotter-a1-1700000000123.log"
                         "</filename> <timestamp>1700000000123</timestamp></PrinterLogFileInformation>";
    // The attribute returns the host name as it was asked for, with only XML escaping. In the file
    // name both slashes have become underscores, while the ampersand stays in the name and is
    // escaped just for the document.
    QTest::newRow("attribute keeps the slashes, file name does not")
        << "a/b\\c&d" << true
        << Declaration + "<PrinterLogFileInformation hostname=\"a/b\\c&amp;d\"> <status>OK</status>"
                         " <path>./logs/</path> <filename>PrinterLog-a_b_c&amp;d-1700000000123.log"
                         "</filename> <timestamp>1700000000123</timestamp></PrinterLogFileInformation>";
}

void tst_Documents::logFile()
{
    QFETCH(QString, hostname);
    QFETCH(bool, found);
    QFETCH(QByteArray, document);
    const qint64 timestamp = 1700000000123;
    // The same time goes into the name and the document, so the file name and the timestamp
    // element agree. The name is passed in the "not found" row as well, where it must not show.
    QCOMPARE(logFileDocument(hostname, found, ::logFileName(hostname, timestamp), timestamp),
             document);
}

void tst_Documents::query_data()
{
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("document");

    // Not being ready comes first: the record is found here, and yet all three attributes are
    // empty.
    QTest::newRow("not ready")
        << false << true << QByteArray("Awake")
        << Declaration + "<Information hostname=\"\" status=\"\" firmwareVersion=\"\"/>";
    QTest::newRow("not found")
        << true << false << QByteArray("Awake")
        << Declaration + "<Information hostname=\"\" status=\"Unreachable\" firmwareVersion=\"\"/>";
    QTest::newRow("found")
        << true << true << QByteArray("Awake")
        << Declaration + "<Information hostname=\"plotter-a1\" status=\"Awake\" firmwareVersion=\"FW 2.1\"/>";
    // Unlike the information document, this one prints the record's host name and firmware version
    // next to that status.
    QTest::newRow("status Unreachable has no special meaning")
        << true << true << QByteArray("Unreachable")
        << Declaration
               + "<Information hostname=\"plotter-a1\" status=\"Unreachable\" firmwareVersion=\"FW 2.1\"/>";
    QTest::newRow("escaped, non-ASCII unchanged")
        << true << true << QByteArray("\"Pr\xc3\xaat\"")
        << Declaration
               + "<Information hostname=\"plotter-a1\" status=\"&quot;Pr\xc3\xaat&quot;\" firmwareVersion=\"FW 2.1\"/>";
}

void tst_Documents::query()
{
    QFETCH(bool, ready);
    QFETCH(bool, found);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, document);

    PrinterRecord record = printer("plotter-a1", "192.168.10.11", "Orv Plotter A1");
    setField(record.status, status);
    setField(record.firmwareVersion, "FW 2.1");
    QCOMPARE(queryDocument(ready, found ? &record : nullptr), document);
}

void tst_Documents::logFileName_data()
{
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << "plotter-a1" << "PrinterLog-plotter-a1-42.log";
    QTest::newRow("empty") << "" << "PrinterLog--42.log";
    // Dots are kept and each slash becomes an underscore, so "../../etc/x" is one plain name and
    // cannot lead out of the log directory.
    QTest::newRow("slashes") << "../../etc/x" << "PrinterLog-.._.._etc_x-42.log";
    QTest::newRow("backslashes") << "a\\b" << "PrinterLog-a_b-42.log";
    QTest::newRow("non-ASCII kept") << QString::fromUtf8("h\xc3\xa9") << QString::fromUtf8("PrinterLog-h\xc3\xa9-42.log");
    // Every control character gives an underscore of its own: one for the line feed, two for the
    // return and tab, three for the zero, DEL and U+0085 at the end. The zero is appended as a
    // QChar because the literal would end at it.
    QTest::newRow("control characters") << QString("a\nb\r\tc") + QChar(0) + QChar(0x7f) + QChar(0x85)
                                        << "PrinterLog-a_b__c___-42.log";
}

void tst_Documents::logFileName()
{
    QFETCH(QString, hostname);
    QFETCH(QString, name);
    QCOMPARE(::logFileName(hostname, 42), name);
}

void tst_Documents::writeLogFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The log directory is found relative to the current directory, so the test moves into a
    // temporary one first. This changes the state of the whole process, and each test that writes
    // log files sets it anew.
    QVERIFY(QDir::setCurrent(dir.path()));

    // The directory is created; a second write to the same name neither
    // truncates nor appends.
    QVERIFY(::writeLogFile("PrinterLog-a-1.log"));
    QVERIFY(::writeLogFile("PrinterLog-a-1.log"));
    QFile file("logs/PrinterLog-a-1.log");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Standard Orv printer logging file."));
    QCOMPARE(QDir("logs").entryList(QDir::Files), QStringList{"PrinterLog-a-1.log"});
    // The directory the library makes is its user's alone.
    struct stat status;
    QVERIFY(::stat("logs", &status) == 0);
    // The mask keeps the sticky and set-id bits along with the permissions, so one of those would
    // fail the comparison too.
    QCOMPARE(status.st_mode & 07777, mode_t(0700));

    // One the user shares as /tmp is shared (sticky, open to all) serves.
    QVERIFY(::chmod("logs", 01777) == 0);
    QVERIFY(::writeLogFile("PrinterLog-a-2.log"));

    // A file of the user's own under that name is written from its start,
    // and what lies beyond the content stays.
    const QByteArray older = "an older file of the user's, longer than the log text\n";
    QFile own("logs/PrinterLog-a-3.log");
    QVERIFY(own.open(QIODevice::WriteOnly) && own.write(older) == older.size());
    // Closing puts the older text on disk before the library opens the same file, and lets this
    // object be opened again for reading.
    own.close();
    QVERIFY(::writeLogFile("PrinterLog-a-3.log"));
    QVERIFY(own.open(QIODevice::ReadOnly));
    // The size of LogFileContent includes its terminating zero, hence the minus one. The log text
    // is 34 bytes and the older one 54, so the last 20 bytes of the older text must still follow.
    QCOMPARE(own.readAll(), LogFileContent + older.mid(int(sizeof LogFileContent - 1)));
}

void tst_Documents::writeLogFileFails_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("logsIsFile");

    QTest::newRow("logs is a plain file") << "PrinterLog-a-1.log" << true;
    // With 300 letters in the host name the file name goes past the 255 bytes that common file
    // systems allow for one name, so creating the file fails although the directory can be made.
    QTest::newRow("name too long for the file system")
        << "PrinterLog-" + QString(300, 'h') + "-1.log" << false;
}

void tst_Documents::writeLogFileFails()
{
    QFETCH(QString, fileName);
    QFETCH(bool, logsIsFile);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    if (logsIsFile) {
        // A plain file under the directory's name means that the directory can neither be made nor
        // used. The object closes at the end of this block, before the library is called.
        QFile logs("logs");
        QVERIFY(logs.open(QIODevice::WriteOnly));
    }
    QVERIFY(!::writeLogFile(fileName));
}

void tst_Documents::writeLogFileRefuses_data()
{
    // What is in place of the log file, or what the directory is like.
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("needsRoot");

    QTest::newRow("link to a file of the user's") << "link" << false;
    // The target already holds exactly the log text, so a check of the content would find nothing
    // amiss. The refusal has to come from the link itself.
    QTest::newRow("link to a file that holds the log text") << "link to a log" << false;
    QTest::newRow("link to nowhere") << "dangling link" << false;
    // A hard link is an ordinary file of the user's when looked at, with the right owner and type;
    // its link count of two is what sets it apart.
    QTest::newRow("second name of a file of the user's") << "hard link" << false;
    QTest::newRow("log file of another user") << "foreign log" << true;
    // The mode is 0777 without the sticky bit, so others could rename or remove files in it. The
    // 01777 directory in writeLogFile() differs by that bit alone and is accepted.
    QTest::newRow("directory open to others") << "open directory" << false;
    QTest::newRow("directory of another user") << "foreign directory" << true;
}

void tst_Documents::writeLogFileRefuses()
{
    QFETCH(QString, planted);
    QFETCH(bool, needsRoot);
    if (needsRoot && ::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    // The account is looked up in every row, even in those that need no root, so the test asks for
    // a user called nobody on the machine.
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    // The directory has to exist before anything can be planted in it. Its mode is the one the
    // library itself gives, so that in the rows about files the directory is no cause for refusal.
    QVERIFY(::mkdir("logs", 0700) == 0);
    const char *const name = "PrinterLog-a-1.log";
    const char *const path = "logs/PrinterLog-a-1.log";
    const QByteArray precious = "nobody else writes here\n";
    // The file is flushed and closed when out goes out of scope, so its content is on disk before
    // the next step links to it or changes its owner.
    const auto writeFile = [](const char *file, const QByteArray &content) {
        QFile out(file);
        return out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
    };
    QVERIFY(writeFile("victim", precious));
    // A symbolic link's target is resolved from the directory that holds the link, hence
    // "../victim". The hard link below takes "victim", since link() resolves both paths from the
    // current directory.
    if (planted == "link")
        QVERIFY(::symlink("../victim", path) == 0);
    else if (planted == "link to a log")
        QVERIFY(writeFile("log", LogFileContent) && ::symlink("../log", path) == 0);
    else if (planted == "hard link")
        QVERIFY(::link("victim", path) == 0);
    else if (planted == "dangling link")
        QVERIFY(::symlink("../nowhere", path) == 0);
    else if (planted == "file")
        QVERIFY(writeFile(path, precious));
    else if (planted == "foreign log")
        QVERIFY(writeFile(path, LogFileContent) && ::chown(path, nobody->pw_uid, nobody->pw_gid) == 0);
    else if (planted == "open directory")
        QVERIFY(::chmod("logs", 0777) == 0);
    else if (planted == "foreign directory")
        QVERIFY(::chown("logs", nobody->pw_uid, nobody->pw_gid) == 0);

    QVERIFY(!::writeLogFile(name));
    QFile victim("victim");
    QVERIFY(victim.open(QIODevice::ReadOnly));
    // This is checked in each row. For the two links to the victim it shows that a refusal comes
    // before the first byte is written, and not after.
    QCOMPARE(victim.readAll(), precious);
    // Opening a dangling link with the wish to create would make its target, so the target must
    // still be missing.
    QVERIFY(!QFile::exists("nowhere"));
    // In the directory rows nothing was planted under the log file's name, so a file there could
    // only come from the library, which has to refuse before it creates one.
    if (planted.endsWith("directory")) {
        QVERIFY(!QFile::exists(path));
    }
}

void tst_Documents::lookup_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<QString>("modelname");
    QTest::addColumn<int>("slot");

    QTest::newRow("exact") << "192.168.10.12" << "plotter-b2" << "Orv Plotter B2" << 7;
    QTest::newRow("announced printer is found too") << "10.0.0.9" << "old" << "M" << 2;
    // Slots 3 and 9 hold the same three texts. findLastByIp() has the opposite rule and returns
    // the highest slot.
    QTest::newRow("two identical records: lowest slot") << "10.0.0.1" << "twin" << "M" << 3;
    QTest::newRow("free record never matches") << "10.0.0.5" << "gone" << "M" << -1;
    QTest::newRow("host name in other letter case") << "192.168.10.12" << "Plotter-b2"
                                                    << "Orv Plotter B2" << -1;
    QTest::newRow("trailing space") << "192.168.10.12 " << "plotter-b2" << "Orv Plotter B2" << -1;
    QTest::newRow("one field differs") << "192.168.10.12" << "plotter-b2" << "Orv Plotter B3" << -1;
    QTest::newRow("fields swapped") << "plotter-b2" << "192.168.10.12" << "Orv Plotter B2" << -1;
    // The record in slot 999 is in use with empty texts and has to be told from free slots: only
    // the flag keeps a free record from answering first. It also shows that the last slot is
    // searched.
    QTest::newRow("empty texts match an empty record") << "" << "" << "" << 999;
    QTest::newRow("non-ASCII") << "10.0.0.7" << QString::fromUtf8("\xe5\x8d\xb0") << "M" << 12;
    QTest::newRow("malformed field matches U+FFFD") << "10.0.0.8" << QString::fromUtf8("x\xef\xbf\xbd")
                                                    << "M" << 13;
    // Slot 13 reads as "x" and U+FFFD. Were the lone surrogate turned into U+FFFD on its way to
    // bytes, the request would find that slot, though the decoded texts differ.
    QTest::newRow("lone surrogate matches nothing")
        << "10.0.0.8" << QString("x") + QChar(0xd800) << "M" << -1;
}

void tst_Documents::lookup()
{
    QFETCH(QString, ip);
    QFETCH(QString, hostname);
    QFETCH(QString, modelname);
    QFETCH(int, slot);

    auto table = emptyTable();
    table->records[2] = printer("old", "10.0.0.9", "M");
    table->records[2].isNew = 0;
    table->records[3] = printer("twin", "10.0.0.1", "M");
    table->records[5] = printer("gone", "10.0.0.5", "M");
    table->records[5].inUse = 0;
    table->records[7] = printer("plotter-b2", "192.168.10.12", "Orv Plotter B2");
    table->records[9] = printer("twin", "10.0.0.1", "M");
    table->records[12] = printer("\xe5\x8d\xb0", "10.0.0.7", "M");
    table->records[13] = printer("x\xff", "10.0.0.8", "M");
    table->records[999] = printer("", "", "");
    table->records[999].inUse = 2;   // any non-zero value

    const PrinterLookup lookup(*table);
    QCOMPARE(lookup.find(ip, hostname, modelname), slot);
    // The slow version is held to the same expected slot, so the rows also test the measure that
    // the next test relies on.
    QCOMPARE(decodedLookup(*table, ip, hostname, modelname), slot);
}

// The lookup compares bytes instead of decoded texts. Over texts that are
// hard on a UTF-8 decoder, it must find what the decoded comparison finds.
void tst_Documents::lookupAgreesWithDecodedComparison()
{
    const QByteArrayList fields = {
        "a", "\xc3\xa9", "\xff", "\xfe", "\xef\xbf\xbd", "a\xc3", "\xc3\x28",
        "\xed\xa0\x80",            // encoded surrogate
        "\xc0\xaf",                // overlong "/"
        "\xef\xbb\xbf" "a",        // byte order mark, dropped when decoded
        "\xef\xbb\xbf\xef\xbb\xbf" "a",   // the second one is kept
        "\xf4\x90\x80\x80",        // beyond U+10FFFF
        "\xf0\x9f\x96\xa8", "?",
    };
    // The requests are the decoded forms of all the fields, and then texts that no client's UTF-8
    // would give or that only resemble a field. Several fields decode alike: "\xff" in slot 2 and
    // "\xfe" in slot 3 both read as U+FFFD, so that request must find slot 2.
    QList<QString> requests;
    for (const QByteArray &f : fields)
        requests << QString::fromUtf8(f);
    requests << QString(QChar(0xd800)) << QString(QChar(0xdc00)) << QString(QChar(0xfeff))
             << QString(QChar(0xfffd)) << QString(QChar(0xfeff)) + "a" << "?";

    auto table = emptyTable();
    for (int i = 0; i < fields.size(); ++i)
        table->records[i] = printer("h", fields.at(i), "m");
    // The host name and model name are the same in every record, so the address alone decides
    // which slot is found.
    const PrinterLookup lookup(*table);
    for (const QString &request : requests) {
        const int expected = decodedLookup(*table, request, "h", "m");
        // The message gives the request in hexadecimal, since many of these texts would be
        // unreadable in print.
        QVERIFY2(lookup.find(request, "h", "m") == expected, qPrintable(request.toUtf8().toHex()));
    }
    // What the lookup relies on: decoding never yields a lone surrogate.
    for (const QByteArray &f : fields)
        QVERIFY(QString::fromUtf8(f).isValidUtf16());
}

// A cycle keeps its lookup while describes() holds: it must fail at every
// change that could change an answer, and only the texts and the slots in
// use can.
void tst_Documents::lookupDescribesItsTable_data()
{
    // The number picks a case in the switch of the test. 0 and 9 have no case there: the table
    // stays as it was, and 9 asks about the copy instead.
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("describes");

    QTest::newRow("unchanged") << 0 << true;
    QTest::newRow("status and alerts changed") << 1 << true;
    QTest::newRow("announced") << 2 << true;
    QTest::newRow("in use as another non-zero value") << 3 << true;
    QTest::newRow("hostname changed") << 4 << false;
    QTest::newRow("ip changed") << 5 << false;
    QTest::newRow("modelname's last byte changed") << 6 << false;
    QTest::newRow("printer removed") << 7 << false;
    QTest::newRow("printer added") << 8 << false;
    // The copy has the same bytes, so the answer depends on which table object the lookup was
    // built from and not just on what it holds.
    QTest::newRow("another table of the same printers") << 9 << false;
}

void tst_Documents::lookupDescribesItsTable()
{
    QFETCH(int, change);
    QFETCH(bool, describes);

    auto table = emptyTable();
    table->records[0] = printer("plotter-a", "10.0.0.1", "Orv Plotter A");
    // The first and last slots are used, so a comparison that stops short of either end would miss
    // a change. The model name fills its field up to the one byte left for the zero.
    table->records[999] = printer("plotter-z", "10.0.0.9", QByteArray(ModelnameWidth - 1, 'z'));
    auto copy = emptyTable();
    *copy = *table;
    // The lookup has to be built before the change is made, or it would describe the changed
    // table.
    const PrinterLookup lookup(*table);
    PrinterRecord &first = table->records[0];
    PrinterRecord &last = table->records[999];
    switch (change) {
    case 1: setField(first.status, "Unreachable"); setField(last.alerts[14], "Jam"); break;
    case 2: first.isNew = 0; break;
    case 3: last.inUse = 7; break;
    case 4: first.hostname[0] = 'P'; break;
    case 5: last.ip[7] = '7'; break;
    case 6: last.modelname[ModelnameWidth - 2] = 'y'; break;
    // Clearing the record clears its flag along with its texts, which takes the printer out of
    // use.
    case 7: std::memset(&first, 0, sizeof first); break;
    case 8: table->records[500] = printer("new", "10.0.0.5", "M"); break;
    }
    QCOMPARE(lookup.describes(change == 9 ? *copy : *table), describes);
}

void tst_Documents::findLastByIp_data()
{
    QTest::addColumn<QByteArray>("ip");
    // A column of its own is needed because constData() of a null QByteArray points to an empty
    // string and is not null.
    QTest::addColumn<bool>("null");
    QTest::addColumn<int>("slot");

    QTest::newRow("found") << QByteArray("10.0.0.3") << false << 3;
    // Slots 5 and 7 share this address and the higher one is the answer, the reverse of the rule
    // in the lookup by three texts.
    QTest::newRow("two records: highest slot") << QByteArray("10.0.0.1") << false << 7;
    QTest::newRow("free record does not count") << QByteArray("10.0.0.6") << false << -1;
    QTest::newRow("letter case") << QByteArray("fe80::A") << false << -1;
    QTest::newRow("trailing space") << QByteArray("10.0.0.3 ") << false << -1;
    QTest::newRow("empty matches an empty address") << QByteArray("") << false << 9;
    QTest::newRow("null counts as empty") << QByteArray() << true << 9;
    // The request's byte differs from the one stored in slot 4. Both are malformed and decode to
    // U+FFFD, and the decoded texts are what counts.
    QTest::newRow("malformed request and field both read as U+FFFD") << QByteArray("\xfe") << false << 4;
    // The texts compared are the decoded ones, and decoding drops one leading
    // byte order mark.
    QTest::newRow("two byte order marks do not find one")
        << QByteArray("\xef\xbb\xbf\xef\xbb\xbf" "10.0.0.2") << false << -1;
    QTest::newRow("one byte order mark finds one") << QByteArray("\xef\xbb\xbf" "10.0.0.2") << false << 10;
    QTest::newRow("one byte order mark is no text") << QByteArray("10.0.0.2") << false << 10;
}

void tst_Documents::findLastByIp()
{
    QFETCH(QByteArray, ip);
    QFETCH(bool, null);
    QFETCH(int, slot);

    auto table = emptyTable();
    table->records[3] = printer("c", "10.0.0.3", "M");
    table->records[4] = printer("d", "\xff", "M");
    table->records[5] = printer("a", "10.0.0.1", "M");
    table->records[6] = printer("f", "10.0.0.6", "M");
    table->records[6].inUse = 0;
    table->records[7] = printer("b", "10.0.0.1", "M");
    table->records[8] = printer("e", "fe80::a", "M");
    table->records[9] = printer("g", "", "M");
    table->records[10] = printer("k", "\xef\xbb\xbf" "10.0.0.2", "M");
    QCOMPARE(::findLastByIp(*table, null ? nullptr : ip.constData()), slot);
}

void tst_Documents::nearest_data()
{
    QTest::addColumn<QList<QByteArrayList>>("printers");   // ip, hostname, modelname
    QTest::addColumn<QByteArrayList>("request");
    QTest::addColumn<int>("slot");

    // The 17 bytes repeated 8 times make 136, cut to 100: much longer than the names it is
    // compared with, and within the 256 bytes measured.
    const QByteArray longText = QByteArray("basement-plotter-").repeated(8).left(100);
    // In each pair the later printer is exactly one edit nearer than the
    // first, which the search measures first.
    QTest::newRow("short text, one edit nearer")
        << QList<QByteArrayList>{ { "10.0.0.1", "plotter-a1", "M" },
                                  { "10.0.0.1", "plotter-c", "M" } }
        << QByteArrayList{ "10.0.0.1", "plotter-b", "M" } << 1;
    // The later name is contained in the request, so its distance is 100 - 17 = 83, the least that
    // the lengths allow. The z of the first occurs nowhere in the request and makes it 84.
    QTest::newRow("long text, one edit nearer, at its length's bound")
        << QList<QByteArrayList>{ { "10.0.0.1", "basement-plotterz", "M" },
                                  { "10.0.0.1", "basement-plotter-", "M" } }
        << QByteArrayList{ "10.0.0.1", longText, "M" } << 1;
    // The addresses are two edits and one edit away and the host name is one away in both, so the
    // sums are 3 and 2.
    QTest::newRow("two texts, one edit nearer in sum")
        << QList<QByteArrayList>{ { "192.168.10.200", "basement-plotter", "M" },
                                  { "192.168.10.20", "basement-plotter", "M" } }
        << QByteArrayList{ "192.168.10.2", "basement-plottr", "M" } << 1;
    // The sums are 84 + 109 and 83 + 109: the z at the end of the second model name is replaced by
    // the blank, which makes up for its extra byte. The printers differ by one edit in nearly two
    // hundred.
    QTest::newRow("long texts, one edit nearer in sum")
        << QList<QByteArrayList>{ { "10.0.0.1", "basement-plotterz", "Orv Plotter" },
                                  { "10.0.0.1", "basement-plotter-", "Orv Plotterz" } }
        << QByteArrayList{ "10.0.0.1", longText, QByteArray("Orv Plotter ").repeated(10) } << 1;
    QTest::newRow("equal distances: the lowest slot")
        << QList<QByteArrayList>{ { "10.0.0.1", "plotter-a", "M" },
                                  { "10.0.0.1", "plotter-c", "M" } }
        << QByteArrayList{ "10.0.0.1", "plotter-b", "M" } << 0;
    // With no field equal to any printer's, every printer is bounded by the
    // bytes its texts hold, and measured from the lowest bound up.
    QTest::newRow("nothing equal: the nearest in sum")
        << QList<QByteArrayList>{ { "10.0.0.1", "plotter-a1", "Orv Plotter A1" },
                                  { "10.0.0.2", "plotter-b2", "Orv Plotter B2" },
                                  { "10.0.0.3", "plotter-c3", "Orv Plotter C3" } }
        << QByteArrayList{ "10.0.0.12", "plotter-b", "Orv Plotter B" } << 1;
    QTest::newRow("nothing equal, equal distances: the lowest slot")
        << QList<QByteArrayList>{ { "10.0.0.1", "plotter-a", "M1" },
                                  { "10.0.0.1", "plotter-c", "M1" } }
        << QByteArrayList{ "10.0.0.2", "plotter-b", "M2" } << 0;
    // "xy" holds none of "ab"'s bytes (bound 2), "ba" all of them (bound 0),
    // and both are two edits away: the lower slot, measured later, wins.
    QTest::newRow("nothing equal, equal distances, the lower slot's bound higher")
        << QList<QByteArrayList>{ { "1", "xy", "M" }, { "1", "ba", "M" } }
        << QByteArrayList{ "2", "ab", "N" } << 0;
    // "dcba" has all the bytes of "abcd" (bound 0) but is four edits away, while "abcx" lacks one
    // (bound 1) and is one edit away. The search may not stop at the printer it measures first.
    QTest::newRow("nothing equal, the lower bound farther")
        << QList<QByteArrayList>{ { "1", "dcba", "M" }, { "1", "abcx", "M" } }
        << QByteArrayList{ "2", "abcd", "N" } << 1;
    // Against an empty text the distance is the printer text's length, so the sums are 8 + 2 + 2 =
    // 12 and 1 + 1 + 1 = 3.
    QTest::newRow("empty request texts: the shortest printer texts")
        << QList<QByteArrayList>{ { "10.0.0.1", "ab", "M1" }, { "1", "a", "M" } }
        << QByteArrayList{ "", "", "" } << 1;
    // A printer in use with empty texts is a candidate like any other: it is 3 edits away, against
    // 7 + 6 + 2 = 15 for the first.
    QTest::newRow("empty printer texts against a request's")
        << QList<QByteArrayList>{ { "10.0.0.1", "plotter", "Orv" }, { "", "", "" } }
        << QByteArrayList{ "1", "p", "O" } << 1;
    // 256 a's and then 44 b's: by the first 256 bytes "aaaa" is nearer,
    // by all 300 both are equally far.
    QTest::newRow("text beyond the bytes measured")
        << QList<QByteArrayList>{ { "1", "bbbb", "M" }, { "1", "aaaa", "M" } }
        << QByteArrayList{ "2", QByteArray(256, 'a') + QByteArray(44, 'b'), "N" } << 1;
    // Address and model name are longer than 256 bytes and are cut there. The sums are 248 + 83 +
    // 245 = 576 and 248 + 84 + 243 = 575, so the first printer's nearer host name is outweighed by
    // the second's model name.
    QTest::newRow("long texts in every field")
        << QList<QByteArrayList>{ { "10.0.0.1", "basement-plotter-", "Orv Plotter" },
                                  { "10.0.0.2", "basement-plotter", "Orv Plotter A" } }
        << QByteArrayList{ QByteArray("10.0.0.2").repeated(40), longText,
                           QByteArray("Orv Plotter A").repeated(20) } << 1;
    // U+00E8 and U+00E9 share their first byte; a malformed byte is
    // measured as the three bytes of U+FFFD.
    QTest::newRow("non-ASCII texts, by their bytes")
        << QList<QByteArrayList>{ { "1", "drucker-e", "M" }, { "1", "drucker-\xff", "M" },
                                  { "1", "drucker-\xc3\xa8", "M" } }
        << QByteArrayList{ "2", "drucker-\xc3\xa9", "N" } << 2;
    // The request's last character takes three bytes. Turning it into "e" costs three edits, but
    // it differs from U+FFFD in one byte only, so the malformed name is nearer.
    QTest::newRow("non-ASCII request, malformed printer text")
        << QList<QByteArrayList>{ { "1", "drucker-e", "M" }, { "1", "drucker-\xff", "M" } }
        << QByteArrayList{ "2", "drucker-\xef\xbf\xbc", "N" } << 1;
}

void tst_Documents::nearest()
{
    QFETCH(QList<QByteArrayList>, printers);
    QFETCH(QByteArrayList, request);
    QFETCH(int, slot);

    auto table = emptyTable();
    // The rows list address, host name, model name, but printer() takes the host name first, hence
    // the order 1, 0, 2.
    for (int i = 0; i < printers.size(); ++i)
        table->records[i] = printer(printers[i][1], printers[i][0], printers[i][2]);
    const PrinterLookup lookup(*table);
    const auto text = [&](int f) { return QString::fromUtf8(request[f]); };
    QCOMPARE(lookup.nearest(text(0), text(1), text(2)).slot, slot);
    // The slow measure must give the row's slot too, so a wrong expectation cannot pass as a fault
    // of the search.
    QCOMPARE(slowNearest(*table, request), slot);
}

// Tables of near texts, from a small alphabet so that distances are close
// and tie often, against requests of every length up to beyond the 256
// bytes measured.
void tst_Documents::nearestAgreesWithSlowMeasure()
{
    // The seed is fixed, so a table that fails will come up again in the next run.
    std::mt19937 random(20261218);
    const auto text = [&random](int most) {
        QByteArray t(int(std::uniform_int_distribution<int>(0, most)(random)), 'a');
        // The index stays between 0 and 3, so the literal's terminating zero is never picked.
        for (char &c : t)
            c = "abc-"[std::uniform_int_distribution<int>(0, 3)(random)];
        return t;
    };
    for (int round = 0; round < 20; ++round) {
        auto table = emptyTable();
        for (int slot = 0; slot < 30; ++slot)
            table->records[slot] = printer(text(HostnameWidth - 1), text(IpWidth - 1),
                                           text(ModelnameWidth - 1));
        const PrinterLookup lookup(*table);
        for (int i = 0; i < 10; ++i) {
            // Three requests have texts of up to 40 bytes, four of up to 120 and three of up to
            // 300, so some can go past the 256 bytes that count for the distance.
            const int most = i < 3 ? 40 : i < 7 ? 120 : 300;
            const QByteArrayList request{ text(most), text(most), text(most) };
            QCOMPARE(lookup.nearest(QString::fromUtf8(request[0]), QString::fromUtf8(request[1]),
                                    QString::fromUtf8(request[2])).slot,
                     slowNearest(*table, request));
        }
    }
}

// A whole table with free slots among the printers, so that the index's
// blocks of 16 printers and its last, partial block are all used: requests
// that equal no printer's texts, requests that share a model name with most
// of the table (hundreds with one field equal), and requests one edit from
// a printer. Texts of a small alphabet tie often; some printers hold
// malformed UTF-8, measured as U+FFFD.
void tst_Documents::nearestAgreesOverAFullTable()
{
    std::mt19937 random(20270103);
    const auto below = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const auto text = [&](int most, bool malformed) {
        static const char *const pieces[] = { "a", "b", "-", "1", "\xc3\xa9", "\xff" };
        QByteArray t;
        // The length n is drawn once, then pieces are added until it is reached. The two-byte
        // piece can overshoot by one, and left() then cuts it in half when n equals most, which
        // leaves a malformed end.
        for (int n = below(most + 1); t.size() < n;)
            t += pieces[below(malformed ? 6 : 5)];
        return t.left(most);
    };
    auto table = emptyTable();
    QList<QByteArrayList> printers;
    for (int slot = 0; slot < PrinterSlots; ++slot) {
        // About one slot in ten stays free. For this reason printers is not indexed by slot: it
        // holds just the texts of the slots that were filled.
        if (below(10) == 0)
            continue;
        // Three printers in four get the model name "M", which gives the requests that share it a
        // large group with one equal field to choose from.
        const QByteArrayList texts{ text(IpWidth - 1, true), text(HostnameWidth - 1, true),
                                    below(4) ? QByteArray("M") : text(ModelnameWidth - 1, true) };
        table->records[slot] = printer(texts[1], texts[0], texts[2]);
        printers.append(texts);
    }
    // A cut may split a UTF-8 sequence: the request's texts are what a
    // client's would be, valid UTF-8.
    const auto valid = [](const QByteArray &t) { return QString::fromUtf8(t).toUtf8(); };
    const PrinterLookup lookup(*table);
    // The remainder picks the kind of request: 2 takes a printer's texts and adds one byte, 1 uses
    // the common model name, 0 draws all three texts.
    for (int i = 0; i < 90; ++i) {
        QByteArrayList request;
        if (i % 3 == 2) {
            request = printers[below(printers.size())];
            // The reference is into request, which is a copy of the printer's list, so the
            // insertion leaves printers as it was for later rounds.
            QByteArray &changed = request[below(3)];
            changed.insert(below(changed.size() + 1), 'b');
        } else {
            const int most = i < 80 ? 30 : 300;
            request = { text(most, false), text(most, false),
                        i % 3 == 1 ? QByteArray("M") : text(most, false) };
        }
        // slowNearest() compares the request's bytes with record texts in which malformed bytes
        // already read as U+FFFD. Without this step a request taken from a printer with a
        // malformed field would not count as equal there, while nearest() is given the decoded
        // text.
        for (QByteArray &t : request)
            t = valid(t);
        QCOMPARE(lookup.nearest(QString::fromUtf8(request[0]), QString::fromUtf8(request[1]),
                                QString::fromUtf8(request[2])).slot,
                 slowNearest(*table, request));
    }
}

QTEST_APPLESS_MAIN(tst_Documents)
#include "tst_documents.moc"
