#include "printerform.h"
#include "ui_mainwindow.h"

#include "fieldtext.h"
#include "printerchoices.h"

#include <QtWidgets/QListWidgetItem>

#include <algorithm>

namespace {

// "Unknown", the last status, is not searched: every text that is none of the
// others lands on it.
constexpr int UnknownStatusIndex = StatusChoiceCount - 1;

int indexOf(const char *const *texts, int count, const QString &text)
{
    for (int i = 0; i < count; ++i) {
        if (text == QLatin1String(texts[i]))
            return i;
    }
    return count;
}

void appendAlert(QListWidget *list, const QString &text)
{
    auto *item = new QListWidgetItem(text, list);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
}

// What the edit fields show for a record, in the order of fieldWidgets(): the
// five texts, then the current texts of the status and type boxes.
QStringList fieldView(const PrinterRecord &record)
{
    const int type = convertPrinterTypeToIndex(readText(record.printerType));
    return {readText(record.hostname), readText(record.ip), readText(record.modelname),
            readText(record.firmwareVersion), readText(record.partNumber),
            QLatin1String(StatusChoices[convertStatusToIndex(readText(record.status))]),
            type < PrinterTypeChoiceCount ? QLatin1String(PrinterTypeChoices[type]) : QString()};
}

// The alert list loaded from a record: empty slots are skipped.
QStringList alertView(const PrinterRecord &record)
{
    QStringList alerts;
    for (const auto &alert : record.alerts) {
        const QString text = readText(alert);
        if (!text.isEmpty())
            alerts << text;
    }
    return alerts;
}

QList<QWidget *> fieldWidgets(const Ui::MainWindow &ui)
{
    return {ui.lineEdit_HostName, ui.lineEdit_IP, ui.lineEdit_ModelName, ui.lineEdit_FWVersion,
            ui.lineEdit_PartNumber, ui.comboBox_Status, ui.comboBox_printerType};
}

QStringList shownFields(const Ui::MainWindow &ui)
{
    return {ui.lineEdit_HostName->text(), ui.lineEdit_IP->text(), ui.lineEdit_ModelName->text(),
            ui.lineEdit_FWVersion->text(), ui.lineEdit_PartNumber->text(),
            ui.comboBox_Status->currentText(), ui.comboBox_printerType->currentText()};
}

QStringList shownAlerts(const QListWidget *list)
{
    QStringList alerts;
    for (int i = 0; i < list->count(); ++i)
        alerts << list->item(i)->text();
    return alerts;
}

// An alert's editor lives on the list's viewport and is hidden when it closes.
bool alertBeingEdited(const QListWidget *list)
{
    const auto editors =
        list->viewport()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    return std::any_of(editors.begin(), editors.end(),
                       [](const QWidget *editor) { return !editor->isHidden(); });
}

// A field that changed elsewhere while the operator edits the printer: a
// dynamic property, a background and the value the segment holds now.
constexpr char ChangedElsewhere[] = "changedElsewhere";

void markField(QWidget *widget, const QString *segmentValue)
{
    const bool mark = segmentValue != nullptr;
    const QString tip = mark ? QStringLiteral("Changed elsewhere to: %1").arg(*segmentValue)
                             : QString();
    // The look at the segment repeats every second: restyle only on a change.
    if (mark == widget->property(ChangedElsewhere).toBool() && tip == widget->toolTip())
        return;
    widget->setProperty(ChangedElsewhere, mark);
    widget->setToolTip(tip);
    // By object name: the alert list's editors and the boxes' pop-ups keep
    // their looks.
    widget->setStyleSheet(
        mark ? QStringLiteral("#%1 { background-color: #ffe08a; }").arg(widget->objectName())
             : QString());
}

} // namespace

int convertStatusToIndex(QString status)
{
    return indexOf(StatusChoices, UnknownStatusIndex, status);
}

int convertPrinterTypeToIndex(QString printerType)
{
    // Not found gives 7, one past the list: the type box then selects nothing.
    return indexOf(PrinterTypeChoices, PrinterTypeChoiceCount, printerType);
}

PrinterForm::PrinterForm(Ui::MainWindow &ui)
    : ui(ui)
{
}

void PrinterForm::load(int slot, const PrinterRecord &record)
{
    const QStringList fields = fieldView(record);
    ui.lineEdit_HostName->setText(fields.at(0));
    ui.lineEdit_IP->setText(fields.at(1));
    ui.lineEdit_ModelName->setText(fields.at(2));
    ui.lineEdit_FWVersion->setText(fields.at(3));
    ui.lineEdit_PartNumber->setText(fields.at(4));
    ui.comboBox_Status->setCurrentIndex(convertStatusToIndex(readText(record.status)));
    ui.comboBox_printerType->setCurrentIndex(
        convertPrinterTypeToIndex(readText(record.printerType)));

    ui.listWidget_alerts->clear();
    for (const QString &alert : alertView(record))
        appendAlert(ui.listWidget_alerts, alert);

    take(slot, record);
}

void PrinterForm::take(int slot, const PrinterRecord &record)
{
    loadedSlot = slot;
    loaded = record;
    mark(nullptr);
}

bool PrinterForm::follow(const PrinterRecord &now)
{
    // Flags such as isNew, cleared by every cycle, show nowhere in the fields.
    if (fieldView(now) == fieldView(loaded) && alertView(now) == alertView(loaded)) {
        mark(nullptr);   // changed back elsewhere
        return false;
    }
    if (!edited()) {
        load(loadedSlot, now);
        return false;
    }
    // Nothing is taken over behind the operator's back: Change stores what
    // the fields show, and the marks say what it would overwrite.
    mark(&now);
    return true;
}

PrinterDefinition PrinterForm::printer() const
{
    PrinterDefinition printer;
    printer.hostname = ui.lineEdit_HostName->text();
    printer.ip = ui.lineEdit_IP->text();
    printer.modelname = ui.lineEdit_ModelName->text();
    printer.firmwareVersion = ui.lineEdit_FWVersion->text();
    printer.status = ui.comboBox_Status->currentText();
    printer.partNumber = ui.lineEdit_PartNumber->text();
    printer.printerType = ui.comboBox_printerType->currentText();
    printer.alerts = alerts();
    return printer;
}

QStringList PrinterForm::alerts() const
{
    return shownAlerts(ui.listWidget_alerts);
}

void PrinterForm::addAlert()
{
    if (ui.listWidget_alerts->count() >= AlertSlots)
        return;
    appendAlert(ui.listWidget_alerts, QStringLiteral("-"));
}

bool PrinterForm::edited() const
{
    return shownFields(ui) != fieldView(loaded)
        || shownAlerts(ui.listWidget_alerts) != alertView(loaded)
        || alertBeingEdited(ui.listWidget_alerts);
}

void PrinterForm::mark(const PrinterRecord *now)
{
    const QList<QWidget *> widgets = fieldWidgets(ui);
    const QStringList before = fieldView(loaded);
    const QStringList after = now ? fieldView(*now) : before;
    for (int i = 0; i < widgets.size(); ++i) {
        const QString value = after.at(i).isEmpty() ? QStringLiteral("(empty)") : after.at(i);
        markField(widgets.at(i), after.at(i) != before.at(i) ? &value : nullptr);
    }
    const QStringList alertsBefore = alertView(loaded);
    const QStringList alertsAfter = now ? alertView(*now) : alertsBefore;
    const QString alerts = alertsAfter.isEmpty()
                               ? QStringLiteral("(no alerts)")
                               : alertsAfter.join(QStringLiteral("; "));
    markField(ui.listWidget_alerts, alertsAfter != alertsBefore ? &alerts : nullptr);
}
