/*
 * Runs the caller's change inside the table's locked edit, notes there whether the slot was freed
 * or changed printers, then clears the fault under the control segment's own lock.
 */
#include "printeredit.h"

#include "controlaccess.h"
#include "controlclient.h"
#include "fieldtext.h"
#include "sharedsegment.h"
#include "sharedtable.h"

#include <QtCore/QString>

PrinterEdit editPrinterRecord(SharedTable &table, ControlClient &control, int slot,
                              const std::function<bool(PrinterRecord &)> &change)
{
    bool gone = false;
    bool replaced = false;
    const bool written = table.edit([&](PrinterTable &copy) {
        PrinterRecord &record = copy.records[slot];
        const bool wasInUse = record.inUse != 0;
        // Copied out before change runs, since change overwrites the record in place.
        const QString hostnameBefore = readText(record.hostname);
        if (!change(record))
            return false;
        gone = !record.inUse;
        // Renaming a used slot from p1 to p2 sets this; changing just its ip sets neither flag, so
        // the fault stays.
        replaced = !gone && (!wasInUse || readText(record.hostname) != hostnameBefore);
        return true;
    });
    if (!written)
        return PrinterEdit::NotWritten;
    if (!gone && !replaced)
        return PrinterEdit::Written;
    // The table's hold has ended: the two segments' locks are never held
    // together.
    ControlBlock *block = control.attach();
    if (!block)
        return PrinterEdit::Written;
    SegmentLock lock(control.memory());
    // The table edit already stands and is not rolled back.
    if (!lock.isLocked())
        return PrinterEdit::FaultStayed;
    clearFaultWithPrinter(*block, slot, gone ? ClearDeleted : ClearReplaced);
    return PrinterEdit::Written;
}
