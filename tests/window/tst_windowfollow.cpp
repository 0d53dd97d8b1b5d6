// The control window and a segment that changes under it: the slot numbers on
// its rows, what other tools change, the edit fields of a printer changed
// elsewhere, the simulator coming and going, a slot freed by another tool, a
// lock that cannot be taken, a segment shorter than the table.
#include "windowfixture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QScrollBar>

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cstddef>

namespace {

// The window shows a change by itself within about a second; the wait allows
// for a slow machine.
constexpr int FollowTimeout = 5000;

const QString Found = QStringLiteral("Discovery simulator found");
const QString Slot2ChangedElsewhere =
    QStringLiteral("Slot 2 changed elsewhere: Change will write what you see");

// The edit fields in the order fields() reads them, then the alert list.
const QStringList FieldNames = {"lineEdit_HostName", "lineEdit_IP", "lineEdit_ModelName",
                                "lineEdit_FWVersion", "lineEdit_PartNumber", "comboBox_Status",
                                "comboBox_printerType", "listWidget_alerts"};

// A record's texts in that order, and its alerts without the empty slots.
QStringList storedTexts(const PrinterRecord &r)
{
    return {readText(r.hostname), readText(r.ip), readText(r.modelname),
            readText(r.firmwareVersion), readText(r.partNumber), readText(r.status),
            readText(r.printerType)};
}

QStringList storedAlerts(const PrinterRecord &r)
{
    QStringList alerts;
    for (const auto &alert : r.alerts) {
        if (alert[0])
            alerts << readText(alert);
    }
    return alerts;
}

} // namespace

class tst_WindowFollow : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void cleanup() { stop(); }

    void rowHeadersAreSlotNumbers();
    void showsOtherWritersUndisturbed_data();
    void showsOtherWritersUndisturbed();
    void selectedSlotChangedElsewhere_data();
    void selectedSlotChangedElsewhere();
    void reselectingClearsMarks();
    void refreshKey();
    void findsSimulatorStartedLater();
    void simulatorGoesAndComesBack();
    void sendLeavesFreedSlotFree();
    void lockFailureWritesNothing();
    void shortSegment();
};

void tst_WindowFollow::rowHeadersAreSlotNumbers()
{
    QVERIFY(start(nullptr));
    for (int r = 0; r < PrinterSlots; ++r) {
        const QTableWidgetItem *header = tableWidget()->verticalHeaderItem(r);
        QVERIFY2(header && header->text() == QString::number(r), qPrintable(QString::number(r)));
    }
}

void tst_WindowFollow::showsOtherWritersUndisturbed_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("fields");   // empty: the slot is freed
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("message");

    QTest::newRow("printer renamed")
        << 0 << QStringList({"renamed-elsewhere", "192.168.10.11"})
        << QStringList({"renamed-elsewhere", "192.168.10.11", "", "", "", "", ""}) << Found;
    // Only the text tells this one apart: every cell keeps its length.
    const QStringList sameLength = {"plotter-z9", "192.168.10.11", "Orv Plotter A1", "3.4.1",
                                    "Awake", "PA1-0001", "Printer LP1"};
    QTest::newRow("printer renamed to a name of the same length") << 0 << sameLength
                                                                  << sameLength << Found;
    QTest::newRow("printer added in a free slot")
        << 10 << QStringList({"added-elsewhere", "10.0.0.10", "Orv Plotter A1"})
        << QStringList({"added-elsewhere", "10.0.0.10", "Orv Plotter A1", "", "", "", ""})
        << Found;
    QTest::newRow("printer deleted") << 1 << QStringList() << Dashes << Found;
    QTest::newRow("the selected printer changed")
        << 2 << QStringList({"changed-under-the-operator"})
        << QStringList({"changed-under-the-operator", "", "", "", "", "", ""})
        << Slot2ChangedElsewhere;
}

// While the operator edits row 2, another tool changes the segment: the
// window shows it without moving the selection, the edit fields, the alert
// list being edited or the scroll position. A change to row 2 itself is
// announced in the status bar.
void tst_WindowFollow::showsOtherWritersUndisturbed()
{
    QFETCH(int, row);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, shown);
    QFETCH(QString, message);

    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    window->show();
    select(2);
    child<QLineEdit>("lineEdit_HostName")->setText("typed-not-stored");
    alertList()->setCurrentRow(1);
    alertList()->editItem(alertList()->item(1));
    auto *alertEditor = alertList()->viewport()->findChild<QLineEdit *>();
    QVERIFY(alertEditor);
    alertEditor->setText("half-typed");
    QScrollBar *scroll = tableWidget()->verticalScrollBar();
    scroll->setValue(scroll->maximum() / 2);
    const int scrolled = scroll->value();

    segment->edit([&](PrinterTable &t) {
        t.records[row] = PrinterRecord{};
        if (!fields.isEmpty())
            setPrinter(t.records[row], fields);
        for (PrinterRecord &r : t.records)
            r.isNew = 0;   // the library's cycle, which shows nothing
    });
    QTRY_COMPARE_WITH_TIMEOUT(shownRow(row), shown, FollowTimeout);

    QCOMPARE(tableWidget()->currentRow(), 2);
    QCOMPARE(tableWidget()->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(child<QLineEdit>("lineEdit_HostName")->text(), QString("typed-not-stored"));
    QCOMPARE(alertList()->count(), 2);
    QCOMPARE(alertList()->currentRow(), 1);
    QCOMPARE(alertList()->viewport()->findChild<QLineEdit *>(), alertEditor);
    QCOMPARE(alertEditor->text(), QString("half-typed"));
    QCOMPARE(scroll->value(), scrolled);
    QTRY_COMPARE_WITH_TIMEOUT(status(), message, FollowTimeout);
}

void tst_WindowFollow::selectedSlotChangedElsewhere_data()
{
    QTest::addColumn<QString>("edit");        // what the operator does to row 2 first
    QTest::addColumn<bool>("freed");          // elsewhere: freed, or status and one alert
    QTest::addColumn<QStringList>("marked");  // empty: the fields follow

    const QStringList statusAndAlerts = {"comboBox_Status", "listWidget_alerts"};
    QTest::newRow("untouched fields follow") << "" << false << QStringList();
    QTest::newRow("untouched fields follow a freed slot") << "" << true << QStringList();
    QTest::newRow("a host name typed back to the stored one counts as untouched")
        << "host name and back" << false << QStringList();
    QTest::newRow("typed host name stays") << "host name" << false << statusAndAlerts;
    QTest::newRow("chosen status stays") << "status" << false << statusAndAlerts;
    QTest::newRow("added alert stays") << "add alert" << false << statusAndAlerts;
    QTest::newRow("alert being edited stays") << "alert editor" << false << statusAndAlerts;
    QTest::newRow("typed host name stays in a freed slot")
        << "host name" << true << FieldNames;
}

// Row 2 is selected when another tool changes it, as
// `fauxprint-ctl set 2 --status Unreachable --alert "New alert from ctl"` or
// `delete 2` would. Fields the operator has not edited take the change over;
// edited ones stay as typed, the status bar says so, the fields that changed
// elsewhere are marked, and Change stores what the operator sees.
void tst_WindowFollow::selectedSlotChangedElsewhere()
{
    QFETCH(QString, edit);
    QFETCH(bool, freed);
    QFETCH(QStringList, marked);

    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    window->show();
    select(2);
    auto *hostName = child<QLineEdit>("lineEdit_HostName");
    auto *statusBox = child<QComboBox>("comboBox_Status");
    QLineEdit *alertEditor = nullptr;
    if (edit == "host name and back") {
        const QString stored = hostName->text();
        hostName->setText("typed-by-operator");
        hostName->setText(stored);
    } else if (edit == "host name") {
        hostName->setText("typed-by-operator");
    } else if (edit == "status") {
        statusBox->setCurrentText("Busy with activities");
    } else if (edit == "add alert") {
        click("pushButton_AddAlert");
    } else if (edit == "alert editor") {
        alertList()->editItem(alertList()->item(0));
        alertEditor = alertList()->viewport()->findChild<QLineEdit *>();
        QVERIFY(alertEditor);
        alertEditor->setText("half-typed");
    }
    auto fields = [&] {
        QStringList shown;
        for (const QString &name : FieldNames.mid(0, 5))
            shown << child<QLineEdit>(name)->text();
        return shown << statusBox->currentText()
                     << child<QComboBox>("comboBox_printerType")->currentText();
    };
    auto alerts = [&] {
        QStringList shown;
        for (int i = 0; i < alertList()->count(); ++i)
            shown << alertList()->item(i)->text();
        return shown;
    };
    const QStringList typedFields = fields(), typedAlerts = alerts();

    segment->edit([&](PrinterTable &t) {
        PrinterRecord &r = t.records[2];
        if (freed) {
            r = PrinterRecord{};
        } else {
            copyText(r.status, QStringLiteral("Unreachable"));
            copyText(r.alerts[3], QStringLiteral("New alert from ctl"));
        }
    });
    const PrinterRecord now = segment->record(2);

    if (marked.isEmpty()) {
        QStringList expected = storedTexts(now);
        expected[5] = freed ? "Unknown" : "Unreachable";   // a free slot's empty status
        QTRY_COMPARE_WITH_TIMEOUT(fields(), expected, FollowTimeout);
        QCOMPARE(alerts(), storedAlerts(now));
        QCOMPARE(status(), Found);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(status(), Slot2ChangedElsewhere, FollowTimeout);
        QCOMPARE(fields(), typedFields);
        QCOMPARE(alerts(), typedAlerts);
        if (alertEditor)
            QCOMPARE(alertEditor->text(), QString("half-typed"));
        for (const QString &name : FieldNames) {
            QWidget *field = child(name);
            QCOMPARE(field->property("changedElsewhere").toBool(), marked.contains(name));
            QCOMPARE(field->toolTip().isEmpty(), !marked.contains(name));
        }
        QCOMPARE(statusBox->toolTip(), freed ? QString("Changed elsewhere to: Unknown")
                                             : QString("Changed elsewhere to: Unreachable"));
        QVERIFY2(alertList()->toolTip().contains(freed ? "(no alerts)" : "New alert from ctl"),
                 qPrintable(alertList()->toolTip()));
        if (freed)
            QCOMPARE(hostName->toolTip(), QString("Changed elsewhere to: (empty)"));
    }

    if (alertEditor)
        QTest::keyClick(alertEditor, Qt::Key_Return);   // ends the edit, as leaving it does
    const QStringList seenFields = fields(), seenAlerts = alerts();
    click("modifyPushButton");
    const PrinterRecord stored = segment->record(2);
    QCOMPARE(storedTexts(stored), seenFields);
    QCOMPARE(storedAlerts(stored), seenAlerts);
    QCOMPARE(status(), Found);
    for (const QString &name : FieldNames)
        QVERIFY2(!child(name)->property("changedElsewhere").toBool(), qPrintable(name));
}

void tst_WindowFollow::reselectingClearsMarks()
{
    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    select(2);
    child<QLineEdit>("lineEdit_HostName")->setText("typed-by-operator");
    segment->edit([](PrinterTable &t) { copyText(t.records[2].status, QStringLiteral("Awake")); });
    QTRY_COMPARE_WITH_TIMEOUT(status(), Slot2ChangedElsewhere, FollowTimeout);
    QVERIFY(child("comboBox_Status")->property("changedElsewhere").toBool());

    select(1);
    QCOMPARE(status(), Found);
    select(2);
    QCOMPARE(child<QComboBox>("comboBox_Status")->currentText(), QString("Awake"));
    QCOMPARE(child<QLineEdit>("lineEdit_HostName")->text(), QString::fromUtf8("drucker-büro"));
    for (const QString &name : FieldNames) {
        QVERIFY2(!child(name)->property("changedElsewhere").toBool(), qPrintable(name));
        QVERIFY2(child(name)->toolTip().isEmpty(), qPrintable(name));
    }
}

void tst_WindowFollow::refreshKey()
{
    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    segment->edit([](PrinterTable &t) { copyText(t.records[0].hostname, QStringLiteral("now")); });
    // No event loop runs between the edit and the check: F5 itself refreshed.
    QTest::keyClick(tableWidget(), Qt::Key_F5);
    QCOMPARE(shownRow(0).first(), QString("now"));
}

void tst_WindowFollow::findsSimulatorStartedLater()
{
    QVERIFY(start(nullptr));
    QCOMPARE(status(), QString("ERROR no discovery simulator found"));
    segment = std::make_unique<Segment>();
    const auto table = exampleTable();
    QVERIFY(segment->create(*table));
    QTRY_COMPARE_WITH_TIMEOUT(status(), QString("Discovery simulator found"), FollowTimeout);
    QCOMPARE(shownRow(0).first(), QString("plotter-a1"));
    QCOMPARE(shownRow(5), Dashes);
}

// The segment outlives a simulator that ends while the window holds it, and
// a simulator that starts again attaches to it.
void tst_WindowFollow::simulatorGoesAndComesBack()
{
    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    QCOMPARE(status(), QString("Discovery simulator found"));
    segment->memory.detach();
    QTRY_COMPARE_WITH_TIMEOUT(status(), QString("ERROR discovery simulator went away"),
                              FollowTimeout);
    QCOMPARE(shownRow(0).first(), QString("plotter-a1"));   // the table stays

    QVERIFY(segment->memory.attach());
    segment->edit([](PrinterTable &t) { copyText(t.records[0].hostname, QStringLiteral("back")); });
    QTRY_COMPARE_WITH_TIMEOUT(status(), QString("Discovery simulator found"), FollowTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(shownRow(0).first(), QString("back"), FollowTimeout);
}

void tst_WindowFollow::sendLeavesFreedSlotFree()
{
    // The window still shows row 1 in use when another tool frees it.
    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    select(1);
    segment->edit([](PrinterTable &t) { t.records[1] = PrinterRecord{}; });
    click("pushButton_Send");
    QVERIFY(allZero(segment->record(1)));
    QCOMPARE(shownRow(1), Dashes);
}

// The segment's lock is a System V semaphore that Qt keys with ftok() on a
// file in the temporary directory. With the semaphore removed and its key
// file a dangling link, no process can take the lock until the link goes.
void tst_WindowFollow::lockFailureWritesNothing()
{
    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    select(0);
    child<QLineEdit>("lineEdit_HostName")->setText("must-not-arrive");

    const QString keyFile = segmentDir->lockKeyFile();
    const int semaphore = semget(ftok(QFile::encodeName(keyFile).constData(), 'Q'), 1, 0);
    QVERIFY(semaphore != -1);
    QVERIFY(semctl(semaphore, 0, IPC_RMID) == 0);
    QVERIFY(QFile::remove(keyFile));
    QVERIFY(QFile::link(QDir::tempPath() + "/no-such-file", keyFile));

    click("modifyPushButton");
    QCOMPARE(status(), QString("ERROR shared memory lock failed"));

    QVERIFY(QFile::remove(keyFile));   // the lock works again
    QCOMPARE(readText(segment->record(0).hostname), QString("plotter-a1"));
}

// A segment that another build made smaller than the table: the window shows
// and edits the records it holds and never reaches past its end.
void tst_WindowFollow::shortSegment()
{
    const auto table = exampleTable();
    const int size = int(offsetof(PrinterTable, records) + 3 * sizeof(PrinterRecord));
    QVERIFY(start(table.get(), size));
    QCOMPARE(shownRow(2).first(), QString::fromUtf8("drucker-büro"));
    QCOMPARE(shownRow(4), Dashes);      // beyond the segment: the window's zeros
    QCOMPARE(shownRow(999), Dashes);

    select(2);
    child<QLineEdit>("lineEdit_HostName")->setText("last-held");
    click("modifyPushButton");
    QCOMPARE(readText(segment->record(2).hostname), QString("last-held"));
    segment->edit([](PrinterTable &t) { copyText(t.records[1].hostname, QStringLiteral("seen")); });
    QTRY_COMPARE_WITH_TIMEOUT(shownRow(1).first(), QString("seen"), FollowTimeout);
}

QTEST_MAIN(tst_WindowFollow)
#include "tst_windowfollow.moc"
