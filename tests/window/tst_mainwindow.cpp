/*
 * Drives the simulator client's main window through its widgets and checks the effect in two
 * places: what the window shows and what the shared memory segment holds. Most cases start the
 * window on an example table, select a row, edit the form and click a button, then read the
 * segment back. The window works from its own copy of the table, so several cases change the
 * segment behind its back to show when that copy is used and when it is renewed. Window, segment
 * and temporary folder live in the fixture, and cleanup() ends them between cases.
 */
#include "windowfixture.h"

#include "controlaccess.h"
#include "plantedobject.h"
#include "sharedsegment.h"

#include <QtCore/QSharedMemory>
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableWidget>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// The seven texts in column order, as stored.
QByteArrayList texts(const PrinterRecord &r)
{
    // The order is that of the column headers checked in lists(), so change() can compare the same
    // list with both the stored record and the shown row.
    return {fieldBytes(r.hostname), fieldBytes(r.ip), fieldBytes(r.modelname),
            fieldBytes(r.firmwareVersion), fieldBytes(r.status), fieldBytes(r.partNumber),
            fieldBytes(r.printerType)};
}

// Empty slots are kept as empty entries, so a gap between two alerts stays visible by its
// position.
QByteArrayList alertSlots(const PrinterRecord &r)
{
    QByteArrayList stored;
    for (const auto &alert : r.alerts)
        stored << fieldBytes(alert);
    return stored;
}

// Filled by recordMessage() while it is installed, and cleared by the test before it starts
// listening.
QStringList messages;
QtMessageHandler previousHandler = nullptr;

// Passes the message on after recording it, so the normal test output is kept. The null check also
// covers a message that arrives after the handler is installed but before its predecessor has been
// assigned.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    messages << text;
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

// QtTest runs the private slots as test functions, and a slot ending in _data supplies the rows
// for the one it is named after. QObject has to stay the first base class, because moc requires
// that under multiple inheritance.
class tst_MainWindow : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    // QtTest calls this after each data row, failed ones included, so a QVERIFY that returns early
    // from a test still leads to stop().
    void cleanup();

    void slotsConnectByName();
    void form_data();
    void form();
    void layouts_data();
    void layouts();
    void widgetSettings();
    void lists();

    void detached();
    void foreignSegmentRefused_data();
    void foreignSegmentRefused();
    void anotherTmpdirsSimulatorRefused_data();
    void anotherTmpdirsSimulatorRefused();
    void refresh();
    void actionShowsOtherWritersAtOnce();

    void convertToIndex_data();
    void convertToIndex();
    void selectRow_data();
    void selectRow();

    void change_data();
    void change();
    void deleteThenChangeRecreates();
    void sendStoresNoEdits();
    void actionWithoutPrinter_data();
    void actionWithoutPrinter();

    void alertLimit();
    void alertText_data();
    void alertText();
    void emptiedAlertMovesUpAtNextChange();
    void removalLostWithoutChange();

    void delays_data();
    void delays();

    void clearingBetweenActionsIsKept_data();
    void clearingBetweenActionsIsKept();
    void concurrentClearingIsNeverLost();

};

void tst_MainWindow::cleanup()
{
    stop();
}

void tst_MainWindow::slotsConnectByName()
{
    // A misspelt slot only warns when setupUi connects by name.
    messages.clear();
    previousHandler = qInstallMessageHandler(recordMessage);
    const auto table = exampleTable();
    const bool started = start(table.get());
    // The old handler goes back before the first check, because a failing QVERIFY returns at once
    // and would leave the recording handler installed for the following tests.
    qInstallMessageHandler(previousHandler);
    QVERIFY(started);
    // Qt puts the function's name into its warning about an unmatched slot, so finding that name
    // in any recorded message is enough to fail.
    for (const QString &message : qAsConst(messages))
        QVERIFY2(!message.contains("connectSlotsByName"), qPrintable(message));
}

// One row for each named object of the form. An empty property means that only the class and the
// parent are compared.
void tst_MainWindow::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parentName");

    const QByteArray none;
    const QString central = "centralWidget", info = "groupBox_PrinterInformation",
                  alerts = "groupBox_Alerts";
    // The object name doubles as the row's tag, so a failure report names the widget concerned.
    auto row = [](const char *name, const char *className, const char *property,
                  const char *text, const QString &parent) {
        QTest::newRow(name) << QString(name) << QByteArray(className) << QByteArray(property)
                            << QString(text) << parent;
    };
    row("centralWidget", "QWidget", "", "", "MainWindow");
    row("statusBar", "QStatusBar", "", "", "MainWindow");
    row("printersTableWidget", "QTableWidget", "", "", central);
    row("groupBox_PrinterInformation", "QGroupBox", "title", "Printer information", central);
    row("label", "QLabel", "text", "HostName:", info);
    row("lineEdit_HostName", "QLineEdit", "text", "", info);
    row("label_2", "QLabel", "text", "  IP:", info);
    row("lineEdit_IP", "QLineEdit", "text", "", info);
    row("label_3", "QLabel", "text", "ModelName:", info);
    row("lineEdit_ModelName", "QLineEdit", "text", "", info);
    row("label_7", "QLabel", "text", "   PartNumber:", info);
    row("lineEdit_PartNumber", "QLineEdit", "text", "", info);
    row("label_4", "QLabel", "text", "   FW Version:", info);
    row("lineEdit_FWVersion", "QLineEdit", "text", "", info);
    row("label_5", "QLabel", "text", "   Status", info);
    // Nothing is selected yet, so a combo box shows its first entry, which is also the first one
    // in lists().
    row("comboBox_Status", "QComboBox", "currentText", "Awake", info);
    row("label_6", "QLabel", "text", "Type", info);
    row("comboBox_printerType", "QComboBox", "currentText", "Printer LP1", info);
    row("groupBox_Alerts", "QGroupBox", "title", "Printer Alerts (Up to 15):", info);
    // The alert widgets sit one level deeper than the other fields: their group box is itself a
    // child of the printer information group.
    row("listWidget_alerts", "QListWidget", "", "", alerts);
    row("pushButton_AddAlert", "QPushButton", "text", "Add alert", alerts);
    row("pushButton_RemoveAlert", "QPushButton", "text", "Remove alert", alerts);
    row("modifyPushButton", "QPushButton", "text", "Change", info);
    row("pushButton_delete", "QPushButton", "text", "Delete", info);
    row("pushButton_Send", "QPushButton", "text", "Send", info);
    row("label_8", "QLabel", "text",
        "Simulator configuration.           Minimum number of seconds for the response time:",
        central);
    row("lineEdit_minSeconds", "QLineEdit", "text", "1", central);
    row("label_9", "QLabel", "text",
        "                      Max seconds for the response time:", central);
    row("lineEdit_maxSeconds", "QLineEdit", "text", "5", central);
}

void tst_MainWindow::form()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    QFETCH(QByteArray, property);
    QFETCH(QString, text);
    QFETCH(QString, parentName);

    // The form does not depend on printer data, so the window is started without a table.
    QVERIFY(start(nullptr));
    QWidget *widget = child(name);
    QVERIFY(widget);
    // Both sides are C strings, which QCOMPARE compares by content and not by address.
    QCOMPARE(widget->metaObject()->className(), className.constData());
    QCOMPARE(widget->parent()->objectName(), parentName);
    if (!property.isEmpty())
        QCOMPARE(widget->property(property).toString(), text);
}

void tst_MainWindow::layouts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QString>("parentName");   // widget that holds it, or the enclosing layout
    QTest::addColumn<QList<int>>("margins");   // left, top, right, bottom; -1: not set

    // A margin of -1 is not compared, so a row can check a single side: horizontalLayout_7 below
    // checks only its right margin of 5.
    const QList<int> unset{-1, -1, -1, -1}, eleven{11, 11, 11, 11};
    auto row = [](const char *name, const char *className, const char *parent,
                  const QList<int> &margins) {
        QTest::newRow(name) << QString(name) << QByteArray(className) << QString(parent)
                            << margins;
    };
    row("verticalLayout", "QVBoxLayout", "centralWidget", eleven);
    row("horizontalLayout_5", "QHBoxLayout", "verticalLayout", unset);
    row("horizontalLayout_4", "QHBoxLayout", "verticalLayout", unset);
    row("horizontalLayout_7", "QHBoxLayout", "horizontalLayout_4", {-1, -1, 5, -1});
    row("horizontalLayout_Simulatorconfiguration", "QHBoxLayout", "verticalLayout", unset);
    row("verticalLayout_6", "QVBoxLayout", "groupBox_PrinterInformation", eleven);
    row("horizontalLayout_8", "QHBoxLayout", "verticalLayout_6", unset);
    row("verticalLayout_printerData", "QVBoxLayout", "horizontalLayout_8", unset);
    row("verticalLayout_4", "QVBoxLayout", "verticalLayout_printerData", unset);
    row("horizontalLayout_2", "QHBoxLayout", "verticalLayout_4", unset);
    row("horizontalLayout_3", "QHBoxLayout", "verticalLayout_4", unset);
    row("verticalLayout_5", "QVBoxLayout", "groupBox_Alerts", eleven);
    row("horizontalLayout", "QHBoxLayout", "verticalLayout_5", unset);
    row("verticalLayout_printerCommands", "QVBoxLayout", "horizontalLayout_8", unset);
}

void tst_MainWindow::layouts()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    QFETCH(QString, parentName);
    QFETCH(QList<int>, margins);

    QVERIFY(start(nullptr));
    auto *layout = child<QLayout>(name);
    QVERIFY(layout);
    QCOMPARE(layout->metaObject()->className(), className.constData());
    QCOMPARE(layout->spacing(), 6);
    // For a nested layout, parentWidget() still gives the surrounding widget, whose own layout is
    // the outermost one. With horizontalLayout_5 that widget is centralWidget and its layout is
    // verticalLayout, so the test fails and parent() supplies verticalLayout. A layout set
    // directly on a widget passes the test, and the widget itself is the holder.
    const QObject *holder = layout->parentWidget() && layout->parentWidget()->layout() == layout
                                ? static_cast<QObject *>(layout->parentWidget())
                                : layout->parent();
    QCOMPARE(holder->objectName(), parentName);
    const QMargins m = layout->contentsMargins();
    const int actual[] = {m.left(), m.top(), m.right(), m.bottom()};
    for (int i = 0; i < 4; ++i) {
        if (margins.at(i) >= 0)
            QCOMPARE(actual[i], margins.at(i));
    }
}

void tst_MainWindow::widgetSettings()
{
    QVERIFY(start(nullptr));
    QCOMPARE(window->objectName(), QString("MainWindow"));
    QCOMPARE(window->size(), QSize(803, 579));
    QCOMPARE(window->windowTitle(), QString("Orv Discovery simulator client v3.1"));

    QTableWidget *t = tableWidget();
    QCOMPARE(t->columnCount(), 7);
    QCOMPARE(t->rowCount(), 1000);
    // Cells cannot be edited in place and selection covers one whole row, so changes go through
    // the form for the current row.
    QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(t->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(t->gridStyle(), Qt::SolidLine);
    QCOMPARE(t->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(t->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QHeaderView *header = t->horizontalHeader();
    QCOMPARE(header->defaultSectionSize(), 80);
    QCOMPARE(header->minimumSectionSize(), 70);
    QVERIFY(header->stretchLastSection());
    for (int c = 0; c < 7; ++c)
        QCOMPARE(header->sectionResizeMode(c), QHeaderView::Stretch);

    QCOMPARE(child("groupBox_PrinterInformation")->maximumHeight(), 400);
    QWidget *list = alertList();
    QCOMPARE(list->maximumHeight(), 300);
    QCOMPARE(list->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(list->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    // The three command buttons share one policy: they may grow in height, while their width hint
    // is treated as a minimum.
    for (const char *name : {"modifyPushButton", "pushButton_delete", "pushButton_Send"}) {
        QCOMPARE(child(name)->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(child(name)->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    }
    QCOMPARE(child("lineEdit_minSeconds")->maximumWidth(), 40);
    QCOMPARE(child("lineEdit_maxSeconds")->maximumWidth(), 40);
    QVERIFY(!child<QComboBox>("comboBox_Status")->isEditable());
    QVERIFY(!child<QComboBox>("comboBox_printerType")->isEditable());
}

// The order of both lists matters, because convertToIndex() expects the conversion results to be
// positions in them. Moving an entry here means changing the numbers there as well.
void tst_MainWindow::lists()
{
    QVERIFY(start(nullptr));
    auto entries = [](const QComboBox *box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    };
    QCOMPARE(entries(child<QComboBox>("comboBox_Status")),
             QStringList({"Awake", "Sleep", "Unreachable", "Turn off", "With alerts",
                          "Busy with activities", "With system errors", "Not initialized",
                          "Unknown"}));
    QCOMPARE(entries(child<QComboBox>("comboBox_printerType")),
             QStringList({"Printer LP1", "Printer LP2", "Printer PP1", "Printer PP2", "Virtual",
                          "Docker", "PC-Target"}));
    QStringList headers;
    for (int c = 0; c < tableWidget()->columnCount(); ++c)
        headers << tableWidget()->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, QStringList({"Hostname", "IP", "ModelName", "FWVersion", "Status",
                                   "PartNumber", "Type"}));
}

void tst_MainWindow::detached()
{
    QVERIFY(start(nullptr));
    QCOMPARE(status(), QString("ERROR no discovery simulator found"));
    // With no segment nothing has filled the table, so the cells have no items at all. That
    // differs from the dashes a free row shows once a segment has been read.
    for (int r = 0; r < 1000; ++r)
        QCOMPARE(shownRow(r), repeated<QStringList>(7, "<no item>"));

    // The window's copy is all zero.
    select(7);
    // Zero bytes read as empty texts. An empty status falls back to the list's Unknown entry,
    // while the type list has no such entry and ends up with nothing selected.
    QCOMPARE(child<QLineEdit>("lineEdit_HostName")->text(), QString());
    QCOMPARE(child<QComboBox>("comboBox_Status")->currentText(), QString("Unknown"));
    QCOMPARE(child<QComboBox>("comboBox_printerType")->currentIndex(), -1);

    // Each action is tried with no segment to write to. The error must stay in the status bar and
    // row 7 must stay empty, even though the host name field now holds text.
    child<QLineEdit>("lineEdit_HostName")->setText("no-such-printer");
    click("modifyPushButton");
    click("pushButton_delete");
    click("pushButton_Send");
    enter("lineEdit_minSeconds", "3");
    enter("lineEdit_maxSeconds", "9");
    QCOMPARE(status(), QString("ERROR no discovery simulator found"));
    QCOMPARE(shownRow(7), repeated<QStringList>(7, "<no item>"));

    // The window never creates the segment.
    QSharedMemory probe(QString::fromLatin1(SharedMemoryKey));
    QVERIFY(!probe.attach());
}

void tst_MainWindow::foreignSegmentRefused_data()
{
    QTest::addColumn<bool>("lock");   // the segment's semaphore, else the segment

    QTest::newRow("segment of another user") << false;
    QTest::newRow("lock of another user") << true;
}

void tst_MainWindow::foreignSegmentRefused()
{
    QFETCH(bool, lock);
    // Without root the case is skipped and not failed, since the planted objects could not be
    // given to another user.
    if (::geteuid() != 0)
        QSKIP("planting another user's objects needs root: the test becomes nobody for it");

    // The temporary folder is switched first, because the system keys below are derived from it
    // and have to match the ones the window will use.
    segmentDir = std::make_unique<SegmentDir>();
    QVERIFY(segmentDir->useAsTempDir());
    // A planted lock sits beside a segment of the user's own.
    std::unique_ptr<PlantedObject> ownSegment;
    if (lock) {
        ownSegment = std::make_unique<PlantedObject>(
            PlantedObject::Segment, segmentDir->systemKey(SharedMemoryKey, false),
            sizeof(PrinterTable), false, 0600);
        QVERIFY(ownSegment->isValid());
    }
    // Segment and lock have different system keys, so the flag picks both the kind of object and
    // the key it is planted under.
    PlantedObject planted(lock ? PlantedObject::Lock : PlantedObject::Segment,
                          segmentDir->systemKey(SharedMemoryKey, lock), sizeof(PrinterTable),
                          true, 0666);
    QVERIFY(planted.isValid());

    window = std::make_unique<MainWindow>();
    // The message names the object that was refused, which shows that the planted one was the
    // reason and not some other failure.
    QVERIFY2(status().startsWith(lock ? "ERROR refused the semaphore"
                                      : "ERROR refused the shared memory segment"),
             qPrintable(status()));
    QVERIFY(status().endsWith("use a TMPDIR of your own"));
    // The window is destroyed before the last check, so the planted object must have survived both
    // the opening and the closing of the window.
    window.reset();
    QVERIFY(planted.untouched());
}

void tst_MainWindow::anotherTmpdirsSimulatorRefused_data()
{
    // The flag decides which of the two ownership fields is made wrong; the other one is right.
    // The second column is only the beginning of the expected message.
    QTest::addColumn<bool>("otherTmpdir");   // else this TMPDIR, but another table
    QTest::addColumn<QString>("said");

    QTest::newRow("another TMPDIR's control segment")
        << true << "ERROR the control segment found here belongs to the simulator of process";
    QTest::newRow("another table") << false << "ERROR the simulator of process";
}

// A control segment at this TMPDIR's key that a living simulator of another
// TMPDIR owns (their keys met), or that names another table: the window
// shows none of that table's printers.
void tst_MainWindow::anotherTmpdirsSimulatorRefused()
{
    QFETCH(bool, otherTmpdir);
    QFETCH(QString, said);

    segmentDir = std::make_unique<SegmentDir>();
    QVERIFY(segmentDir->useAsTempDir());
    segment = std::make_unique<Segment>();
    QVERIFY(segment->create(*exampleTable()));
    QSharedMemory control(QString::fromLatin1(ControlMemoryKey));
    QVERIFY(control.create(int(sizeof(ControlBlock))));
    auto &block = *static_cast<ControlBlock *>(control.data());
    block.version = ControlVersion;
    block.size = sizeof(ControlBlock);
    // The process number alone could later belong to a different process, so the block pairs it
    // with the start time. Here both describe the running test itself.
    block.ownerPid = int(::getpid());   // alive: this process stands for the host
    block.ownerStartTime = processStartTime(::getpid());
    const QByteArray tmpdir = otherTmpdir ? QByteArray("/nonexistent/elsewhere")
                                          : QFile::encodeName(
                                                QFileInfo(segmentDir->path()).canonicalFilePath());
    // Copies the path without a terminating zero. The new segment starts zero-filled, so the byte
    // after the path already ends the text.
    std::memcpy(block.ownerTmpdir, tmpdir.constData(), size_t(tmpdir.size()));
    // One mismatch per row: with another TMPDIR the table's id is correct and only the path
    // differs, otherwise the path is correct and the id is one too high. Each refusal can
    // therefore be traced to a single field.
    block.tableShmId = otherTmpdir ? segmentId(segment->memory) : segmentId(segment->memory) + 1;
    block.magic = ControlMagic;

    window = std::make_unique<MainWindow>();
    QVERIFY2(status().startsWith(said), qPrintable(status()));
    // The example table has plotter-a1 in row 0, so seeing it here would mean the window had read
    // a table it should have refused.
    QVERIFY(!shownRow(0).contains(QStringLiteral("plotter-a1")));
    window.reset();
}

void tst_MainWindow::refresh()
{
    auto table = exampleTable();
    // A full-width text is shown whole; what follows a field's first zero is not.
    std::memset(table->records[1].hostname, 'h', HostnameWidth - 1);
    // The ten bytes are PB2, a zero and the six letters of hidden. The shown text must end at that
    // zero and give PB2.
    std::memcpy(table->records[1].partNumber, "PB2\0hidden", 10);
    QVERIFY(start(table.get()));

    QCOMPARE(status(), QString("Discovery simulator found"));
    QCOMPARE(shownRow(0), QStringList({"plotter-a1", "192.168.10.11", "Orv Plotter A1", "3.4.1",
                                       "Awake", "PA1-0001", "Printer LP1"}));
    // The memset above fills all but the last byte of the field, and the 29 letters expected here
    // are exactly that many.
    QCOMPARE(shownRow(1), QStringList({QString(29, 'h'), "192.168.10.12", "Orv Plotter B2",
                                       "3.5.0", "Busy with activities", "PB2",
                                       "Printer PP2"}));
    QCOMPARE(shownRow(2), QStringList({QString::fromUtf8("drucker-büro"), "10.0.0.7",
                                       QString::fromUtf8("Modèle ∑ 日本"),
                                       QString::fromUtf8("v2 ü"), "Sleep",
                                       QString::fromUtf8("Teil-Nr. ä"), "Docker"}));
    QCOMPARE(shownRow(3), Dashes);   // free, whatever its bytes hold
    // The table shows status and type as stored, even when they are in neither list. The form
    // treats the same record differently, as selectRow() shows.
    QCOMPARE(shownRow(4), QStringList({"odd-one", "10.0.0.4", "Orv Odd", "", "Paused", "X-4",
                                       "Plotter XL"}));   // inUse 2 counts as set
    for (int r = 5; r < 999; ++r)
        QCOMPARE(shownRow(r), Dashes);
    QCOMPARE(shownRow(999).first(), QString("last-slot"));
}

void tst_MainWindow::actionShowsOtherWritersAtOnce()
{
    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    // Plays another process: one record is renamed, one is added and one is wiped while the window
    // still holds the table from its start.
    segment->edit([](PrinterTable &t) {
        copyText(t.records[0].hostname, QStringLiteral("renamed-elsewhere"));
        setPrinter(t.records[10], {"added-elsewhere"});
        t.records[1] = PrinterRecord{};
    });

    // No event is processed here: the action's own refresh shows them.
    select(999);
    // Send acts on row 999 only, yet the three rows changed elsewhere must show their new contents
    // right after the click.
    click("pushButton_Send");
    QCOMPARE(shownRow(0).first(), QString("renamed-elsewhere"));
    QCOMPARE(shownRow(10).first(), QString("added-elsewhere"));
    QCOMPARE(shownRow(1), Dashes);
    QCOMPARE(tableWidget()->currentRow(), 999);   // only texts were replaced
}

void tst_MainWindow::convertToIndex_data()
{
    QTest::addColumn<bool>("type");   // false: status list
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    const char *statuses[] = {"Awake", "Sleep", "Unreachable", "Turn off", "With alerts",
                              "Busy with activities", "With system errors", "Not initialized"};
    for (int i = 0; i < 8; ++i)
        QTest::addRow("status %s", statuses[i]) << false << QString(statuses[i]) << i;
    // Index 8 serves both the real Unknown entry and any text without an exact match. Letter case
    // and trailing spaces count, so "awake" and "Sleep " end up here too.
    QTest::newRow("status Unknown") << false << "Unknown" << 8;
    QTest::newRow("empty status") << false << "" << 8;
    QTest::newRow("status case matters") << false << "awake" << 8;
    QTest::newRow("status with trailing space") << false << "Sleep " << 8;
    QTest::newRow("free status text") << false << "Paused" << 8;

    const char *types[] = {"Printer LP1", "Printer LP2", "Printer PP1", "Printer PP2",
                           "Virtual", "Docker", "PC-Target"};
    for (int i = 0; i < 7; ++i)
        QTest::addRow("type %s", types[i]) << true << QString(types[i]) << i;
    // The type list has seven entries, 0 to 6, so 7 lies past its end. In the form this leaves no
    // type selected, which selectRow() sees as index -1.
    QTest::newRow("empty type") << true << "" << 7;
    QTest::newRow("type case matters") << true << "docker" << 7;
    QTest::newRow("free type text") << true << "Plotter XL" << 7;
}

void tst_MainWindow::convertToIndex()
{
    QFETCH(bool, type);
    QFETCH(QString, text);
    QFETCH(int, index);
    QCOMPARE(type ? convertPrinterTypeToIndex(text) : convertStatusToIndex(text), index);
}

void tst_MainWindow::selectRow_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("fields");   // host, ip, model, fw, part
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<QStringList>("alerts");

    QTest::newRow("printer in the lists")
        << 1 << QStringList({"plotter-b2", "192.168.10.12", "Orv Plotter B2", "3.5.0", "PB2-0042"})
        << "Busy with activities" << 3 << QStringList({"Paper roll almost empty"});
    QTest::newRow("empty alert slot is skipped")
        << 2
        << QStringList({QString::fromUtf8("drucker-büro"), "10.0.0.7",
                        QString::fromUtf8("Modèle ∑ 日本"), QString::fromUtf8("v2 ü"),
                        QString::fromUtf8("Teil-Nr. ä")})
        << "Sleep" << 5
        << QStringList({QString::fromUtf8("Tonerstand niedrig ä"),
                        QString::fromUtf8("Papierstau 紙")});
    // The table shows Paused and Plotter XL for this record, but the combo boxes can only offer
    // their own entries, so the form shows Unknown and no type.
    QTest::newRow("status and type outside the lists")
        << 4 << QStringList({"odd-one", "10.0.0.4", "Orv Odd", "", "X-4"}) << "Unknown" << -1
        << QStringList();
    // The table shows dashes for this row, while the form still loads what the free record's bytes
    // contain.
    QTest::newRow("free row with leftovers")
        << 3 << QStringList({"ghost", "10.0.0.3", "left over", "", ""}) << "Awake" << 4
        << QStringList();
    QTest::newRow("zero row") << 500 << repeated<QStringList>(5, QString()) << "Unknown" << -1
                              << QStringList();
}

void tst_MainWindow::selectRow()
{
    QFETCH(int, row);
    QFETCH(QStringList, fields);
    QFETCH(QString, status);
    QFETCH(int, typeIndex);
    QFETCH(QStringList, alerts);

    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    // Something to be replaced.
    select(0);
    // Makes sure the form and the alert list are filled before the real selection, so leftovers
    // from row 0 would show up in the comparisons below.
    QCOMPARE(alertList()->count(), 2);

    select(row);
    const QStringList shown{child<QLineEdit>("lineEdit_HostName")->text(),
                            child<QLineEdit>("lineEdit_IP")->text(),
                            child<QLineEdit>("lineEdit_ModelName")->text(),
                            child<QLineEdit>("lineEdit_FWVersion")->text(),
                            child<QLineEdit>("lineEdit_PartNumber")->text()};
    QCOMPARE(shown, fields);
    QCOMPARE(child<QComboBox>("comboBox_Status")->currentText(), status);
    QCOMPARE(child<QComboBox>("comboBox_printerType")->currentIndex(), typeIndex);
    QStringList listed;
    for (int i = 0; i < alertList()->count(); ++i) {
        listed << alertList()->item(i)->text();
        // Alerts are edited directly in the list, so each loaded item has to carry the editable
        // flag.
        QVERIFY(alertList()->item(i)->flags() & Qt::ItemIsEditable);
    }
    QCOMPARE(listed, alerts);
}

void tst_MainWindow::change_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("typed");   // host, ip, model, fw, part; empty: as loaded
    QTest::addColumn<QString>("status");      // null: as loaded
    QTest::addColumn<QString>("type");        // null: as loaded
    QTest::addColumn<QByteArrayList>("stored");

    // An empty list makes the typing loop in change() do nothing, so the row tests select followed
    // by Change with the loaded texts.
    const QStringList asLoaded;
    const QStringList typed{"new-host", "10.1.1.1", "Orv New", "9.9", "N-1"};
    QTest::newRow("free row creates a printer")
        << 5 << typed << "Turn off" << "PC-Target"
        << QByteArrayList({"new-host", "10.1.1.1", "Orv New", "9.9", "Turn off", "N-1",
                           "PC-Target"});
    QTest::newRow("used row is replaced")
        << 1 << typed << "Awake" << "Virtual"
        << QByteArrayList({"new-host", "10.1.1.1", "Orv New", "9.9", "Awake", "N-1", "Virtual"});
    // The field keeps 29 bytes of text and its terminating zero, so 11 of the 40 letters are lost.
    QTest::newRow("40-byte host name is cut to 29")
        << 0 << QStringList({QString(40, 'x'), "192.168.10.11", "Orv Plotter A1", "3.4.1",
                             "PA1-0001"})
        << QString() << QString()
        << QByteArrayList({QByteArray(29, 'x'), "192.168.10.11", "Orv Plotter A1", "3.4.1",
                           "Awake", "PA1-0001", "Printer LP1"});
    QTest::newRow("non-ASCII texts survive select and Change")
        << 2 << asLoaded << QString() << QString()
        << QByteArrayList({"drucker-b\xc3\xbcro", "10.0.0.7",
                           "Mod\xc3\xa8le \xe2\x88\x91 \xe6\x97\xa5\xe6\x9c\xac",
                           "v2 \xc3\xbc", "Sleep", "Teil-Nr. \xc3\xa4", "Docker"});
    // Fourteen two-byte characters take 28 bytes, the letter a fills the 29th and b no longer
    // fits. Counting characters would give 16 and cut nothing, so the limit must be in bytes.
    QTest::newRow("cut never splits a character")
        << 5 << QStringList({QString(14, QChar(0xfc)) + "ab", "", "", "", ""})
        << QString() << QString()
        << QByteArrayList({QString(14, QChar(0xfc)).toUtf8() + "a", "", "", "", "Unknown", "",
                           ""});
    QTest::newRow("zero row stores Unknown and no type")
        << 500 << asLoaded << QString() << QString()
        << QByteArrayList({"", "", "", "", "Unknown", "", ""});
    // Change stores what the combo boxes show, not what the record held before. Paused therefore
    // becomes Unknown and Plotter XL becomes an empty type.
    QTest::newRow("status and type outside the lists are replaced")
        << 4 << asLoaded << QString() << QString()
        << QByteArrayList({"odd-one", "10.0.0.4", "Orv Odd", "", "Unknown", "X-4", ""});
}

void tst_MainWindow::change()
{
    QFETCH(int, row);
    QFETCH(QStringList, typed);
    QFETCH(QString, status);
    QFETCH(QString, type);
    QFETCH(QByteArrayList, stored);

    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    // Clears the flags of the first two printers, so a flag found set on either of them after the
    // click was set by Change.
    segment->edit([](PrinterTable &t) { t.records[0].isNew = t.records[1].isNew = 0; });
    const auto before = segment->read();

    select(row);
    const char *edits[] = {"lineEdit_HostName", "lineEdit_IP", "lineEdit_ModelName",
                           "lineEdit_FWVersion", "lineEdit_PartNumber"};
    // The order of the field names must match the typed list, because both are walked with the
    // same index.
    for (int i = 0; i < typed.size(); ++i)
        child<QLineEdit>(edits[i])->setText(typed.at(i));
    if (!status.isNull())
        child<QComboBox>("comboBox_Status")->setCurrentText(status);
    if (!type.isNull())
        child<QComboBox>("comboBox_printerType")->setCurrentText(type);
    // Read from the list before the click, since these are the texts that Change has to store.
    // Where the list is shorter than the record, value() below yields an empty text for the
    // remaining slots.
    const QStringList alerts = [&] {
        QStringList list;
        for (int i = 0; i < alertList()->count(); ++i)
            list << alertList()->item(i)->text();
        return list;
    }();
    click("modifyPushButton");

    const auto after = segment->read();
    const PrinterRecord &record = after->records[row];
    QCOMPARE(record.inUse, std::uint8_t(1));
    QCOMPARE(record.isNew, std::uint8_t(1));
    QCOMPARE(texts(record), stored);
    QByteArrayList expectedAlerts;
    for (int i = 0; i < AlertSlots; ++i)
        expectedAlerts << alerts.value(i).toUtf8();
    QCOMPARE(alertSlots(record), expectedAlerts);
    // Each field keeps its terminating zero and nothing after it.
    PrinterRecord clean{};
    setPrinter(clean, [&] {
        QStringList f;
        for (const QByteArray &b : stored)
            f << QString::fromUtf8(b);
        return f;
    }(), alerts);
    QVERIFY(sameRecord(record, clean));

    // Writing one row must leave the other records as they were in the segment just before the
    // click, including the flags cleared above.
    for (int r = 0; r < PrinterSlots; ++r) {
        if (r != row)
            QVERIFY2(sameRecord(after->records[r], before->records[r]), qPrintable(QString::number(r)));
    }
    QCOMPARE(after->minSeconds, before->minSeconds);
    QCOMPARE(after->maxSeconds, before->maxSeconds);

    QStringList shown;
    for (const QByteArray &b : stored)
        shown << QString::fromUtf8(b);
    // The row shows the stored texts, so a host name that was cut also appears cut in the table.
    QCOMPARE(shownRow(row), shown);
}

// Delete zeroes the record and turns the row into dashes but leaves the form and its alerts
// filled. That is what lets a following Change write the same printer back.
void tst_MainWindow::deleteThenChangeRecreates()
{
    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    const PrinterRecord original = segment->record(0);

    select(0);
    click("pushButton_delete");
    QVERIFY(allZero(segment->record(0)));
    QCOMPARE(shownRow(0), Dashes);
    QCOMPARE(child<QLineEdit>("lineEdit_HostName")->text(), QString("plotter-a1"));
    QCOMPARE(alertList()->count(), 2);

    click("modifyPushButton");
    QVERIFY(sameRecord(segment->record(0), original));
    QCOMPARE(shownRow(0).first(), QString("plotter-a1"));
}

void tst_MainWindow::sendStoresNoEdits()
{
    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    // With the flag cleared first, the expected record differs from the stored one in that single
    // field, so a Send that did nothing would fail the comparison.
    segment->edit([](PrinterTable &t) { t.records[1].isNew = 0; });
    PrinterRecord expected = segment->record(1);
    expected.isNew = 1;

    select(1);
    child<QLineEdit>("lineEdit_HostName")->setText("typed-but-not-stored");
    child<QComboBox>("comboBox_Status")->setCurrentIndex(2);
    alertList()->clear();
    click("pushButton_Send");
    // The typed host name, the other status and the emptied alert list must all be missing from
    // the record: Send only marks the printer as new.
    QVERIFY(sameRecord(segment->record(1), expected));
}

void tst_MainWindow::actionWithoutPrinter_data()
{
    QTest::addColumn<QByteArray>("button");
    // Change appears only without a current row, because on a free row it creates a printer, as
    // change() covers.
    QTest::addColumn<int>("row");   // -1: no current row
    QTest::newRow("Change without a current row") << QByteArray("modifyPushButton") << -1;
    QTest::newRow("Delete without a current row") << QByteArray("pushButton_delete") << -1;
    QTest::newRow("Send without a current row") << QByteArray("pushButton_Send") << -1;
    QTest::newRow("Delete on a row free in the window") << QByteArray("pushButton_delete") << 10;
    QTest::newRow("Send on a row free in the window") << QByteArray("pushButton_Send") << 10;
}

void tst_MainWindow::actionWithoutPrinter()
{
    QFETCH(QByteArray, button);
    QFETCH(int, row);

    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    if (row >= 0)
        select(row);
    // Row 10 is free in the window's copy, not in the segment: whether an
    // action acts is decided on what the window holds.
    segment->edit([](PrinterTable &t) {
        setPrinter(t.records[10], {"stored-elsewhere"});
        t.records[10].isNew = 0;
    });
    // Taken after the edit above, so the byte comparison covers only what the click does.
    const auto before = segment->read();
    click(button.constData());
    const auto after = segment->read();
    QVERIFY(std::memcmp(before.get(), after.get(), sizeof(PrinterTable)) == 0);
    // The segment now has a printer in row 10, so dashes here show that the ignored click did not
    // reload the table.
    QCOMPARE(shownRow(10), Dashes);   // no refresh either
}

void tst_MainWindow::alertLimit()
{
    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    select(0);
    // Two alerts are loaded, so 20 more clicks would make 22. The list stops at the record's 15
    // slots and the surplus clicks have no effect.
    for (int i = 0; i < 20; ++i)
        click("pushButton_AddAlert");
    QCOMPARE(alertList()->count(), AlertSlots);
    QCOMPARE(alertList()->item(2)->text(), QString("-"));
    QVERIFY(alertList()->item(14)->flags() & Qt::ItemIsEditable);

    click("modifyPushButton");
    QByteArrayList expected{"Cyan ink low", "Maintenance due in 30 days"};
    // The two loaded alerts keep their places and the other 13 slots hold the dash that a new
    // alert starts with.
    while (expected.size() < AlertSlots)
        expected << "-";
    QCOMPARE(alertSlots(segment->record(0)), expected);
}

void tst_MainWindow::alertText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("120 characters are stored as 99") << QString(120, 'a') << QByteArray(99, 'a');
    QTest::newRow("99 characters fit") << QString(99, 'b') << QByteArray(99, 'b');
    // Each character takes two bytes, so 49 of them fill 98 bytes and the 50th would need 100, one
    // more than the 99 available. One byte stays unused.
    QTest::newRow("two-byte characters are cut whole")
        << QString(60, QChar(0xe9)) << QString(49, QChar(0xe9)).toUtf8();
    // The last character takes four bytes in UTF-8, and 97 plus 4 is 101. It is dropped as a whole
    // and the 97 letters remain.
    QTest::newRow("character outside the BMP is not split")
        << QString(97, 'c') + QString::fromUtf8("\xf0\x9f\x96\xa8") << QByteArray(97, 'c');
}

void tst_MainWindow::alertText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);

    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    select(1);
    alertList()->item(0)->setText(text);
    click("modifyPushButton");
    QCOMPARE(fieldBytes(segment->record(1).alerts[0]), stored);
}

void tst_MainWindow::emptiedAlertMovesUpAtNextChange()
{
    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    select(0);
    click("pushButton_AddAlert");
    alertList()->item(0)->setText(QString());
    click("modifyPushButton");
    // The list now holds an empty text, the maintenance alert and a dash. They are stored by
    // position, so slot 0 is empty and the others stay in slots 1 and 2.
    auto expected = repeated<QByteArrayList>(AlertSlots, QByteArray());
    expected[1] = "Maintenance due in 30 days";
    expected[2] = "-";
    QCOMPARE(alertSlots(segment->record(0)), expected);

    // Leaving the row and coming back reloads the list from the record. Loading skips empty slots,
    // so two items remain and the next Change stores them from slot 0 on.
    select(1);
    select(0);
    QCOMPARE(alertList()->count(), 2);
    click("modifyPushButton");
    expected = repeated<QByteArrayList>(AlertSlots, QByteArray());
    expected[0] = "Maintenance due in 30 days";
    expected[1] = "-";
    QCOMPARE(alertSlots(segment->record(0)), expected);
}

// Remove alert touches only the list on screen. Selecting another row and returning loads both
// alerts again, and the segment stays the same byte for byte because Change was never clicked.
void tst_MainWindow::removalLostWithoutChange()
{
    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    const auto before = segment->read();
    select(2);
    QCOMPARE(alertList()->count(), 2);
    alertList()->setCurrentRow(0);
    click("pushButton_RemoveAlert");
    QCOMPARE(alertList()->count(), 1);
    QCOMPARE(alertList()->item(0)->text(), QString::fromUtf8("Papierstau 紙"));

    select(0);
    select(2);
    QCOMPARE(alertList()->count(), 2);
    const auto after = segment->read();
    QVERIFY(std::memcmp(before.get(), after.get(), sizeof(PrinterTable)) == 0);
}

void tst_MainWindow::delays_data()
{
    // Each step is "min=<text>" or "max=<text>": type into that field, press Return.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("minSeconds");
    QTest::addColumn<int>("maxSeconds");
    // A minimum has to be below the maximum: 3 is accepted against 5, but 5 is not. Likewise a
    // maximum has to be above the minimum, so 1 is refused against 1.
    QTest::newRow("3 as minimum is stored") << QStringList{"min=3"} << 3 << 5;
    QTest::newRow("5 as minimum is refused") << QStringList{"min=5"} << 1 << 5;
    // Text that is not a number counts as 0, which is below 5 and is stored. Negative numbers have
    // no limit of their own, as the next row shows.
    QTest::newRow("abc as minimum stores 0") << QStringList{"min=abc"} << 0 << 5;
    QTest::newRow("-2 as minimum is stored") << QStringList{"min=-2"} << -2 << 5;
    QTest::newRow("1 as maximum is refused") << QStringList{"max=1"} << 1 << 5;
    QTest::newRow("9 as maximum is stored") << QStringList{"max=9"} << 1 << 9;
    QTest::newRow("0 as maximum with abc as minimum is refused")
        << QStringList{"min=abc", "max=0"} << 0 << 5;
    // The limits come from the other field's text and not from the segment. Minimum 9 is refused
    // against 5, then maximum 7 against the 9 still in its field. Minimum 6 passes against the 7
    // in the other field, so 6 is stored while the segment's maximum is still 5.
    QTest::newRow("refused entries stay in their fields")
        << QStringList{"min=9", "max=7", "min=6"} << 6 << 5;
}

void tst_MainWindow::delays()
{
    QFETCH(QStringList, steps);
    QFETCH(int, minSeconds);
    QFETCH(int, maxSeconds);

    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    const auto before = segment->read();
    for (const QString &step : steps) {
        const QString field = step.startsWith("min") ? "lineEdit_minSeconds"
                                                     : "lineEdit_maxSeconds";
        // mid(4) skips the "min=" or "max=" in front of the text.
        enter(field, step.mid(4));
        // The field keeps the typed text whether the value was stored or refused, and the next
        // step is judged against it.
        QCOMPARE(child<QLineEdit>(field)->text(), step.mid(4));
    }
    const auto after = segment->read();
    QCOMPARE(after->minSeconds, minSeconds);
    QCOMPARE(after->maxSeconds, maxSeconds);
    QVERIFY(std::memcmp(before->records, after->records, sizeof after->records) == 0);
}

void tst_MainWindow::clearingBetweenActionsIsKept_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<int>("row");
    // The chosen rows let each action really act: row 5 is free for Change to fill, and rows 1 and
    // 2 hold printers to send and delete. The delay needs no row.
    QTest::newRow("Change") << QByteArray("modifyPushButton") << 5;
    QTest::newRow("Send") << QByteArray("pushButton_Send") << 1;
    QTest::newRow("Delete") << QByteArray("pushButton_delete") << 2;
    QTest::newRow("minimum delay") << QByteArray("min=2") << -1;
}

void tst_MainWindow::clearingBetweenActionsIsKept()
{
    QFETCH(QByteArray, action);
    QFETCH(int, row);

    // The window last read the segment with every printer flagged new. The
    // library then clears the flags; the window's next edit must start from
    // the segment, not from its own stale copy.
    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    if (row >= 0)
        select(row);
    segment->edit([](PrinterTable &t) {
        for (PrinterRecord &r : t.records)
            r.isNew = 0;
    });
    if (action.startsWith("min="))
        enter("lineEdit_minSeconds", QString(action.mid(4)));
    else
        click(action.constData());

    const auto after = segment->read();
    for (int r = 0; r < PrinterSlots; ++r) {
        // Change and Send set the flag of their own row. Delete zeroes its record, flag included,
        // and with row -1 no record matches, so there every flag must still be 0.
        const bool flagged = (r == row && action != "pushButton_delete");
        QVERIFY2(after->records[r].isNew == (flagged ? 1 : 0), qPrintable(QString::number(r)));
    }
}

void tst_MainWindow::concurrentClearingIsNeverLost()
{
    // Another process runs update cycles the library's way: under the lock,
    // copy out, clear every isNew, copy in. Each cycle also numbers itself in
    // record 999 and checks that the number it wrote last is still there. A
    // window edit whose read and write-back are not one hold writes back a
    // table read before some cycle, and that cycle finds its number gone.
    const auto table = exampleTable();
    QVERIFY(start(table.get()));

    // Shared between the test's thread and the one standing in for the library, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::atomic<int> lost{0};
    std::atomic<bool> attached{false};
    std::thread library([&] {
        // The thread attaches through an object of its own, as another process would, and so takes
        // the segment's lock separately from the window.
        QSharedMemory memory(QString::fromLatin1(SharedMemoryKey));
        attached = memory.attach();
        auto copy = std::make_unique<PrinterTable>();
        int written = 0;
        while (attached && !stop) {
            if (!memory.lock())
                break;
            std::memcpy(copy.get(), memory.constData(), sizeof(PrinterTable));
            // The first cycle has written no number yet, so there is nothing to compare. Later, if
            // cycle 7 finds anything other than 6, a write-back has replaced the table that cycle
            // 6 left.
            if (written && fieldBytes(copy->records[999].partNumber).toInt() != written)
                ++lost;
            copyText(copy->records[999].partNumber, QString::number(++written));
            for (PrinterRecord &r : copy->records)
                r.isNew = 0;
            std::memcpy(memory.data(), copy.get(), sizeof(PrinterTable));
            memory.unlock();
            // Published after the unlock, so a count the test can see belongs to a cycle whose
            // table is already in the segment.
            cycles = written;
            QThread::yieldCurrentThread();
        }
    });

    QTRY_VERIFY_WITH_TIMEOUT(cycles > 0 || !attached, 10000);
    // Even rounds store a firmware version in row 5 with Change and odd rounds send row 1.
    // Pressing Return in the minimum field adds a third kind of write to each round.
    for (int i = 0; i < 40; ++i) {
        select(i % 2 ? 1 : 5);
        child<QLineEdit>("lineEdit_FWVersion")->setText(QString::number(i));
        click(i % 2 ? "pushButton_Send" : "modifyPushButton");
        QTest::keyClick(child("lineEdit_minSeconds"), Qt::Key_Return);
    }
    // One whole cycle after the last edit.
    const int last = cycles;
    QTRY_VERIFY_WITH_TIMEOUT(cycles > last + 1 || !attached, 10000);
    stop = true;
    // After the join the counters can no longer change, so the checks below read final values.
    library.join();
    QVERIFY(attached);
    QCOMPARE(int(lost), 0);
    // Round 38 is the last one to use Change. Round 39 types 39 for row 1 but clicks Send, which
    // stores no edits.
    QCOMPARE(fieldBytes(segment->record(5).firmwareVersion), QByteArray("38"));
    // The final Send flagged this printer, and the full cycle waited for above has cleared the
    // flag again.
    QCOMPARE(segment->record(1).isNew, std::uint8_t(0));
}

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
