#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "printerchoices.h"
#include "printeredit.h"
#include "printerfields.h"
#include "windowharness.h"

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QListWidgetItem>
#include <QtWidgets/QShortcut>
#include <QtWidgets/QTableWidgetItem>

namespace {

// How often the window looks at the segment by itself, in milliseconds.
constexpr int TableFollowInterval = 1000;

void setCell(QTableWidget *widget, int row, int column, const QString &text)
{
    // An item that stays keeps the current cell and the selection untouched.
    if (QTableWidgetItem *item = widget->item(row, column)) {
        if (item->text() != text)
            item->setText(text);
    } else {
        widget->setItem(row, column, new QTableWidgetItem(text));
    }
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , form(*ui)
{
    ui->setupUi(this);
    for (const char *text : StatusChoices)
        ui->comboBox_Status->addItem(QLatin1String(text));
    for (const char *text : PrinterTypeChoices)
        ui->comboBox_printerType->addItem(QLatin1String(text));
    ui->printersTableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    setWindowTitle(QStringLiteral("Orv Discovery simulator client v3.1"));
    ui->printersTableWidget->setRowCount(PrinterSlots);
    // Rows are named by slot number, as fauxprint-ctl names them.
    QStringList slotNumbers;
    for (int r = 0; r < PrinterSlots; ++r)
        slotNumbers << QString::number(r);
    ui->printersTableWidget->setVerticalHeaderLabels(slotNumbers);
    updatePrintersList();

    auto *refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(refresh, &QShortcut::activated, this, &MainWindow::updatePrintersList);
    auto *follow = new QTimer(this);
    connect(follow, &QTimer::timeout, this, &MainWindow::followSegment);
    follow->start(TableFollowInterval);

    // Beside the form, never in it.
    harness = new WindowHarness(this, *ui, printers.table(), control);
}

MainWindow::~MainWindow()
{
    delete ui;
    // As Qt's own clients leave: a segment that nobody holds any more goes.
    printers.release();
}

void MainWindow::restoreLayout(QSettings *settings)
{
    layoutSettings = settings;
    harness->restoreLayout(*settings);
}

void MainWindow::showHarness()
{
    harness->showPane();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (layoutSettings)
        harness->saveLayout(*layoutSettings);
    QMainWindow::closeEvent(event);
}

void MainWindow::updatePrintersList()
{
    // Only attaches: the simulator library is the one that creates the
    // segment. Another user's segment is never used, nor another TMPDIR's
    // whose key meets this one's.
    if (!printers.attachAsFound()) {
        ui->statusBar->showMessage(printers.refusal().isEmpty()
                                       ? QStringLiteral("ERROR no discovery simulator found")
                                       : QStringLiteral("ERROR ") + printers.refusal());
        return;
    }
    // A segment outlives the simulator while the window holds it, and a
    // simulator that starts again attaches to it.
    showPresence(printers.heldByOthers());
    if (!printers.readWhole()) {
        reportLockFailure();
        return;
    }
    showTable();
    followLoadedSlot();
}

void MainWindow::followSegment()
{
    if (!printers.isAttached()) {
        // A simulator that came up after the window.
        const QString refused = printers.refusal();
        if (printers.attachAsFound())
            updatePrintersList();
        else if (!printers.refusal().isEmpty() && printers.refusal() != refused)
            ui->statusBar->showMessage(QStringLiteral("ERROR ") + printers.refusal());
        return;
    }
    const bool present = printers.heldByOthers();
    if (present != simulatorPresent)
        showPresence(present);
    bool changed = false;
    if (!printers.readWhole(&changed)) {
        reportLockFailure();
        return;
    }
    if (changed)
        showTable();
    // Also when the copy is the segment's already: an edit of the delays
    // copies the segment in without showing it.
    followLoadedSlot();
}

void MainWindow::followLoadedSlot()
{
    if (form.slot() >= 0)
        showChangedElsewhere(form.follow(printers.table().records[form.slot()]));
}

void MainWindow::showChangedElsewhere(bool changed)
{
    const QString warning = QStringLiteral("Slot %1 changed elsewhere: Change will write what "
                                           "you see").arg(form.slot());
    if (changed) {
        if (ui->statusBar->currentMessage() != warning)
            ui->statusBar->showMessage(warning);
        changedElsewhereShown = true;
    } else if (changedElsewhereShown) {
        changedElsewhereShown = false;
        showPresence(simulatorPresent);
    }
}

void MainWindow::showPresence(bool present)
{
    simulatorPresent = present;
    ui->statusBar->showMessage(present ? QStringLiteral("Discovery simulator found")
                                       : QStringLiteral("ERROR discovery simulator went away"));
}

void MainWindow::showTable()
{
    // 7000 cells: keep the widget from repainting and signalling for each.
    QTableWidget *widget = ui->printersTableWidget;
    const bool wasBlocked = widget->blockSignals(true);
    widget->setUpdatesEnabled(false);
    // The columns are the fields, in record order.
    for (int r = 0; r < PrinterSlots; ++r) {
        const PrinterRecord &record = printers.table().records[r];
        for (int c = 0; c < PrinterFieldCount; ++c)
            setCell(widget, r, c,
                    record.inUse ? printerFields[c].text(record) : QStringLiteral("-"));
    }
    widget->setUpdatesEnabled(true);
    widget->blockSignals(wasBlocked);
}

// Held from the read to the write-back, so a change that another process
// makes in the segment (the library clearing isNew flags) lands wholly
// before or after the edit and is never overwritten.
bool MainWindow::editTable(const std::function<void(PrinterTable &)> &change)
{
    if (printers.edit([&](PrinterTable &table) {
            change(table);
            return true;
        }))
        return true;
    reportLockFailure();
    return false;
}

bool MainWindow::editPrinter(int slot, const std::function<void(PrinterRecord &)> &change)
{
    // A fault that stays for want of the control segment's lock is not
    // reported: the row's fault shows it.
    if (editPrinterRecord(printers, control, slot, [&](PrinterRecord &record) {
            change(record);
            return true;
        })
        != PrinterEdit::NotWritten)
        return true;
    reportLockFailure();
    return false;
}

void MainWindow::reportLockFailure()
{
    ui->statusBar->showMessage(QStringLiteral("ERROR shared memory lock failed"));
}

int MainWindow::currentSlot() const
{
    const int r = ui->printersTableWidget->currentRow();
    return r >= 0 && r < PrinterSlots ? r : -1;
}

int MainWindow::actionSlot(bool printerOnly) const
{
    if (!printers.isAttached())
        return -1;
    const int r = currentSlot();
    if (r < 0 || (printerOnly && !printers.table().records[r].inUse))
        return -1;
    return r;
}

void MainWindow::on_modifyPushButton_clicked()
{
    const int r = actionSlot(false);   // a free slot gets a new printer
    if (r < 0)
        return;

    // Read the widgets before taking the lock: the hold covers copies only.
    // The record is written as a definition file's printer is: at most
    // AlertSlots alerts, and no byte cut splits a character.
    const PrinterDefinition printer = form.printer();
    if (!editPrinter(r, [&](PrinterRecord &record) { writeRecord(record, printer); }))
        return;
    // The fields now stand for what was stored, whatever the segment held.
    form.take(r, printers.table().records[r]);
    showChangedElsewhere(false);
    updatePrintersList();
}

void MainWindow::on_printersTableWidget_itemSelectionChanged()
{
    const int r = currentSlot();
    if (r < 0)
        return;
    // From the window's copy; the segment is not read.
    form.load(r, printers.table().records[r]);
    showChangedElsewhere(false);
}

void MainWindow::on_pushButton_delete_clicked()
{
    const int r = actionSlot(true);
    if (r < 0)
        return;
    // The edit fields keep showing the printer, so a Change can restore it;
    // they now differ from the free slot, as edited fields do.
    if (!editPrinter(r, [](PrinterRecord &record) { record = PrinterRecord{}; }))
        return;
    form.take(r, PrinterRecord{});
    showChangedElsewhere(false);
    updatePrintersList();
}

void MainWindow::on_pushButton_Send_clicked()
{
    const int r = actionSlot(true);
    if (r < 0)
        return;
    // Decided again on the segment: a slot that another tool has freed since
    // stays free, and free records stay all zero.
    if (editTable([&](PrinterTable &table) {
            if (table.records[r].inUse)
                table.records[r].isNew = 1;
        }))
        updatePrintersList();
}

void MainWindow::on_pushButton_AddAlert_clicked()
{
    form.addAlert();
}

void MainWindow::on_pushButton_RemoveAlert_clicked()
{
    qDeleteAll(ui->listWidget_alerts->selectedItems());
}

void MainWindow::on_lineEdit_minSeconds_editingFinished()
{
    setDelay(true);
}

void MainWindow::on_lineEdit_maxSeconds_editingFinished()
{
    setDelay(false);
}

void MainWindow::setDelay(bool minimum)
{
    // The two fields' texts are compared, not the stored values; a refused
    // entry stays in its field. Text that is no integer counts as 0.
    const int minSeconds = ui->lineEdit_minSeconds->text().toInt();
    const int maxSeconds = ui->lineEdit_maxSeconds->text().toInt();
    if (minSeconds >= maxSeconds)
        return;
    if (!printers.isAttached())
        return;
    const bool written = editTable([&](PrinterTable &table) {
        if (minimum)
            table.minSeconds = minSeconds;
        else
            table.maxSeconds = maxSeconds;
    });
    if (written)
        control.wake();
}
