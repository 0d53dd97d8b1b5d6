#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "controlaccess.h"
#include "controlowner.h"
#include "fieldtext.h"
#include "printerchoices.h"
#include "sharedsegment.h"
#include "windowharness.h"

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QListWidgetItem>
#include <QtWidgets/QShortcut>
#include <QtWidgets/QTableWidgetItem>

#include <cstring>

namespace {

// How often the window looks at the segment by itself, in milliseconds.
constexpr int FollowInterval = 1000;

template <std::size_t N>
QString cellText(const PrinterRecord &record, const char (&field)[N])
{
    return record.inUse ? readText(field) : QStringLiteral("-");
}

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

// Whether a process other than this one is attached to the segment, which
// this process has attached once. A segment outlives the simulator while the
// window holds it, and a simulator that starts again attaches to it. When the
// number cannot be read, the simulator is taken to be there.
bool othersAttached(const QSharedMemory &memory)
{
    const int attached = attachedProcesses(segmentId(memory));
    return attached == -1 || attached > 1;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , table(std::make_unique<PrinterTable>())
    , ui(new Ui::MainWindow)
    , sharedMemory(QString::fromLatin1(SharedMemoryKey))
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
    follow->start(FollowInterval);

    // Beside the form, never in it.
    harness = new WindowHarness(this, *ui, *table, control);
}

MainWindow::~MainWindow()
{
    delete ui;
    if (sharedMemory.isAttached())
        sharedMemory.detach();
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
    if (!attachSegment()) {
        ui->statusBar->showMessage(refusal.isEmpty()
                                       ? QStringLiteral("ERROR no discovery simulator found")
                                       : QStringLiteral("ERROR ") + refusal);
        return;
    }
    showPresence(othersAttached(sharedMemory));
    {
        SegmentLock lock(sharedMemory);
        if (!lock.isLocked()) {
            reportLockFailure();
            return;
        }
        syncFromSharedMemory();
    }
    showTable();
    followLoadedSlot();
}

bool MainWindow::attachSegment()
{
    // Only attaches: the simulator library is the one that creates the segment.
    // Another user's segment is never used, nor another TMPDIR's whose key
    // meets this one's; refusal says why.
    if (!attachExisting(sharedMemory, QSharedMemory::ReadWrite, &refusal))
        return false;
    refusal = foreignTable(segmentId(sharedMemory));
    if (refusal.isEmpty())
        return true;
    detachKeeping(sharedMemory);
    return false;
}

void MainWindow::followSegment()
{
    if (!sharedMemory.isAttached()) {
        // A simulator that came up after the window.
        const QString refused = refusal;
        if (attachSegment())
            updatePrintersList();
        else if (!refusal.isEmpty() && refusal != refused)
            ui->statusBar->showMessage(QStringLiteral("ERROR ") + refusal);
        return;
    }
    const bool present = othersAttached(sharedMemory);
    if (present != simulatorPresent)
        showPresence(present);
    bool changed = false;
    {
        SegmentLock lock(sharedMemory);
        if (!lock.isLocked()) {
            reportLockFailure();
            return;
        }
        changed = std::memcmp(table.get(), sharedMemory.constData(),
                              segmentBytes(sharedMemory)) != 0;
        if (changed)
            syncFromSharedMemory();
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
        showChangedElsewhere(form.follow(table->records[form.slot()]));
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
    for (int r = 0; r < PrinterSlots; ++r) {
        const PrinterRecord &record = table->records[r];
        setCell(widget, r, 0, cellText(record, record.hostname));
        setCell(widget, r, 1, cellText(record, record.ip));
        setCell(widget, r, 2, cellText(record, record.modelname));
        setCell(widget, r, 3, cellText(record, record.firmwareVersion));
        setCell(widget, r, 4, cellText(record, record.status));
        setCell(widget, r, 5, cellText(record, record.partNumber));
        setCell(widget, r, 6, cellText(record, record.printerType));
    }
    widget->setUpdatesEnabled(true);
    widget->blockSignals(wasBlocked);
}

void MainWindow::syncFromSharedMemory()
{
    copyFromSegment(*table, sharedMemory);
}

void MainWindow::syncToSharedMemory()
{
    copyToSegment(sharedMemory, *table);
}

template <typename Change>
bool MainWindow::lockedEdit(Change change)
{
    // Held from the read to the write-back, so a change that another process
    // makes in the segment (the library clearing isNew flags) lands wholly
    // before or after this edit and is never overwritten.
    SegmentLock lock(sharedMemory);
    if (!lock.isLocked()) {
        reportLockFailure();
        return false;
    }
    syncFromSharedMemory();
    change();
    syncToSharedMemory();
    return true;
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
    if (!sharedMemory.isAttached())
        return -1;
    const int r = currentSlot();
    if (r < 0 || (printerOnly && !table->records[r].inUse))
        return -1;
    return r;
}

void MainWindow::on_modifyPushButton_clicked()
{
    const int r = actionSlot(false);   // a free slot gets a new printer
    if (r < 0)
        return;

    // Read the widgets before taking the lock: the hold covers copies only.
    const QString hostname = ui->lineEdit_HostName->text();
    const QString ip = ui->lineEdit_IP->text();
    const QString modelname = ui->lineEdit_ModelName->text();
    const QString firmwareVersion = ui->lineEdit_FWVersion->text();
    const QString status = ui->comboBox_Status->currentText();
    const QString partNumber = ui->lineEdit_PartNumber->text();
    const QString printerType = ui->comboBox_printerType->currentText();
    const QStringList alerts = form.alerts().mid(0, AlertSlots);

    bool newPrinter = false;
    const bool written = lockedEdit([&] {
        PrinterRecord &record = table->records[r];
        // A free slot taken, or another host name: the fault of the printer
        // that was there does not pass to this one.
        const bool wasInUse = record.inUse != 0;
        const QString hostnameBefore = readText(record.hostname);
        copyText(record.hostname, hostname);
        newPrinter = !wasInUse || readText(record.hostname) != hostnameBefore;
        copyText(record.ip, ip);
        copyText(record.modelname, modelname);
        copyText(record.firmwareVersion, firmwareVersion);
        copyText(record.status, status);
        copyText(record.partNumber, partNumber);
        copyText(record.printerType, printerType);
        std::memset(record.alerts, 0, sizeof record.alerts);
        // At most 99 bytes also means at most 99 characters, and the byte cut
        // never splits a character.
        for (int i = 0; i < alerts.size(); ++i)
            copyText(record.alerts[i], alerts.at(i));
        record.inUse = 1;
        record.isNew = 1;
    });
    if (!written)
        return;
    if (newPrinter)
        control.locked([&](ControlBlock &block) { clearFaultWithPrinter(block, r, ClearReplaced); });
    // The fields now stand for what was stored, whatever the segment held.
    form.take(r, table->records[r]);
    showChangedElsewhere(false);
    updatePrintersList();
}

void MainWindow::on_printersTableWidget_itemSelectionChanged()
{
    const int r = currentSlot();
    if (r < 0)
        return;
    // From the window's copy; the segment is not read.
    form.load(r, table->records[r]);
    showChangedElsewhere(false);
}

void MainWindow::on_pushButton_delete_clicked()
{
    const int r = actionSlot(true);
    if (r < 0)
        return;
    // The edit fields keep showing the printer, so a Change can restore it;
    // they now differ from the free slot, as edited fields do.
    if (!lockedEdit([&] { table->records[r] = PrinterRecord{}; }))
        return;
    control.locked([&](ControlBlock &block) { clearFaultWithPrinter(block, r, ClearDeleted); });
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
    if (lockedEdit([&] {
            if (table->records[r].inUse)
                table->records[r].isNew = 1;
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
    if (!sharedMemory.isAttached())
        return;
    const bool written = lockedEdit([&] {
        if (minimum)
            table->minSeconds = minSeconds;
        else
            table->maxSeconds = maxSeconds;
    });
    // A sleep of the old delays ends within the new longest one.
    if (!written)
        return;
    if (ControlBlock *block = control.attach())
        wakeUpdater(*block);
}
