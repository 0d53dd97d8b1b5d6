// The harness pane of the control window beside a running simulator
// (simhost): the journal as it grows, the clock, cycles on demand, and the
// rows' faults, each checked against what fauxprint-ctl says. Then the
// window's layout kept between runs, and a window whose simulator has no
// control segment.
#include "simscenario.h"
#include "windowfixture.h"

#include "harnesspane.h"
#include "journalmodel.h"

#include <QtCore/QJsonArray>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSpinBox>

#include <memory>

namespace {

// Milliseconds, as the upper bound of the polling QTRY checks. They return as soon as the
// condition holds, so only a failing check waits this long.
constexpr int Timeout = 30000;

} // namespace

// Each test starts its own simulator, or for the last two its own directory, so no state passes
// from one test to the next. The window picks up what the simulator does in its own time, hence
// the polling checks. A call through fauxprint-ctl has its exit status or output at once and is
// compared directly.
class tst_HarnessPane : public QObject
{
    Q_OBJECT
private slots:
    void journalShowsRequestAndAnswer();
    void journalFilterAndDoubleClick();
    void faultFromContextMenu_data();
    void faultFromContextMenu();
    void faultFromCtlMarksRow();
    void clockLabelFollowsCtl_data();
    void clockLabelFollowsCtl();
    void cycleRunsOneCycle();
    void settleRunsUntilIdle();
    void advanceMovesVirtualClock();
    void followsTheNextSimulator();
    void layoutRemembered();
    void withoutControlSegment();

private:
    // The window on the simulator's segments, with the pane shown.
    std::unique_ptr<MainWindow> openWindow(Scenario &sim)
    {
        // This step comes before the window is constructed. A failure gives a null window, which
        // each caller turns into a failed test with QVERIFY(window).
        if (!sim.dir.useAsTempDir())
            return nullptr;
        auto window = std::make_unique<MainWindow>();
        window->showHarness();
        return window;
    }
    template <typename T = QWidget>
    static T *child(const MainWindow &window, const char *name)
    {
        // Searches the whole widget tree by object name and gives null when the name or the type T
        // does not match. The names used here must therefore stay in step with the object names in
        // the window.
        return window.findChild<T *>(QLatin1String(name));
    }
    static QStringList journalLines(const MainWindow &window)
    {
        // Reads through the view's own model, so the lines are those that pass the pane's filters,
        // in the order shown. The filter test counts on this.
        const auto *view = child<QListView>(window, "journalView");
        QStringList lines;
        for (int r = 0; r < view->model()->rowCount(); ++r)
            lines << view->model()->index(r, 0).data().toString();
        return lines;
    }
    static bool journalHas(const MainWindow &window, const QString &kind, const QString &part)
    {
        for (const QString &line : journalLines(window)) {
            // The kind is the third field between spaces: a line that starts "1 <time> init "
            // gives "init". It is compared whole, so "information" does not match an
            // "information-request" line, while part may stand anywhere in the line.
            if (line.section(QLatin1Char(' '), 2, 2) == kind && line.contains(part))
                return true;
        }
        return false;
    }
    static QString notice(const MainWindow &window)
    {
        return child<QLabel>(window, "harnessNotice")->text();
    }
    // Opens row's context menu and triggers the action named path (a
    // submenu's title, then its action's text).
    static bool chooseFromRowMenu(MainWindow &window, int row, const QStringList &path)
    {
        auto *table = child<QTableWidget>(window, "printersTableWidget");
        // The row has to be scrolled into view first, or its rectangle could lie outside the
        // viewport and the event would miss it.
        table->scrollToItem(table->item(row, 0));
        const QPoint pos = table->visualItemRect(table->item(row, 0)).center();
        bool chosen = false;
        // Queued before the event is sent, because the open menu runs an event loop of its own
        // inside sendEvent and the code after that call waits for it. The timer fires in that
        // inner loop. The lambda holds references to locals of this function, so it has to run
        // before the function returns.
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // Each level looks up one title. For { "Answer late", "By 2 cycles" }, level 0 steps
            // into the submenu without opening it and level 1 triggers the action; a path of one
            // entry triggers at level 0. A missing or disabled action ends the walk with chosen
            // still false.
            for (int level = 0; menu && level < path.size(); ++level) {
                QAction *found = nullptr;
                for (QAction *action : menu->actions())
                    if (action->text() == path[level])
                        found = action;
                if (!found || !found->isEnabled())
                    break;
                if (level + 1 < path.size()) {
                    menu = found->menu();
                    continue;
                }
                found->trigger();
                chosen = true;
            }
            // Triggering an action from code does not close its menu. Without this the menu's
            // event loop would go on and sendEvent would not return.
            if (auto *top = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
                top->close();
            for (QWidget *popup = QApplication::activePopupWidget(); popup;
                 popup = QApplication::activePopupWidget())
                popup->close();
        });
        // The position is in the viewport's coordinates, as the event goes to the viewport and not
        // to the table. The global position is the same point on the screen.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, table->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(table->viewport(), &event);
        return chosen;
    }
    static QJsonArray faults(const Scenario &sim)
    {
        // Output that does not parse as a JSON array gives an empty array, the same as no faults
        // set.
        return QJsonDocument::fromJson(sim.ctl({ "faults", "--json" }).out).array();
    }
};

void tst_HarnessPane::journalShowsRequestAndAnswer()
{
    // Under the manual clock the test decides when cycles run, so a request stays waiting until
    // the test settles the simulator.
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    const auto window = openWindow(sim);
    QVERIFY(window);
    sim.send("info 192.168.10.12|plotter-b2|Orv Plotter B2");
    // This also makes sure the request has arrived before settling. The second request below
    // carries the same host name, so the first one's line would already satisfy such a check; the
    // counter is used there instead.
    QTRY_VERIFY_WITH_TIMEOUT(journalHas(*window, "information-request", "plotter-b2"), Timeout);
    QVERIFY(sim.settled());
    QTRY_VERIFY_WITH_TIMEOUT(journalHas(*window, "information", "status=\"OK\""), Timeout);
    // A near miss names its nearest printer.
    sim.send("info 192.168.10.12|plotter-b2|Orv Plotter B3");
    // The host queues what it is sent on a thread of its own: settle once
    // the request waits, or the cycles may all come before it.
    QTRY_COMPARE_WITH_TIMEOUT(sim.counter("requestsWaiting"), 1, Timeout);
    QVERIFY(sim.settled());
    // Slots count from 0, so plotter-b2 is slot 1. The address and host name sent are those of
    // slot 1 and only the last text differs, B3 for B2, which makes it the nearest.
    QTRY_VERIFY_WITH_TIMEOUT(journalHas(*window, "information", "nearest slot 1"), Timeout);
    // Newest at the bottom, and the view follows it.
    const QStringList lines = journalLines(*window);
    QVERIFY2(lines.last().contains("PRINTER_NOT_FOUND"), qPrintable(lines.last()));
    auto *view = child<QListView>(*window, "journalView");
    QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

void tst_HarnessPane::journalFilterAndDoubleClick()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    const auto window = openWindow(sim);
    QVERIFY(window);
    sim.send("info 192.168.10.11|plotter-a1|Orv Plotter A1");
    sim.send("info 192.168.10.13|sheetfeed-c3|Orv Sheetfeed C3");
    // Both requests have to be queued before settling, or the second could arrive after the last
    // cycle and stay unanswered.
    QTRY_COMPARE_WITH_TIMEOUT(sim.counter("requestsWaiting"), 2, Timeout);
    QVERIFY(sim.settled());
    QTRY_VERIFY_WITH_TIMEOUT(journalHas(*window, "information", "sheetfeed-c3"), Timeout);
    // The double click below needs a window on the screen, with its rows laid out.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    auto *kind = child<QComboBox>(*window, "journalKindFilter");
    // The two filters work together: the kind leaves the two requests, and slot 2 then leaves only
    // the one for sheetfeed-c3.
    kind->setCurrentIndex(kind->findText("information-request"));
    child<QSpinBox>(*window, "journalSlotFilter")->setValue(2);
    const QStringList shown = journalLines(*window);
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].contains("sheetfeed-c3"), qPrintable(shown[0]));

    // A request matched no slot yet: its printer is found by its texts.
    auto *view = child<QListView>(*window, "journalView");
    const QRect rect = view->visualRect(view->model()->index(0, 0));
    // The press of a double click comes first, as from a mouse.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    // A row's number is its slot. The double click has to select the row and also load its texts
    // into the form.
    QCOMPARE(child<QTableWidget>(*window, "printersTableWidget")->currentRow(), 2);
    QCOMPARE(child<QLineEdit>(*window, "lineEdit_HostName")->text(), QString("sheetfeed-c3"));

    // Slot -1 and the first kind switch the filters off. More than two lines then show, since the
    // answers are back beside the two requests.
    child<QSpinBox>(*window, "journalSlotFilter")->setValue(-1);
    kind->setCurrentIndex(0);
    QVERIFY(journalLines(*window).size() > 2);
}

void tst_HarnessPane::faultFromContextMenu_data()
{
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<QString>("mode");
    // A default QJsonValue is JSON null, expected for the modes that take no number of cycles.
    QTest::addColumn<QJsonValue>("cycles");
    QTest::newRow("drop") << QStringList{ "Drop answers" } << "drop" << QJsonValue();
    QTest::newRow("late by 2") << QStringList{ "Answer late", "By 2 cycles" } << "late"
                               << QJsonValue(2);
    QTest::newRow("malformed") << QStringList{ "Malformed answers" } << "malformed"
                               << QJsonValue();
    QTest::newRow("repeat") << QStringList{ "Repeat announcements" } << "repeat" << QJsonValue();
}

void tst_HarnessPane::faultFromContextMenu()
{
    QFETCH(QStringList, path);
    QFETCH(QString, mode);
    QFETCH(QJsonValue, cycles);
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    const auto window = openWindow(sim);
    QVERIFY(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    QVERIFY(chooseFromRowMenu(*window, 1, path));
    const QJsonArray all = faults(sim);
    QCOMPARE(all.size(), 1);
    const QJsonObject set = all[0].toObject();
    QCOMPARE(set[QStringLiteral("slot")].toInt(), 1);
    QCOMPARE(set[QStringLiteral("mode")].toString(), mode);
    QCOMPARE(set[QStringLiteral("cycles")], cycles);
    // The key has to be present with the value null: a missing key reads as undefined, which does
    // not equal QJsonValue().
    QCOMPARE(set[QStringLiteral("times")], QJsonValue());
    QCOMPARE(set[QStringLiteral("probability")].toDouble(), 1.0);
    // The fault as fauxprint-ctl would have set it: it applies.
    if (mode == "drop") {
        // Only the "drop" row goes on to use its fault; for the other rows the listing above is
        // the check. The request must be waiting before the cycles run.
        sim.send("info 192.168.10.12|plotter-b2|Orv Plotter B2");
        QTRY_COMPARE_WITH_TIMEOUT(sim.counter("requestsWaiting"), 1, Timeout);
        QVERIFY(sim.settled());
        QTRY_VERIFY_WITH_TIMEOUT(journalHas(*window, "fault", "mode=\"drop\""), Timeout);
    }

    QVERIFY(chooseFromRowMenu(*window, 1, { "Clear fault" }));
    QCOMPARE(faults(sim).size(), 0);
    // A free slot takes no fault, as fauxprint-ctl refuses one.
    QCOMPARE(sim.ctl({ "delete", "2" }).status, 0);
    // Brings the deletion into the table at once, so that the menu is built for a row already
    // known to be free.
    window->updatePrintersList();
    QVERIFY(!chooseFromRowMenu(*window, 2, path));
    QCOMPARE(faults(sim).size(), 0);
}

void tst_HarnessPane::faultFromCtlMarksRow()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    const auto window = openWindow(sim);
    QVERIFY(window);
    auto *table = child<QTableWidget>(*window, "printersTableWidget");
    // Kept to show below that the mark goes into the row's header and adds no column.
    const int columns = table->columnCount();
    QVERIFY(table->verticalHeaderItem(0)->icon().isNull());

    // Late by 3 cycles, for 2 uses. No probability is given, so the tool tip shows the default of
    // 1.
    QCOMPARE(sim.ctl({ "fault", "0", "late", "3", "--times", "2" }).status, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!table->verticalHeaderItem(0)->icon().isNull(), Timeout);
    QCOMPARE(table->verticalHeaderItem(0)->toolTip(),
             QString("Fault: late 3 cycle(s), 2 use(s) left, probability 1"));
    QCOMPARE(table->verticalHeaderItem(0)->text(), QString("0"));
    QCOMPARE(table->columnCount(), columns);
    // The fault is on slot 0, so its neighbour must stay unmarked.
    QVERIFY(table->verticalHeaderItem(1)->icon().isNull());

    QCOMPARE(sim.ctl({ "fault", "0", "clear" }).status, 0);
    QTRY_VERIFY_WITH_TIMEOUT(table->verticalHeaderItem(0)->icon().isNull(), Timeout);
    QCOMPARE(table->verticalHeaderItem(0)->toolTip(), QString());
}

void tst_HarnessPane::clockLabelFollowsCtl_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("delayTip");   // a part of the delay fields' tool tip
    QTest::newRow("manual") << QStringList{ "clock", "manual" } << "Clock: manual"
                            << "ignores the delays";
    QTest::newRow("virtual")
        << QStringList{ "clock", "virtual", "--at", "2026-01-01T00:00:00Z" }
        << "Clock: virtual, 2026-01-01T00:00:00.000Z" << "virtual time";
    QTest::newRow("automatic") << QStringList{ "clock", "auto" } << "Clock: automatic" << "";
}

void tst_HarnessPane::clockLabelFollowsCtl()
{
    QFETCH(QStringList, command);
    QFETCH(QString, label);
    QFETCH(QString, delayTip);
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    const auto window = openWindow(sim);
    QVERIFY(window);
    // Moves to a virtual clock first and waits for the label to show it. The simulator starts on
    // the manual clock, so in the "manual" row the label could otherwise match before the command
    // had any effect.
    QCOMPARE(sim.ctl({ "clock", "virtual" }).status, 0);
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(*window, "clockLabel")->text().startsWith(
                                 "Clock: virtual"), Timeout);
    QCOMPARE(sim.ctl(command).status, 0);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(*window, "clockLabel")->text(), label, Timeout);
    // Read once, without polling: the tool tips must be up to date by the time the label is. An
    // empty delayTip, as for the automatic clock, requires an empty tool tip.
    for (const char *field : { "lineEdit_minSeconds", "lineEdit_maxSeconds" }) {
        const QString tip = child(*window, field)->toolTip();
        QVERIFY2(delayTip.isEmpty() ? tip.isEmpty() : tip.contains(delayTip), qPrintable(tip));
    }
    // This window is never shown, so isVisible() would be false for any child. isVisibleTo() tells
    // whether the field would show if the window did.
    QCOMPARE(child(*window, "advanceEdit")->isVisibleTo(window.get()),
             label.startsWith("Clock: virtual"));
}

void tst_HarnessPane::cycleRunsOneCycle()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    const auto window = openWindow(sim);
    QVERIFY(window);
    // Settled before the count is taken, so that work left from the start does not blur it.
    QVERIFY(sim.settled());
    const int before = sim.cycles();
    child<QPushButton>(*window, "cycleButton")->click();
    // The notice marks the end of the cycle; only then is the count read.
    QTRY_COMPARE_WITH_TIMEOUT(notice(*window), QString("One cycle ran."), Timeout);
    QCOMPARE(sim.cycles(), before + 1);
}

void tst_HarnessPane::settleRunsUntilIdle()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    // Set before the request is sent, so that its answer is the one held back.
    QCOMPARE(sim.ctl({ "fault", "1", "late", "2" }).status, 0);
    const auto window = openWindow(sim);
    QVERIFY(window);
    sim.send("info 192.168.10.12|plotter-b2|Orv Plotter B2");
    QTRY_COMPARE_WITH_TIMEOUT(sim.counter("requestsWaiting"), 1, Timeout);
    child<QPushButton>(*window, "settleButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(notice(*window).startsWith("Settled: "), Timeout);
    // The answer held for two cycles came out before the idle one.
    QTRY_VERIFY_WITH_TIMEOUT(journalHas(*window, "information", "status=\"OK\""), Timeout);
    // An idle simulator needs just one cycle to find that nothing is left, so the output "1" shows
    // that the button really ran it until idle.
    QCOMPARE(sim.ctl({ "cycle", "--until-idle" }).out, QByteArray("1\n"));
}

void tst_HarnessPane::advanceMovesVirtualClock()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    const auto window = openWindow(sim);
    QVERIFY(window);
    QCOMPARE(sim.ctl({ "clock", "virtual", "--at", "2026-01-01T00:00:00Z" }).status, 0);
    // The field appears only with a virtual clock, so the window must have noticed the change
    // before anything is typed.
    QTRY_VERIFY_WITH_TIMEOUT(child(*window, "advanceEdit")->isVisibleTo(window.get()), Timeout);
    const int before = sim.cycles();
    auto *edit = child<QLineEdit>(*window, "advanceEdit");
    edit->setText("1m");
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(*window, "clockLabel")->text(),
                              QString("Clock: virtual, 2026-01-01T00:01:00.000Z"), Timeout);
    // Asks the simulator itself: the label alone would not prove that its clock moved from 00:00
    // to 00:01.
    QCOMPARE(sim.ctl({ "clock" }).out, QByteArray("virtual 2026-01-01T00:01:00.000Z\n"));
    QTRY_VERIFY_WITH_TIMEOUT(notice(*window).startsWith("Advanced: "), Timeout);
    // Delays of 1 to 5 s: a minute holds at least a dozen cycles.
    QVERIFY2(sim.cycles() >= before + 12, qPrintable(QString::number(sim.cycles() - before)));
}

// A simulator that ends and one started after it in the same directory:
// the pane says so, then reads the new run's journal from its start.
void tst_HarnessPane::followsTheNextSimulator()
{
    Scenario sim({ "FAUXPRINT_CLOCK=manual" });
    QVERIFY(sim.started());
    const auto window = openWindow(sim);
    QVERIFY(window);
    sim.send("info 192.168.10.11|plotter-a1|Orv Plotter A1");
    QTRY_VERIFY_WITH_TIMEOUT(journalHas(*window, "information-request", "plotter-a1"), Timeout);
    stopHost(sim.host);
    QTRY_COMPARE_WITH_TIMEOUT(notice(*window), QString("The simulator has ended."), Timeout);

    sim.startHost();
    QVERIFY(sim.ready());
    sim.send("info 192.168.10.13|sheetfeed-c3|Orv Sheetfeed C3");
    QTRY_VERIFY_WITH_TIMEOUT(journalHas(*window, "information-request", "sheetfeed-c3"), Timeout);
    // The notice about the ended simulator has to go once the new one is being read.
    QTRY_COMPARE_WITH_TIMEOUT(notice(*window), QString(), Timeout);
    const QStringList lines = journalLines(*window);
    // Each run numbers its journal from 1 and begins with an init line. Two such lines show that
    // the first run's lines were kept and that the second was read from its start, not from where
    // the first left off.
    QCOMPARE(lines.filter(QRegularExpression("^1 \\S+ init ")).size(), 2);
}

void tst_HarnessPane::layoutRemembered()
{
    SegmentDir dir;
    QVERIFY(dir.useAsTempDir());
    QTemporaryDir config;
    // A file in a temporary directory, so the test neither reads nor changes the user's own
    // settings. It is declared outside the block because both windows use it.
    QSettings settings(config.filePath("panel.conf"), QSettings::IniFormat);
    {
        MainWindow window;
        // The settings are still empty here, so there is nothing to restore.
        window.restoreLayout(&settings);
        // First start: the form's size, the pane hidden.
        QCOMPARE(window.size(), QSize(803, 579));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!child(window, "harnessPane")->isVisible());
        window.resize(1500, 950);
        QTest::keyClick(&window, Qt::Key_F9);
        QVERIFY(child(window, "harnessPane")->isVisible());
        // Showing the pane must not change the window's size. This is polled because the window
        // system may report a resize late.
        QTRY_COMPARE(window.size(), QSize(1500, 950));
        window.close();
    }
    // A second window on the same settings stands for the next run of the program: it must come up
    // with the size and the pane as the first one left them.
    MainWindow window;
    window.restoreLayout(&settings);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(1500, 950));
    QVERIFY(child(window, "harnessPane")->isVisible());
    QTest::keyClick(&window, Qt::Key_F9);
    QVERIFY(!child(window, "harnessPane")->isVisible());
}

// A table without a control segment: a simulator that could not create one.
void tst_HarnessPane::withoutControlSegment()
{
    SegmentDir dir;
    QVERIFY(dir.useAsTempDir());
    // The test creates the table itself, in place of a simulator. The segment is declared before
    // the window and so outlives it.
    const auto table = exampleTable();
    Segment segment;
    QVERIFY(segment.create(*table));
    MainWindow window;
    window.showHarness();
    QCOMPARE(window.statusBar()->currentMessage(), QString("Discovery simulator found"));
    // Checked without waiting: showHarness() has to bring the notice, the label and the buttons up
    // to date before it returns.
    QVERIFY2(notice(window).startsWith("No control segment"), qPrintable(notice(window)));
    QCOMPARE(child<QLabel>(window, "clockLabel")->text(), QString("Clock: unknown"));
    QVERIFY(!child(window, "cycleButton")->isEnabled());
    QVERIFY(!child(window, "settleButton")->isEnabled());
    QCOMPARE(child<QListView>(window, "journalView")->model()->rowCount(), 0);
    // The form still edits the printers.
    auto *list = child<QTableWidget>(window, "printersTableWidget");
    list->selectRow(1);
    child<QLineEdit>(window, "lineEdit_HostName")->setText("renamed-b2");
    child<QPushButton>(window, "modifyPushButton")->click();
    // Read from the segment and not from the form, which shows that the change reached the shared
    // table.
    QCOMPARE(readText(segment.record(1).hostname), QString("renamed-b2"));
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_HarnessPane)
#include "tst_harnesspane.moc"
