// fauxprint-ctl while the library runs update cycles in another process:
// edits reach the client's announcements and information answers, and none
// is lost to the cycles' own writes to the segment. Every cycle rewrites the segment to clear the announcement flags; an edit
// that landed between its read and its write-back would be lost without the
// shared lock. With both delays at 0 the cycles run back to back, so the
// edits meet them often (without the lock, several of 60 edits get lost).
#include "ctlrun.h"
#include "segmentdir.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace {

const QByteArray Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The tool's exit status.
int ctlStatus(const QStringList &arguments)
{
    return runCtl(arguments).status;
}

QJsonDocument ctlJson(const QStringList &arguments)
{
    return QJsonDocument::fromJson(runCtl(arguments + QStringList{ "--json" }).out);
}

// Printers still waiting for their announcement, -1 without simulator.
int pending()
{
    const QJsonObject status = ctlJson({ "status" }).object();
    return status.value("simulator").toBool() ? status.value("pending").toInt() : -1;
}

QByteArray announcement(const QByteArray &hostname, const QByteArray &ip,
                        const QByteArray &model)
{
    return "new " + Declaration + "<Printer hostname=\"" + hostname + "\" ip=\"" + ip
           + "\" modelname=\"" + model + "\"/>";
}

QByteArray information(const QByteArray &hostname, const QByteArray &status,
                       const QByteArray &firmware, const QByteArray &partNumber,
                       const QByteArray &type, const QByteArrayList &alerts)
{
    QByteArray answer = "info " + Declaration + "<PrinterInformation hostname= \"" + hostname
                        + "\"> <status>" + status + "</status> <firmwareVersion>" + firmware
                        + "</firmwareVersion> <partNumber>" + partNumber
                        + "</partNumber> <printerType>" + type + "</printerType><Alerts>";
    for (const QByteArray &alert : alerts)
        answer += "<Alert>" + alert + "</Alert>";
    return answer + "</Alerts></PrinterInformation>";
}

QByteArray unreachable(const QByteArray &hostname)
{
    return "info " + Declaration + "<PrinterInformation hostname= \"" + hostname
           + "\"> <status>Unreachable</status></PrinterInformation>";
}

QMap<int, QString> hostnames()
{
    QMap<int, QString> bySlot;
    for (const QJsonValue &printer : ctlJson({ "list" }).array())
        bySlot.insert(printer["slot"].toInt(), printer["hostname"].toString());
    return bySlot;
}

} // namespace

class tst_CtlLive : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void editReachesClient_data();
    void editReachesClient();
    void editsSurviveCycles();
    void importAnnouncesEveryPrinter();

private:
    int count(const QByteArray &line);
    void request(const QByteArray &ip, const QByteArray &hostname, const QByteArray &model);

    SegmentDir segmentDir;
    QTemporaryDir work;
    QProcess host;
};

// Lines the host has written so far that equal line.
int tst_CtlLive::count(const QByteArray &line)
{
    return countLines(work.filePath("host.log"), line);
}

void tst_CtlLive::request(const QByteArray &ip, const QByteArray &hostname,
                          const QByteArray &model)
{
    host.write("info " + ip + '|' + hostname + '|' + model + '\n');
    QVERIFY(host.waitForBytesWritten(10000));
}

void tst_CtlLive::initTestCase()
{
    QVERIFY(segmentDir.useAsTempDir());
    QVERIFY(work.isValid());
    QVERIFY(QFile::copy(QStringLiteral(EXAMPLE_PRINTERS), work.filePath("printers.xml")));
    QCOMPARE(ctlStatus({ "status" }), 3);

    // The library talks on every cycle: to a file, so that it never waits
    // for a full pipe.
    host.setStandardOutputFile(work.filePath("host.log"));
    host.start(QStringLiteral(CTL_SIMHOST), { work.path() });
    QVERIFY(host.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(ctlStatus({ "status" }), 0, 30000);
    QCOMPARE(ctlStatus({ "delays", "0", "0" }), 0);   // cycles back to back
    // The cycles have announced what the library loaded.
    QTRY_COMPARE_WITH_TIMEOUT(pending(), 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(count(announcement("virtual-queue", "127.0.0.1",
                                                 "Orv Virtual Printer")), 1, 30000);
    QCOMPARE(count(announcement("plotter-a1", "192.168.10.11", "Orv Plotter A1")), 1);
}

void tst_CtlLive::cleanupTestCase()
{
    stopHost(host);
}

void tst_CtlLive::editReachesClient_data()
{
    QTest::addColumn<QStringList>("edit");
    QTest::addColumn<QByteArray>("announced");   // the edit's announcement, if any
    QTest::addColumn<QByteArrayList>("identification");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("status Unreachable gives the short answer")
        << QStringList{ "set", "0", "--status", "Unreachable" }
        << announcement("plotter-a1", "192.168.10.11", "Orv Plotter A1")
        << QByteArrayList{ "192.168.10.11", "plotter-a1", "Orv Plotter A1" }
        << unreachable("plotter-a1");
    QTest::newRow("an added alert follows the others")
        << QStringList{ "set", "1", "--alert", "Door open" }
        << announcement("plotter-b2", "192.168.10.12", "Orv Plotter B2")
        << QByteArrayList{ "192.168.10.12", "plotter-b2", "Orv Plotter B2" }
        << information("plotter-b2", "Busy with activities", "3.5.0", "PB2-0042", "Printer LP2",
                       { "Paper roll almost empty", "Door open" });
    QTest::newRow("a renamed printer answers to its new name")
        << QStringList{ "set", "3", "--hostname", "renamed-d4", "--clear-alerts" }
        << announcement("renamed-d4", "192.168.10.14", "Orv Sheetfeed D4")
        << QByteArrayList{ "192.168.10.14", "renamed-d4", "Orv Sheetfeed D4" }
        << information("renamed-d4", "Sleep", "1.3.0", "SD4-2200", "Printer PP2", {});
    QTest::newRow("a deleted printer is unknown")
        << QStringList{ "delete", "2" } << QByteArray()
        << QByteArrayList{ "192.168.10.13", "sheetfeed-c3", "Orv Sheetfeed C3" }
        << unreachable("sheetfeed-c3");
    QTest::newRow("send announces again without change")
        << QStringList{ "send", "5" }
        << announcement("virtual-queue", "127.0.0.1", "Orv Virtual Printer")
        << QByteArrayList{ "127.0.0.1", "virtual-queue", "Orv Virtual Printer" }
        << information("virtual-queue", "Awake", "1.0.0", "VQ-0001", "Virtual",
                       { "Queue paused by operator" });
}

void tst_CtlLive::editReachesClient()
{
    QFETCH(QStringList, edit);
    QFETCH(QByteArray, announced);
    QFETCH(QByteArrayList, identification);
    QFETCH(QByteArray, answer);

    const int announcedBefore = announced.isEmpty() ? 0 : count(announced);
    const int answeredBefore = count(answer);
    QCOMPARE(ctlStatus(edit), 0);
    // The edit is in the segment before the request is queued, so the cycle
    // that answers it has read the edit.
    request(identification[0], identification[1], identification[2]);
    QTRY_COMPARE_WITH_TIMEOUT(count(answer), answeredBefore + 1, 30000);
    if (!announced.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(count(announced), announcedBefore + 1, 30000);
}

void tst_CtlLive::editsSurviveCycles()
{
    const int first = 100;
    const int edits = 60;
    const int before = hostnames().size();
    for (int slot = first; slot < first + edits; ++slot) {
        QCOMPARE(ctlStatus({ "set", QString::number(slot), "--hostname",
                          QStringLiteral("edit-%1").arg(slot), "--ip", "10.9.0.1", "--modelname",
                          "Edited" }),
                 0);
    }
    QCOMPARE(ctlStatus({ "delete", "1" }), 0);
    QCOMPARE(ctlStatus({ "set", "0", "--hostname", "renamed" }), 0);

    // Wait until the cycles have cleared every flag, so that each edit went
    // through at least one of their write-backs.
    QTRY_COMPARE_WITH_TIMEOUT(pending(), 0, 30000);
    const QMap<int, QString> bySlot = hostnames();
    QCOMPARE(bySlot.size(), before - 1 + edits);
    QCOMPARE(bySlot.value(0), QStringLiteral("renamed"));
    QVERIFY(!bySlot.contains(1));
    for (int slot = first; slot < first + edits; ++slot)
        QCOMPARE(bySlot.value(slot), QStringLiteral("edit-%1").arg(slot));
    const QJsonObject status = ctlJson({ "status" }).object();
    QCOMPARE(status.value("minSeconds").toInt(), 0);
    QCOMPARE(status.value("maxSeconds").toInt(), 0);
}

void tst_CtlLive::importAnnouncesEveryPrinter()
{
    const QByteArray first = announcement("plotter-a1", "192.168.10.11", "Orv Plotter A1");
    const QByteArray last = announcement("virtual-queue", "127.0.0.1", "Orv Virtual Printer");
    const int firstBefore = count(first);
    const int lastBefore = count(last);

    QCOMPARE(ctlStatus({ "import", QStringLiteral(EXAMPLE_PRINTERS) }), 0);
    QTRY_COMPARE_WITH_TIMEOUT(count(last), lastBefore + 1, 30000);
    QCOMPARE(count(first), firstBefore + 1);

    const Run status = runCtl({ "status" });
    QCOMPARE(status.status, 0);
    QVERIFY2(status.out.contains("printers: 6\n") && status.out.contains("delays: 0 0\n"),
             status.out.constData());
    request("192.168.10.13", "sheetfeed-c3", "Orv Sheetfeed C3");
    const QByteArray answer = information("sheetfeed-c3", "With alerts", "1.2.7", "SC3-1100",
                                          "Printer PP1", { "Tray 2 empty",
                                          "Paper jam in duplex unit", "Toner black low" });
    QTRY_COMPARE_WITH_TIMEOUT(count(answer), 1, 30000);
}

QTEST_GUILESS_MAIN(tst_CtlLive)
#include "tst_ctl_live.moc"
