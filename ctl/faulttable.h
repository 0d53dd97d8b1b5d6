// The slots' faults in the control segment, as the fault commands set them
// and as list, show, set, delete and import meet them.
#ifndef FAUXPRINT_CTL_FAULTTABLE_H
#define FAUXPRINT_CTL_FAULTTABLE_H

#include "controlaccess.h"
#include "controllayout.h"
#include "journalformat.h"

#include <QtCore/QString>

class SharedControl;

// Clears every fault under the segment's lock; false when it cannot be taken.
bool clearAllFaults(SharedControl &control);
// The slot's printer went (deleted, or another one written there): its
// fault goes too, and the simulator journals that.
void dropFault(int slot, ClearReason reason);
// Copies every slot's fault; false without a control segment.
bool readFaults(SlotFault (&faults)[FaultSlots]);
// Clears every fault; false without a control segment.
bool clearFaults();

#endif // FAUXPRINT_CTL_FAULTTABLE_H
