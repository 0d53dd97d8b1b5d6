#include "windowharness.h"
#include "ui_mainwindow.h"

#include "fieldtext.h"
#include "harnesspane.h"
#include "rowfaults.h"

#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtWidgets/QAction>
#include <QtWidgets/QMainWindow>

namespace {

// How often the pane and the rows' faults follow the control segment.
constexpr int ControlFollowInterval = 250;

// Whether the record holds the printer that a journal entry names.
bool namesPrinter(const JournalLine &line, const PrinterRecord &record)
{
    return record.inUse && line.ip == readText(record.ip)
           && line.hostname == readText(record.hostname);
}

} // namespace

WindowHarness::WindowHarness(QMainWindow *window, Ui::MainWindow &ui,
                             const PrinterTable &printers, ControlClient &control)
    : QObject(window), window(window), ui(ui), printers(printers)
{
    pane = new HarnessPane(
        control, [this](const JournalLine &line) { return slotOf(line); },
        [this](const JournalLine &line, int slot) {
            return line.slot == slot || line.nearestSlot == slot
                   || (line.slot < 0 && namesPrinter(line, this->printers.records[slot]));
        },
        window);
    window->addDockWidget(Qt::RightDockWidgetArea, pane);
    pane->hide();
    QAction *toggle = pane->toggleViewAction();
    toggle->setText(QStringLiteral("Harness pane"));
    toggle->setShortcut(QKeySequence(Qt::Key_F9));
    window->addAction(toggle);
    connect(pane, &HarnessPane::slotActivated, this, [this](int slot) {
        this->ui.printersTableWidget->selectRow(slot);
        this->ui.printersTableWidget->scrollToItem(this->ui.printersTableWidget->item(slot, 0));
    });
    connect(pane, &HarnessPane::clockChanged, this, &WindowHarness::showDelayUse);
    rowFaults = new RowFaults(ui.printersTableWidget, control, printers, this);
    rowFaults->addMenuAction(toggle);
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &WindowHarness::follow);
    timer->start(ControlFollowInterval);
    follow();
}

void WindowHarness::showPane()
{
    pane->show();
    pane->refresh();
}

void WindowHarness::restoreLayout(QSettings &settings)
{
    window->restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
    window->restoreState(settings.value(QStringLiteral("state")).toByteArray());
}

void WindowHarness::saveLayout(QSettings &settings) const
{
    settings.setValue(QStringLiteral("geometry"), window->saveGeometry());
    settings.setValue(QStringLiteral("state"), window->saveState());
    settings.sync();
}

void WindowHarness::follow()
{
    pane->refresh();
    rowFaults->refresh();
}

void WindowHarness::showDelayUse(int clock)
{
    QString tip;
    if (clock == ClockManual)
        tip = QStringLiteral("The manual clock ignores the delays: a cycle runs for each "
                             "request, and for Cycle or Settle in the harness pane (F9).");
    else if (clock == ClockVirtual)
        tip = QStringLiteral("On the virtual clock the delays pass in virtual time only: "
                             "cycles come as the clock is advanced (harness pane, F9).");
    ui.lineEdit_minSeconds->setToolTip(tip);
    ui.lineEdit_maxSeconds->setToolTip(tip);
}

int WindowHarness::slotOf(const JournalLine &line) const
{
    if (line.slot >= 0 && line.slot < PrinterSlots)
        return line.slot;
    if (line.nearestSlot >= 0 && line.nearestSlot < PrinterSlots)
        return line.nearestSlot;
    for (int r = 0; r < PrinterSlots; ++r) {
        if (namesPrinter(line, printers.records[r]))
            return r;
    }
    return -1;
}
