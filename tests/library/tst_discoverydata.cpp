/*
 * Runs one DiscoveryData store through its life on a real shared segment: refused loads, a first
 * good load, copies, reloads and concurrent edits. A helper process plays the other side, holding,
 * probing or editing the segment. Tests write printers.xml into the current directory, call init()
 * and compare what copyOf() returns with the expected bytes. Segment and store carry over from one
 * test to the next, so the delays and records one test leaves are where the next begins.
 */
#include "definitions.h"
#include "segmentdir.h"
#include "discoverydata.h"
#include "fieldtext.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <atomic>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// Whatever the store prints between start and the call of lines().
class StdoutCapture
{
public:
    // The initialisers run before the body, so saved refers to the real output before stdout is
    // pointed at the file. Redirecting the descriptor catches text however it is written to
    // standard output.
    StdoutCapture() : file(std::tmpfile()), saved(dup(fileno(stdout)))
    {
        // Text buffered earlier still belongs to the old destination; without this flush it would
        // turn up among the captured lines.
        std::fflush(stdout);
        dup2(fileno(file), fileno(stdout));
    }
    ~StdoutCapture() { restore(); std::fclose(file); }
    // Ends the capture, then reads the file. A second call gives the same lines, as restore() then
    // does nothing.
    QStringList lines()
    {
        restore();
        QFile in;
        in.open(file, QIODevice::ReadOnly);
        // The redirected descriptor shares its offset with the file, which the writes have left at
        // the end.
        in.seek(0);
        return QString::fromUtf8(in.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    void restore()
    {
        // saved is -1 once the output is back, so the destructor can follow lines() without
        // closing a descriptor twice.
        if (saved < 0)
            return;
        // Must come before dup2(): what is still buffered belongs in the file, not on the real
        // output.
        std::fflush(stdout);
        dup2(saved, fileno(stdout));
        close(saved);
        saved = -1;
    }
    FILE *file;
    int saved;
};

// Atomic because the handler runs in whichever thread logs, and the last test logs from two.
std::atomic<int> lockWarnings(0);

void watchLockWarnings(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.contains(QLatin1String("already locked")))
        ++lockWarnings;
}

QString helper() { return QStringLiteral(SEGMENT_HELPER); }

// Returns "failed" on a timeout or a non-zero exit, so a comparison with the expected output, even
// an empty one, fails too.
QByteArray runHelper(const QStringList &arguments)
{
    QProcess process;
    process.start(helper(), arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return "failed";
    return process.readAllStandardOutput().trimmed();
}

// The file is closed on return, so its content is complete before init() reads it. A failing
// QVERIFY leaves only this function; the calling test goes on.
void writeDefinitions(const QByteArray &content)
{
    QFile file(QStringLiteral("printers.xml"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Gives the caller its own copy, which later reloads leave alone, so states from before and after
// a step can be compared. With clearNew the segment's isNew flags are cleared as well, as in an
// update cycle.
std::unique_ptr<PrinterTable> copyOf(bool clearNew)
{
    return std::unique_ptr<PrinterTable>(
        new PrinterTable(DiscoveryData::getInstance()->getPrinterTable(clearNew)));
}

bool allZero(const PrinterTable &table)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&table);
    return std::all_of(bytes, bytes + sizeof table, [](unsigned char b) { return b == 0; });
}

// Text that is no number reads as 0, so records 0 and 999 agree before the first edit arrives.
int counter(const PrinterRecord &record) { return readText(record.partNumber).toInt(); }

const QByteArray twoPrinters =
    "<Printers><Printer hostname=\"one\" ip=\"10.0.0.1\" modelname=\"M\">"
    "<Information status=\"Awake\"/></Printer>"
    "<Printer hostname=\"two\" ip=\"10.0.0.2\" modelname=\"M\"/></Printers>";

} // namespace

class tst_DiscoveryData : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // In this order: the store is one per process.
    void beforeInit();
    void initFailure_data();
    void initFailure();
    void initOverwritesExistingSegment();
    void copyAndClear();
    void keptSnapshotFollows_data();
    void keptSnapshotFollows();
    void headerRefreshesDelays();
    void failedReloadKeepsTable();
    void surplusIsReported();
    void editsAreNeverLost_data();
    void editsAreNeverLost();

private:
    SegmentDir segmentDir;
    QTemporaryDir workDir;
    // Borrowed from getInstance(), not owned.
    DiscoveryData *store = nullptr;
};

void tst_DiscoveryData::initTestCase()
{
    QVERIFY(segmentDir.useAsTempDir());
    QVERIFY(workDir.isValid());
    QVERIFY(QDir::setCurrent(workDir.path()));
    store = DiscoveryData::getInstance();
}

// Without a segment both kinds of copy give zeros, yet the delays must stay at 1 and 5 rather than
// take the 0 and 0 of that empty table.
void tst_DiscoveryData::beforeInit()
{
    QCOMPARE(store->getMinSeconds(), 1);
    QCOMPARE(store->getMaxSeconds(), 5);
    QVERIFY(allZero(*copyOf(false)));
    QVERIFY(allZero(*copyOf(true)));
    QCOMPARE(store->getMinSeconds(), 1);
    QCOMPARE(store->getMaxSeconds(), 5);
}

void tst_DiscoveryData::initFailure_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");

    const QString notFound = " [DiscoveryUpdater] ERROR file printers.xml not found";
    const QString notCorrect = " [DiscoveryUpdater] ERROR file printers.xml content is not correct.";
    QTest::newRow("no file") << false << QByteArray() << notFound;
    QTest::newRow("empty file") << true << QByteArray() << notCorrect;
    QTest::newRow("not XML") << true << QByteArray("printers: 3\n") << notCorrect;
    // A sparse file: the limit is checked before anything is read.
    QTest::newRow("larger than the limit") << true << QByteArray("sparse")
        << QString(" [DiscoveryUpdater] ERROR file printers.xml is larger than %1 MiB.")
               .arg(MaxDefinitionFileMiB);
    // A file of about 64 KB that would expand to 20000 * 4000 = 80 million characters; it must be
    // refused like malformed XML.
    QTest::newRow("entity expansion") << true
        << QByteArray("<!DOCTYPE r [<!ENTITY e \"" + QByteArray(4000, 'x') + "\">]><r><Printer hostname=\""
                      + QByteArray("&e;").repeated(20000) + "\"/></r>")
        << notCorrect;
}

void tst_DiscoveryData::initFailure()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    // The previous row's file would otherwise still be there for a row that wants none.
    QFile::remove(QStringLiteral("printers.xml"));
    if (present)
        writeDefinitions(content);
    // The content is only a marker: the file is stretched to one byte over the limit, the smallest
    // size to be refused.
    if (content == "sparse")
        QVERIFY(QFile::resize(QStringLiteral("printers.xml"), MaxDefinitionFileBytes + 1));
    StdoutCapture capture;
    QVERIFY(!store->init());
    QCOMPARE(capture.lines(), QStringList({" [DiscoveryData] Init", message}));
    QVERIFY(allZero(*copyOf(false)));
    // A failed first load must not leave a segment behind for other processes to find.
    QCOMPARE(runHelper({"probe"}), QByteArray("absent"));
}

void tst_DiscoveryData::initOverwritesExistingSegment()
{
    // A segment left filled with 0xAB by another process, still attached.
    QProcess holder;
    holder.start(helper(), {"hold", QString::number(sizeof(PrinterTable))});
    // init() may start only once the helper has its segment, or there would be nothing to
    // overwrite.
    QVERIFY(holder.waitForReadyRead(30000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("ready"));

    writeDefinitions(twoPrinters);
    StdoutCapture capture;
    QVERIFY(store->init());
    QCOMPARE(capture.lines(), QStringList({" [DiscoveryData] Init",
                                           "Size of shared memory: 1742008 -1742008"}));
    // Only now may the helper go: the segment had to stay attached during init().
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(30000));

    const std::unique_ptr<PrinterTable> table = copyOf(false);
    QCOMPARE(table->minSeconds, 1);
    QCOMPARE(table->maxSeconds, 5);
    QCOMPARE(readText(table->records[0].hostname), QStringLiteral("one"));
    QCOMPARE(readText(table->records[0].status), QStringLiteral("Awake"));
    QCOMPARE(readText(table->records[1].ip), QStringLiteral("10.0.0.2"));
    QCOMPARE(int(table->records[1].inUse), 1);
    // Slots 2 to 999 must be zero to the last byte. Any 0xAB left there would mean that only the
    // used records were written.
    PrinterTable expectedRest;
    std::memset(&expectedRest, 0, sizeof expectedRest);
    QVERIFY(std::memcmp(&table->records[2], &expectedRest.records[2],
                        sizeof(PrinterRecord) * (PrinterSlots - 2)) == 0);
    // The segment outlives the helper because the store is attached to it.
    QCOMPARE(runHelper({"probe"}), QByteArray("attached 1742008"));
}

void tst_DiscoveryData::copyAndClear()
{
    // Loads the two printers left in printers.xml by the test before, which marks both as new
    // again.
    QVERIFY(store->init());
    QCOMPARE(int(copyOf(false)->records[1].isNew), 1);
    QCOMPARE(int(copyOf(false)->records[1].isNew), 1);   // a query changes nothing

    const std::unique_ptr<PrinterTable> cycle = copyOf(true);
    QCOMPARE(int(cycle->records[0].isNew), 1);   // the flags as they were
    QCOMPARE(int(cycle->records[1].isNew), 1);

    const std::unique_ptr<PrinterTable> after = copyOf(false);
    for (const PrinterRecord &record : after->records)
        QCOMPARE(int(record.isNew), 0);
    QCOMPARE(int(after->records[1].inUse), 1);
    // With the two flags put back, the copies must match byte for byte: clearing touches nothing
    // but isNew.
    after->records[0].isNew = 1;
    after->records[1].isNew = 1;
    QVERIFY(std::memcmp(after.get(), cycle.get(), sizeof(PrinterTable)) == 0);
}

void tst_DiscoveryData::keptSnapshotFollows_data()
{
    // Each list is a series of reloads into one kept table. With 5 then 1, slots 1 to 4 are freed
    // and must be emptied in the kept table too.
    QTest::addColumn<QList<int>>("printers");
    QTest::newRow("more printers") << QList<int>{2, 5};
    QTest::newRow("fewer printers") << QList<int>{5, 1};
    QTest::newRow("none, then some") << QList<int>{3, 0, 4};
    QTest::newRow("the whole table, then one") << QList<int>{PrinterSlots, 1};
}

// A cycle's kept table copies only the records in use now or before: after
// each reload it must equal a whole copy, byte for byte, freed slots
// included, and the segment must lose its flags as with a whole copy.
void tst_DiscoveryData::keptSnapshotFollows()
{
    QFETCH(QList<int>, printers);
    const std::unique_ptr<PrinterTable> kept(new PrinterTable());
    for (const int count : printers) {
        QByteArray xml = "<Printers>";
        // The name carries slot and count, so slot 0 goes from "p0-5" to "p0-1" and a stale record
        // shows. Slot 999 gets 10.0.3.249.
        for (int i = 0; i < count; ++i)
            xml += "<Printer hostname=\"p" + QByteArray::number(i) + "-" + QByteArray::number(count)
                   + "\" ip=\"10.0." + QByteArray::number(i / 250) + "."
                   + QByteArray::number(i % 250) + "\"/>";
        writeDefinitions(xml + "</Printers>");
        QVERIFY(store->init());
        // Taken before the refresh, while the flags are still set; afterwards the segment's flags
        // are cleared and the two would differ.
        const std::unique_ptr<PrinterTable> whole = copyOf(false);
        store->refreshPrinterTable(*kept);
        QVERIFY2(std::memcmp(kept.get(), whole.get(), sizeof(PrinterTable)) == 0,
                 qPrintable(QString("after a reload with %1 printers").arg(count)));
        const std::unique_ptr<PrinterTable> after = copyOf(false);
        for (const PrinterRecord &record : after->records)
            QCOMPARE(int(record.isNew), 0);
    }
}

void tst_DiscoveryData::headerRefreshesDelays()
{
    QCOMPARE(runHelper({"header", "2", "8"}), QByteArray());
    // The getters answer from the store's own values, which follow the segment's header only when
    // a table is copied, with or without clearing.
    QCOMPARE(store->getMinSeconds(), 1);
    copyOf(false);
    QCOMPARE(store->getMinSeconds(), 2);
    QCOMPARE(store->getMaxSeconds(), 8);
    QCOMPARE(runHelper({"header", "0", "3"}), QByteArray());
    copyOf(true);
    QCOMPARE(store->getMinSeconds(), 0);
    QCOMPARE(store->getMaxSeconds(), 3);
}

void tst_DiscoveryData::failedReloadKeepsTable()
{
    const std::unique_ptr<PrinterTable> before = copyOf(false);
    // The root element is left open after a complete printer, so the error comes when "changed"
    // has already been parsed; none of it may reach the table.
    writeDefinitions("<Printers><Printer hostname=\"changed\"/>");
    QVERIFY(!store->init());
    QVERIFY(std::memcmp(copyOf(false).get(), before.get(), sizeof(PrinterTable)) == 0);
    // The header test left 3 here, so a failed load that reset the delay to 5 would be noticed.
    QCOMPARE(store->getMaxSeconds(), before->maxSeconds);

    writeDefinitions("<Printers><Printer hostname=\"changed\"/></Printers>");
    QVERIFY(store->init());
    const std::unique_ptr<PrinterTable> reloaded = copyOf(false);
    QCOMPARE(readText(reloaded->records[0].hostname), QStringLiteral("changed"));
    QCOMPARE(int(reloaded->records[1].inUse), 0);
    QCOMPARE(reloaded->maxSeconds, 5);
}

void tst_DiscoveryData::surplusIsReported()
{
    // 1 + 1001 printers leave 2 over the 1000 slots, and 15 + 4 alerts leave 4 over. The surplus
    // is reported, but the load succeeds.
    QByteArray xml = "<r><Printer><Alerts>" + QByteArray("<Alert>a</Alert>").repeated(AlertSlots + 4)
        + "</Alerts></Printer>" + QByteArray("<Printer/>").repeated(PrinterSlots + 1) + "</r>";
    writeDefinitions(xml);
    StdoutCapture capture;
    QVERIFY(store->init());
    QCOMPARE(capture.lines(),
             QStringList({" [DiscoveryData] Init",
                          " [DiscoveryData] WARNING file printers.xml: 2 printers beyond the first "
                          "1000 skipped",
                          " [DiscoveryData] WARNING file printers.xml: 4 alerts beyond the first 15 "
                          "of their printer skipped",
                          "Size of shared memory: 1742008 -1742008"}));
    QCOMPARE(int(copyOf(false)->records[PrinterSlots - 1].inUse), 1);
}

void tst_DiscoveryData::editsAreNeverLost_data()
{
    QTest::addColumn<bool>("queries");
    QTest::newRow("update cycles and an editing process") << false;
    QTest::newRow("with a thread querying the store") << true;
}

// Another process edits records 0 and 999 in one hold each while update
// cycles clear the flags (and a second thread queries). A copy that mixes two
// edits shows the two records apart; an edit overwritten by a cycle's
// write-back makes the count go back or end short.
void tst_DiscoveryData::editsAreNeverLost()
{
    QFETCH(bool, queries);
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer finds a missing hold by the order of the accesses, not
    // by luck of timing, so far fewer rounds do; each copy of the table costs
    // a hundred times more under it.
    const int edits = 300;
#else
    const int edits = 3000;
#endif
    writeDefinitions(twoPrinters);
    QVERIFY(store->init());
    lockWarnings = 0;
    const QtMessageHandler previous = qInstallMessageHandler(watchLockWarnings);

    std::atomic<bool> stop(false);
    std::atomic<int> queryFaults(0);
    std::atomic<int> queryCount(0);
    std::thread query;
    if (queries) {
        query = std::thread([&] {
            int last = 0;
            while (!stop) {
                const std::unique_ptr<PrinterTable> t = copyOf(false);
                const int seen = counter(t->records[0]);
                // Faults are counted and compared after the join, since a failing check macro
                // would only return from the lambda.
                if (seen != counter(t->records[PrinterSlots - 1]) || seen < last)
                    ++queryFaults;
                last = seen;
                ++queryCount;
            }
        });
    }

    QProcess editor;
    editor.start(helper(), {"edit", QString::number(edits)});
    QVERIFY(editor.waitForStarted(30000));
    int cycleFaults = 0;
    int last = 0;
    // No edit has this number, so a run in which no flag was ever seen cannot pass.
    int announced = -1;
    bool running = true;
    while (running) {
        // Decided before the copy, so the last round copies the table after the editor has ended
        // and must see its final edit. The wait of up to 1 ms also lets QProcess notice the exit.
        running = editor.state() != QProcess::NotRunning && !editor.waitForFinished(1);
        const std::unique_ptr<PrinterTable> t = copyOf(true);
        const int seen = counter(t->records[0]);
        if (seen != counter(t->records[PrinterSlots - 1]) || seen < last)
            ++cycleFaults;
        last = seen;
        if (t->records[0].isNew)
            announced = seen;
    }
    stop = true;
    if (query.joinable())
        query.join();
    qInstallMessageHandler(previous);

    QCOMPARE(editor.exitCode(), 0);
    QCOMPARE(editor.readAllStandardOutput().trimmed(), "edited " + QByteArray::number(edits));
    QCOMPARE(cycleFaults, 0);
    QCOMPARE(queryFaults.load(), 0);
    QCOMPARE(lockWarnings.load(), 0);
    QCOMPARE(last, edits);
    QCOMPARE(announced, edits);   // the latest edit was announced, not cleared unseen
    // Without a single query the zero faults above would prove nothing.
    if (queries)
        QVERIFY(queryCount > 0);
}

QTEST_GUILESS_MAIN(tst_DiscoveryData)
#include "tst_discoverydata.moc"
