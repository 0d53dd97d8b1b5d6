#include "faulttable.h"

#include "controlaccess.h"
#include "invocation.h"
#include "journalformat.h"
#include "sharedcontrol.h"
#include "sharedsegment.h"

#include <algorithm>
#include <iterator>

bool clearAllFaults(SharedControl &control)
{
    SegmentLock lock(control.memory());
    if (!lock.isLocked())
        return false;
    ControlBlock &block = control.block();
    for (int slot = 0; slot < FaultSlots; ++slot)
        storeFault(block, slot, SlotFault{});
    return true;
}

void dropFault(int slot, ClearReason reason)
{
    SharedControl control;
    if (!control.attachQuietly())
        return;
    SegmentLock lock(control.memory());
    if (!lock.isLocked()) {
        warn(QStringLiteral("cannot lock the control segment: the fault of slot %1 stays: %2")
                 .arg(slot)
                 .arg(control.errorString()));
        return;
    }
    clearFaultWithPrinter(control.block(), slot, reason);
}

bool readFaults(SlotFault (&faults)[FaultSlots])
{
    SharedControl control;
    if (!control.attachQuietly())
        return false;
    SegmentLock lock(control.memory());
    if (!lock.isLocked())
        return false;
    std::copy(std::begin(control.block().faults), std::end(control.block().faults),
              std::begin(faults));
    return true;
}

bool clearFaults()
{
    SharedControl control;
    return control.attachQuietly() && clearAllFaults(control);
}
