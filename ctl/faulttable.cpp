/*
 * Changes, reads and describes the per-slot faults kept in the control segment. clearAllFaults
 * writes through storeFault, which keeps faultsSet in step with the array, while dropFault leaves
 * its change to clearFaultWithPrinter. storeFault relies on its caller for the lock; dropFault,
 * readFaults and clearFaults attach and take it themselves. faultText builds on faultJson, so a
 * fault has the same mode and probability in both forms.
 */
#include "faulttable.h"

#include "controlaccess.h"
#include "invocation.h"
#include "journalformat.h"
#include "sharedcontrol.h"
#include "sharedsegment.h"

#include <QtCore/QJsonObject>

#include <algorithm>
#include <iterator>

void storeFault(ControlBlock &block, int slot, const SlotFault &fault)
{
    SlotFault &current = block.faults[slot];
    // A clear that the library has still to journal stays marked.
    SlotFault next = fault;
    // The marks come from the slot and not from the argument, so even the blank fault that
    // clearAllFaults passes does not wipe them.
    next.clearedReason = current.clearedReason;
    next.clearedMode = current.clearedMode;
    // faultPending is asked about next only after the marks are copied, so it judges the slot as
    // it will stand. The count moves only when the answer changes; replacing one pending fault by
    // another leaves it alone.
    if (!faultPending(current) && faultPending(next))
        block.faultsSet.fetch_add(1, std::memory_order_acq_rel);
    else if (faultPending(current) && !faultPending(next))
        block.faultsSet.fetch_sub(1, std::memory_order_acq_rel);
    current = next;
}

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

QJsonValue faultJson(const SlotFault &fault)
{
    if (faultModeName(fault.mode).isEmpty())
        return QJsonValue();
    // "cycles" is filled only for a late fault counted in cycles. One with lateMillis above 0 has
    // null there and gets "ms" below.
    QJsonObject object{
        { QStringLiteral("mode"), faultModeName(fault.mode) },
        { QStringLiteral("cycles"), fault.mode == FaultLate && fault.lateMillis == 0
                                        ? QJsonValue(double(fault.lateCycles)) : QJsonValue() },
        { QStringLiteral("times"),
          fault.timesLeft < 0 ? QJsonValue() : QJsonValue(fault.timesLeft) },
        { QStringLiteral("probability"), double(fault.probability) / ProbabilityScale },
    };
    // Only a late fault in time, or one narrowed to a kind of answer, says so.
    if (fault.mode == FaultLate && fault.lateMillis > 0)
        object.insert(QStringLiteral("ms"), double(fault.lateMillis));
    if (fault.kind != FaultAnyRequest)
        object.insert(QStringLiteral("kind"), faultKindName(fault.kind));
    return object;
}

QString faultText(const SlotFault &fault)
{
    const QJsonValue json = faultJson(fault);
    if (json.isNull())
        return QStringLiteral("none");
    QString text = json[QStringLiteral("mode")].toString();
    // Time wins over cycles: lateMillis 250 reads "late 250 ms", whatever lateCycles holds, and
    // lateMillis 0 with lateCycles 2 reads "late 2 cycle(s)".
    if (fault.mode == FaultLate && fault.lateMillis > 0)
        text += QStringLiteral(" %1 ms").arg(fault.lateMillis);
    else if (fault.mode == FaultLate)
        text += QStringLiteral(" %1 cycle(s)").arg(fault.lateCycles);
    if (fault.kind != FaultAnyRequest)
        text += QStringLiteral(", %1 answers only").arg(faultKindName(fault.kind));
    text += fault.timesLeft < 0 ? QStringLiteral(", unlimited")
                                : QStringLiteral(", %1 use(s) left").arg(fault.timesLeft);
    return text + QStringLiteral(", probability %1").arg(json[QStringLiteral("probability")]
                                                             .toDouble());
}

void dropFault(int slot, ClearReason reason)
{
    SharedControl control;
    // Without a control segment there is no fault to drop, so this is no error.
    if (!control.attachQuietly())
        return;
    SegmentLock lock(control.memory());
    if (!lock.isLocked()) {
        // Only a warning, since the function returns nothing: the caller's command goes on and
        // keeps its own exit status.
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
    // The attach has to succeed first, as clearAllFaults locks and writes the attached memory.
    return control.attachQuietly() && clearAllFaults(control);
}
