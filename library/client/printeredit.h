// How a client changes a printer in the table: one locked edit of its
// record, after which a fault goes with the printer it was set for.
#ifndef FAUXPRINT_PRINTEREDIT_H
#define FAUXPRINT_PRINTEREDIT_H

#include "printertable.h"

#include <functional>

class ControlClient;
class SharedTable;

enum class PrinterEdit {
    Written,       // written, and a fault that had to go went
    NotWritten,    // the table's lock could not be taken, or change refused
    FaultStayed,   // written, but the control segment could not be locked
};

// Edits the record in slot in one locked edit of table (change runs inside
// the hold and may refuse: false, nothing written). Once written, a fault
// does not pass to another printer: a slot left free drops it as deleted; a
// free slot taken, or a printer given another host name (compared as text,
// as the simulator reads it), drops it as replaced. The fault is cleared
// through control, attached if it is not yet; without a control segment
// there is none to clear.
PrinterEdit editPrinterRecord(SharedTable &table, ControlClient &control, int slot,
                              const std::function<bool(PrinterRecord &)> &change);

#endif // FAUXPRINT_PRINTEREDIT_H
