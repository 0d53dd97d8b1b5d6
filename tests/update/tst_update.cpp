// Update cycles driven one at a time: the test owns a DiscoveryUpdater, writes
// the table it wants into the segment and calls runCycle() itself.
#include "controlsegment.h"
#include "discoverydata.h"
#include "discoveryupdater.h"
#include "printerinformation.h"
#include "printertable.h"
#include "recordfixture.h"
#include "segmentdir.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSharedMemory>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <QtTest/QtTest>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

const QByteArray Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

QByteArray announcement(const QByteArray &hostname, const QByteArray &ip,
                        const QByteArray &modelname)
{
    return Declaration + "<Printer hostname=\"" + hostname + "\" ip=\"" + ip + "\" modelname=\""
           + modelname + "\"/>";
}

QByteArray unreachable(const QByteArray &hostname)
{
    return Declaration + "<PrinterInformation hostname= \"" + hostname
           + "\"> <status>Unreachable</status></PrinterInformation>";
}

QByteArray notFound(const QByteArray &hostname)
{
    return Declaration + "<PrinterLogFileInformation hostname=\"" + hostname
           + "\"> <status>PRINTER_NOT_FOUND</status></PrinterLogFileInformation>";
}

QByteArray logFileOk(const QByteArray &hostname, const QByteArray &fileName,
                     const QByteArray &timestamp)
{
    return Declaration + "<PrinterLogFileInformation hostname=\"" + hostname
           + "\"> <status>OK</status> <path>./logs/</path> <filename>" + fileName
           + "</filename> <timestamp>" + timestamp + "</timestamp></PrinterLogFileInformation>";
}

// What the subscribers received, in order of arrival.
struct Delivery
{
    QByteArray kind;       // "new", "information" or "logfile"
    QByteArray document;   // length bytes from the callback's pointer
    bool terminated;       // a NUL byte followed them
};

QList<Delivery> deliveries;

template <typename Length>
void record(const char *kind, void *userData, const char *document, Length length)
{
    QByteArray bytes(document, int(length));
    deliveries.append({QByteArray(kind) + (userData == &deliveries ? "" : " (wrong userData)"),
                       bytes, document[length] == '\0'});
}

void onNewPrinter(void *userData, const char *document, int length)
{
    record("new", userData, document, length);
}

void onInformation(void *userData, const char *document, unsigned long length)
{
    record("information", userData, document, length);
}

void onLogFile(void *userData, const char *document, unsigned long length)
{
    record("logfile", userData, document, length);
}

QByteArrayList kinds()
{
    QByteArrayList result;
    for (const Delivery &d : qAsConst(deliveries))
        result << d.kind;
    return result;
}

QByteArrayList documents()
{
    QByteArrayList result;
    for (const Delivery &d : qAsConst(deliveries))
        result << d.document;
    return result;
}

// Everything run() writes to standard output.
QByteArray standardOutput(const std::function<void()> &run)
{
    QTemporaryFile file;
    if (!file.open())
        return "cannot capture standard output";
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
    run();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    file.seek(0);
    return file.readAll();
}

} // namespace

class tst_Update : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void callbackOrder();
    void announcementsCleared_data();
    void announcementsCleared();
    void information_data();
    void information();
    void informationFollowsTheTable();
    void logFile_data();
    void logFile();
    void unwritableLogDirectory();
    void requestsWithoutSubscriberAreDropped();
    void notReady();
    void boundedQueues();
    void query_data();
    void query();
    void queryBeforeInit();
    void queryWithoutBuffer();

private:
    void publish(const PrinterTable &table);
    PrinterTable *segmentTable();
    // A table with the printers that the data-driven tests look up.
    std::unique_ptr<PrinterTable> lookupTable();

    SegmentDir segmentDir;
    QTemporaryDir home;           // working directory with printers.xml
    std::unique_ptr<QTemporaryDir> workDirectory;  // fresh for every test: logs/ lands here
    QSharedMemory segment{QString::fromLatin1(SharedMemoryKey)};
    std::unique_ptr<DiscoveryUpdater> updater;
};

void tst_Update::initTestCase()
{
    QVERIFY(segmentDir.useAsTempDir());
    segment.setKey(QString::fromLatin1(SharedMemoryKey));
    QVERIFY(home.isValid());
    QVERIFY(QDir::setCurrent(home.path()));
    QFile definitions("printers.xml");
    QVERIFY(definitions.open(QIODevice::WriteOnly));
    definitions.write("<Printers></Printers>\n");
    definitions.close();
    QVERIFY(DiscoveryData::getInstance()->init());
    QVERIFY(segment.attach());
}

void tst_Update::init()
{
    workDirectory.reset(new QTemporaryDir);
    QVERIFY(workDirectory->isValid());
    QVERIFY(QDir::setCurrent(workDirectory->path()));
    deliveries.clear();
    updater.reset(new DiscoveryUpdater(ControlSegment::instance()));
    QVERIFY(updater->init());
    updater->newSubscriberToNewPrinter(onNewPrinter, &deliveries);
    updater->newSubscriberToPrinterInformation(onInformation, &deliveries);
    updater->newSubscriberToPrinterLogFile(onLogFile, &deliveries);
}

void tst_Update::cleanup()
{
    updater.reset();
    QDir::setCurrent(home.path());
}

void tst_Update::publish(const PrinterTable &table)
{
    segment.lock();
    std::memcpy(segment.data(), &table, sizeof table);
    segment.unlock();
}

PrinterTable *tst_Update::segmentTable()
{
    static PrinterTable copy;
    segment.lock();
    std::memcpy(&copy, segment.data(), sizeof copy);
    segment.unlock();
    return &copy;
}

std::unique_ptr<PrinterTable> tst_Update::lookupTable()
{
    auto table = emptyTable();
    PrinterRecord &a = table->records[2] = printer("plotter-a1", "192.168.10.11", "Orv Plotter A1");
    setField(a.status, "Awake");
    setField(a.firmwareVersion, "FW 1");
    setField(a.partNumber, "PN-1");
    setField(a.printerType, "Plotter");
    setField(a.alerts[1], "jam");
    setField(a.alerts[3], "toner low");
    PrinterRecord &b = table->records[4] = printer("sheetfeed", "10.0.0.4", "Orv Sheetfeed");
    setField(b.status, "Unreachable");
    setField(b.firmwareVersion, "FW 4");
    // The same printer twice: the lower slot answers.
    PrinterRecord &c = table->records[6] = printer("twin", "10.0.0.6", "M");
    setField(c.status, "in slot 6");
    PrinterRecord &d = table->records[9] = printer("twin", "10.0.0.6", "M");
    setField(d.status, "in slot 9");
    PrinterRecord &e = table->records[11] = printer("quote\"", "10.0.0.11", "M&M");
    setField(e.status, "Pr\xc3\xaat <1>");
    PrinterRecord &f = table->records[13] = printer("free", "10.0.0.13", "M");
    f.inUse = 0;
    return table;
}

void tst_Update::callbackOrder()
{
    auto table = emptyTable();
    table->records[0] = printer("first", "10.0.0.1", "M");
    table->records[3] = printer("known", "10.0.0.3", "M");
    table->records[3].isNew = 0;
    table->records[999] = printer("last", "10.0.0.99", "M");
    table->records[5] = printer("free", "10.0.0.5", "M");
    table->records[5].inUse = 0;
    publish(*table);

    // Requests are queued before the table changes; the order of callbacks
    // is fixed by phase, then slot or queue order.
    updater->requestPrinterLogFile("10.0.0.1", "first", "M");
    updater->requestPrinterInformation("10.0.0.3", "known", "M");
    updater->requestPrinterLogFile("10.0.0.9", "nobody", "M");
    updater->requestPrinterInformation("10.0.0.9", "nobody", "M");

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QByteArray output = standardOutput([this] { updater->runCycle(); });
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    QCOMPARE(kinds(), (QByteArrayList{"new", "new", "information", "information", "logfile",
                                      "logfile"}));
    for (const Delivery &d : qAsConst(deliveries))
        QVERIFY(d.terminated);
    const QRegularExpressionMatch stamp =
        QRegularExpression("<timestamp>(\\d+)</timestamp>").match(deliveries.at(4).document);
    QVERIFY(stamp.hasMatch());
    const QByteArray timestamp = stamp.captured(1).toLatin1();
    QVERIFY(timestamp.toLongLong() >= before && timestamp.toLongLong() <= after);

    const QByteArray first = announcement("first", "10.0.0.1", "M");
    const QByteArray last = announcement("last", "10.0.0.99", "M");
    QCOMPARE(documents(),
             (QByteArrayList{first, last,
                             Declaration + "<PrinterInformation hostname= \"known\"> <status>"
                                           "</status> <firmwareVersion></firmwareVersion>"
                                           " <partNumber></partNumber> <printerType></printerType>"
                                           "<Alerts></Alerts></PrinterInformation>",
                             unreachable("nobody"),
                             logFileOk("first", "PrinterLog-first-" + timestamp + ".log", timestamp),
                             notFound("nobody")}));
    // Only announcements are echoed on the console.
    QCOMPARE(output, "[DiscoveryUpdater] invoking callback " + first + "\n"
                         "[DiscoveryUpdater] invoking callback " + last + "\n");

    // Nothing is carried over to the next cycle.
    deliveries.clear();
    updater->runCycle();
    QCOMPARE(kinds(), QByteArrayList());
}

void tst_Update::announcementsCleared_data()
{
    QTest::addColumn<bool>("subscribed");
    QTest::newRow("with a subscriber") << true;
    QTest::newRow("without a subscriber") << false;
}

void tst_Update::announcementsCleared()
{
    QFETCH(bool, subscribed);

    auto table = emptyTable();
    table->records[1] = printer("a", "10.0.0.1", "M");
    table->records[2] = printer("b", "10.0.0.2", "M");
    table->records[2].inUse = 2;   // any non-zero value counts
    table->records[2].isNew = 2;
    table->records[7] = printer("free", "10.0.0.7", "M");
    table->records[7].inUse = 0;   // not announced, flag cleared all the same
    publish(*table);

    if (!subscribed) {
        updater.reset(new DiscoveryUpdater(ControlSegment::instance()));
        QVERIFY(updater->init());
    }
    const QByteArray output = standardOutput([this] { updater->runCycle(); });
    const QByteArrayList announced = {announcement("a", "10.0.0.1", "M"),
                                      announcement("b", "10.0.0.2", "M")};
    QCOMPARE(documents(), subscribed ? announced : QByteArrayList());
    QCOMPARE(output.count("invoking callback"), subscribed ? 2 : 0);
    for (const PrinterRecord &r : segmentTable()->records)
        QCOMPARE(int(r.isNew), 0);

    // A subscriber that comes later hears only of printers sent again.
    updater->newSubscriberToNewPrinter(onNewPrinter, &deliveries);
    deliveries.clear();
    updater->runCycle();
    QCOMPARE(documents(), QByteArrayList());
    PrinterTable *again = segmentTable();
    again->records[2].isNew = 1;
    publish(*again);
    updater->runCycle();
    QCOMPARE(documents(), QByteArrayList{announcement("b", "10.0.0.2", "M")});
}

void tst_Update::information_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<QString>("modelname");
    QTest::addColumn<QByteArray>("document");

    QTest::newRow("known printer, alerts with gaps")
        << "192.168.10.11" << "plotter-a1" << "Orv Plotter A1"
        << Declaration + "<PrinterInformation hostname= \"plotter-a1\"> <status>Awake</status>"
                         " <firmwareVersion>FW 1</firmwareVersion> <partNumber>PN-1</partNumber>"
                         " <printerType>Plotter</printerType><Alerts><Alert>jam</Alert>"
                         "<Alert>toner low</Alert></Alerts></PrinterInformation>";
    QTest::newRow("status Unreachable") << "10.0.0.4" << "sheetfeed" << "Orv Sheetfeed"
                                        << unreachable("sheetfeed");
    QTest::newRow("unknown printer") << "10.0.0.99" << "ghost" << "M" << unreachable("ghost");
    QTest::newRow("free record") << "10.0.0.13" << "free" << "M" << unreachable("free");
    QTest::newRow("letter case") << "192.168.10.11" << "Plotter-A1" << "Orv Plotter A1"
                                 << unreachable("Plotter-A1");
    QTest::newRow("trailing space") << "192.168.10.11" << "plotter-a1 " << "Orv Plotter A1"
                                    << unreachable("plotter-a1 ");
    QTest::newRow("two identical records: lowest slot")
        << "10.0.0.6" << "twin" << "M"
        << Declaration + "<PrinterInformation hostname= \"twin\"> <status>in slot 6</status>"
                         " <firmwareVersion></firmwareVersion> <partNumber></partNumber>"
                         " <printerType></printerType><Alerts></Alerts></PrinterInformation>";
    QTest::newRow("quote in host name is escaped, non-ASCII kept")
        << "10.0.0.11" << "quote\"" << "M&M"
        << Declaration + "<PrinterInformation hostname= \"quote&quot;\"> <status>Pr\xc3\xaat &lt;1&gt;"
                         "</status> <firmwareVersion></firmwareVersion> <partNumber></partNumber>"
                         " <printerType></printerType><Alerts></Alerts></PrinterInformation>";
    QTest::newRow("forged attribute in the request stays a value")
        << "10.0.0.99" << "x\" status=\"OK" << "M"
        << unreachable("x&quot; status=&quot;OK");
}

void tst_Update::information()
{
    QFETCH(QString, ip);
    QFETCH(QString, hostname);
    QFETCH(QString, modelname);
    QFETCH(QByteArray, document);

    auto table = lookupTable();
    for (PrinterRecord &r : table->records)
        r.isNew = 0;
    publish(*table);

    // Twice in one cycle: both answers read the same snapshot.
    updater->requestPrinterInformation(ip, hostname, modelname);
    updater->requestPrinterInformation(ip, hostname, modelname);
    updater->runCycle();
    QCOMPARE(documents(), (QByteArrayList{document, document}));
    // The length counts the bytes delivered, entities and UTF-8 included.
    QVERIFY(deliveries.at(0).terminated);
    QCOMPARE(qstrlen(deliveries.at(0).document.constData()), uint(document.size()));
}

// A cycle keeps its lookup of the table while the printers stay as they
// were: one renamed, removed or added between cycles is answered at the
// next cycle as the table holds it then.
void tst_Update::informationFollowsTheTable()
{
    auto table = lookupTable();
    for (PrinterRecord &r : table->records)
        r.isNew = 0;
    publish(*table);
    const auto status = [this](const QString &hostname) {
        deliveries.clear();
        updater->requestPrinterInformation("192.168.10.11", hostname, "Orv Plotter A1");
        updater->runCycle();
        const QByteArray document = documents().value(0);
        const int start = document.indexOf("<status>") + 8;
        return document.mid(start, document.indexOf("</status>") - start);
    };
    QCOMPARE(status("plotter-a1"), QByteArray("Awake"));
    QCOMPARE(status("plotter-a1"), QByteArray("Awake"));

    setField(table->records[2].hostname, "plotter-a2");
    publish(*table);
    QCOMPARE(status("plotter-a1"), QByteArray("Unreachable"));
    QCOMPARE(status("plotter-a2"), QByteArray("Awake"));

    std::memset(&table->records[2], 0, sizeof table->records[2]);
    publish(*table);
    QCOMPARE(status("plotter-a2"), QByteArray("Unreachable"));

    PrinterRecord &late = table->records[700] =
        printer("plotter-a2", "192.168.10.11", "Orv Plotter A1");
    late.isNew = 0;
    setField(late.status, "Late");
    publish(*table);
    QCOMPARE(status("plotter-a2"), QByteArray("Late"));
}

void tst_Update::logFile_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<QString>("modelname");
    QTest::addColumn<QByteArray>("escapedHostname");
    QTest::addColumn<QString>("fileHostname");   // empty: printer not found, no file

    QTest::newRow("known printer") << "192.168.10.11" << "plotter-a1" << "Orv Plotter A1"
                                   << QByteArray("plotter-a1") << "plotter-a1";
    QTest::newRow("status plays no part") << "10.0.0.4" << "sheetfeed" << "Orv Sheetfeed"
                                          << QByteArray("sheetfeed") << "sheetfeed";
    QTest::newRow("unknown printer") << "10.0.0.99" << "ghost" << "M" << QByteArray("ghost") << "";
    QTest::newRow("letter case") << "192.168.10.11" << "PLOTTER-A1" << "Orv Plotter A1"
                                 << QByteArray("PLOTTER-A1") << "";
    QTest::newRow("slashes stay in the attribute, not in the file name")
        << "10.0.0.20" << "../up/a\\b" << "M" << QByteArray("../up/a\\b") << ".._up_a_b";
    QTest::newRow("quote in host name") << "10.0.0.11" << "quote\"" << "M&M"
                                        << QByteArray("quote&quot;") << "quote\"";
}

void tst_Update::logFile()
{
    QFETCH(QString, ip);
    QFETCH(QString, hostname);
    QFETCH(QString, modelname);
    QFETCH(QByteArray, escapedHostname);
    QFETCH(QString, fileHostname);

    auto table = lookupTable();
    table->records[20] = printer("../up/a\\b", "10.0.0.20", "M");
    for (PrinterRecord &r : table->records)
        r.isNew = 0;
    publish(*table);

    updater->requestPrinterLogFile(ip, hostname, modelname);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QByteArray output = standardOutput([this] { updater->runCycle(); });
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(output, QByteArray());
    QCOMPARE(deliveries.size(), 1);
    const QByteArray document = deliveries.at(0).document;

    if (fileHostname.isEmpty()) {
        QCOMPARE(document, notFound(escapedHostname));
        QVERIFY(!QDir("logs").exists());
        return;
    }
    // One time stamp, in the element and in the file name.
    const QRegularExpressionMatch stamp =
        QRegularExpression("<timestamp>(\\d+)</timestamp>").match(document);
    QVERIFY(stamp.hasMatch());
    const QString timestamp = stamp.captured(1);
    QVERIFY(timestamp.toLongLong() >= before && timestamp.toLongLong() <= after);
    const QString fileName = "PrinterLog-" + fileHostname + "-" + timestamp + ".log";
    QByteArray escapedFileName = fileName.toUtf8();
    escapedFileName.replace("\"", "&quot;");
    QCOMPARE(document, logFileOk(escapedHostname, escapedFileName, timestamp.toLatin1()));

    // The directory was created, and holds this one file and nothing else.
    QCOMPARE(QDir("logs").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{fileName});
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"logs"});
    QFile file("logs/" + fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Standard Orv printer logging file."));
}

void tst_Update::unwritableLogDirectory()
{
    auto table = lookupTable();
    publish(*table);
    QFile logs("logs");   // a plain file where the directory should be
    QVERIFY(logs.open(QIODevice::WriteOnly));
    logs.close();

    updater.reset(new DiscoveryUpdater(ControlSegment::instance()));
    QVERIFY(updater->init());
    updater->newSubscriberToPrinterLogFile(onLogFile, &deliveries);
    updater->requestPrinterLogFile("192.168.10.11", "plotter-a1", "Orv Plotter A1");
    const QByteArray output = standardOutput([this] { updater->runCycle(); });

    // Still "OK", the only other answer clients know being "not found", but
    // the failure is told on the console.
    QCOMPARE(deliveries.size(), 1);
    const QByteArray document = deliveries.at(0).document;
    const QRegularExpressionMatch stamp =
        QRegularExpression("<timestamp>(\\d+)</timestamp>").match(document);
    QVERIFY(stamp.hasMatch());
    const QByteArray fileName = "PrinterLog-plotter-a1-" + stamp.captured(1).toLatin1() + ".log";
    QCOMPARE(document, logFileOk("plotter-a1", fileName, stamp.captured(1).toLatin1()));
    QCOMPARE(output, " [DiscoveryUpdater] ERROR cannot write log file ./logs/" + fileName + "\n");
}

void tst_Update::requestsWithoutSubscriberAreDropped()
{
    publish(*lookupTable());
    updater.reset(new DiscoveryUpdater(ControlSegment::instance()));
    QVERIFY(updater->init());
    updater->requestPrinterInformation("192.168.10.11", "plotter-a1", "Orv Plotter A1");
    updater->requestPrinterLogFile("192.168.10.11", "plotter-a1", "Orv Plotter A1");
    updater->runCycle();
    QVERIFY(!QDir("logs").exists());

    // The skipped requests were consumed: a subscriber that comes now gets
    // nothing from them.
    updater->newSubscriberToPrinterInformation(onInformation, &deliveries);
    updater->newSubscriberToPrinterLogFile(onLogFile, &deliveries);
    updater->runCycle();
    QCOMPARE(kinds(), QByteArrayList());
    QVERIFY(!QDir("logs").exists());
}

void tst_Update::notReady()
{
    publish(*lookupTable());
    updater.reset(new DiscoveryUpdater(ControlSegment::instance()));   // no init()
    updater->newSubscriberToNewPrinter(onNewPrinter, &deliveries);
    updater->newSubscriberToPrinterInformation(onInformation, &deliveries);
    updater->requestPrinterInformation("192.168.10.11", "plotter-a1", "Orv Plotter A1");
    updater->runCycle();
    QCOMPARE(kinds(), QByteArrayList());
    QCOMPARE(int(segmentTable()->records[2].isNew), 1);

    // Requests wait for the first cycle of a ready updater.
    QVERIFY(updater->init());
    updater->runCycle();
    QCOMPARE(kinds(), (QByteArrayList{"new", "new", "new", "new", "new", "information"}));
}

// A flood is refused at the bound, per kind, until a cycle takes the queue.
void tst_Update::boundedQueues()
{
    publish(*lookupTable());
    updater.reset(new DiscoveryUpdater(ControlSegment::instance()));
    QVERIFY(updater->init());
    const int bound = int(DiscoveryUpdater::MaxWaitingRequests);
    for (int i = 0; i < bound; ++i)
        QVERIFY(updater->requestPrinterInformation("10.0.0.1", "nobody", "M"));
    QVERIFY(!updater->requestPrinterInformation("10.0.0.1", "nobody", "M"));
    QVERIFY(updater->requestPrinterLogFile("10.0.0.1", "nobody", "M"));
    updater->runCycle();
    QVERIFY(updater->requestPrinterInformation("10.0.0.1", "nobody", "M"));
}

void tst_Update::query_data()
{
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<bool>("null");
    QTest::addColumn<QByteArray>("document");

    QTest::newRow("found") << QByteArray("192.168.10.11") << false
        << Declaration + "<Information hostname=\"plotter-a1\" status=\"Awake\" firmwareVersion=\"FW 1\"/>";
    QTest::newRow("status Unreachable reported as it stands") << QByteArray("10.0.0.4") << false
        << Declaration + "<Information hostname=\"sheetfeed\" status=\"Unreachable\" firmwareVersion=\"FW 4\"/>";
    QTest::newRow("two records: highest slot") << QByteArray("10.0.0.6") << false
        << Declaration + "<Information hostname=\"twin\" status=\"in slot 9\" firmwareVersion=\"\"/>";
    QTest::newRow("escaped, non-ASCII kept") << QByteArray("10.0.0.11") << false
        << Declaration + "<Information hostname=\"quote&quot;\" status=\"Pr\xc3\xaat &lt;1&gt;\" firmwareVersion=\"\"/>";
    const QByteArray missing = Declaration
                               + "<Information hostname=\"\" status=\"Unreachable\" firmwareVersion=\"\"/>";
    QTest::newRow("free record") << QByteArray("10.0.0.13") << false << missing;
    QTest::newRow("trailing space") << QByteArray("10.0.0.4 ") << false << missing;
    QTest::newRow("null address") << QByteArray() << true << missing;
}

void tst_Update::query()
{
    QFETCH(QByteArray, ip);
    QFETCH(bool, null);
    QFETCH(QByteArray, document);

    publish(*lookupTable());
    PrinterInformation information;
    QVERIFY(information.init());
    char *buffer = nullptr;
    unsigned long size = 0;
    QVERIFY(information.getPrinterInformation(null ? nullptr : ip.constData(), &buffer, size));
    QCOMPARE(QByteArray(buffer, int(size)), document);
    QCOMPARE(buffer[size], '\0');
    delete[] buffer;

    // The query leaves the flags alone: pending printers are still announced.
    QCOMPARE(int(segmentTable()->records[2].isNew), 1);
}

void tst_Update::queryBeforeInit()
{
    publish(*lookupTable());
    PrinterInformation information;
    char *buffer = nullptr;
    unsigned long size = 0;
    QVERIFY(!information.getPrinterInformation("192.168.10.11", &buffer, size));
    QCOMPARE(QByteArray(buffer, int(size) + 1),
             Declaration + "<Information hostname=\"\" status=\"\" firmwareVersion=\"\"/>" + '\0');
    delete[] buffer;
}

void tst_Update::queryWithoutBuffer()
{
    publish(*lookupTable());
    PrinterInformation information;
    unsigned long size = 99;
    QVERIFY(!information.getPrinterInformation("192.168.10.11", nullptr, size));
    QVERIFY(information.init());
    QVERIFY(!information.getPrinterInformation("192.168.10.11", nullptr, size));
    QCOMPARE(size, 0ul);
}

QTEST_GUILESS_MAIN(tst_Update)
#include "tst_update.moc"
