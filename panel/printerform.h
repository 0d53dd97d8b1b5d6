// The edit fields and the alert list beside the control window's printer
// list: what they were loaded from, whether the operator has edited them
// since, and which fields changed elsewhere meanwhile.
#ifndef FAUXPRINT_PRINTERFORM_H
#define FAUXPRINT_PRINTERFORM_H

#include "definitions.h"
#include "printertable.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

QT_BEGIN_NAMESPACE
namespace Ui { class MainWindow; }
QT_END_NAMESPACE

// Position of a status text in the status box; 8 ("Unknown") for any text
// that is not one of the first eight entries.
int convertStatusToIndex(QString status);
// Position of a printer type in the type box; 7, which selects nothing, for
// any text that is not in the list.
int convertPrinterTypeToIndex(QString printerType);

// Works on the window's widgets; the window decides which record to show and
// what the status bar says.
class PrinterForm
{
public:
    explicit PrinterForm(Ui::MainWindow &ui);

    // Loads record into the edit fields and the alert list, and takes it as
    // slot's record that the operator starts from.
    void load(int slot, const PrinterRecord &record);
    // Takes record as slot's without touching the fields, and clears every
    // mark: after a write, the fields stand for what was stored.
    void take(int slot, const PrinterRecord &record);
    // The slot whose printer the fields were loaded from; -1: none.
    int slot() const { return loadedSlot; }
    // After the window's copy changed, with now the loaded slot's record in
    // it: the fields follow the change while the operator has not edited
    // them; otherwise they stay, and the fields that changed are marked.
    // True when marks are shown.
    bool follow(const PrinterRecord &now);

    // The alert list's texts, in order.
    QStringList alerts() const;
    // What the edit fields and the alert list say, as a printer to write.
    PrinterDefinition printer() const;
    // Appends an editable "-" while the list has room for another alert.
    void addAlert();

private:
    // Whether what the fields and the alert list show differs from the
    // record they were loaded from (an alert being edited counts).
    bool edited() const;
    // Marks the fields in which now differs from the loaded record, with
    // now's value as their tool tip; with a null record, clears every mark.
    void mark(const PrinterRecord *now);

    Ui::MainWindow &ui;
    // The slot whose printer the fields were loaded from (-1: none), and that
    // record as loaded or as the window last wrote it.
    int loadedSlot = -1;
    PrinterRecord loaded{};
};

#endif // FAUXPRINT_PRINTERFORM_H
