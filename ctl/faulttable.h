// The slots' faults in the control segment, as the fault commands set them
// and as list, show, set, delete and import meet them.
#ifndef FAUXPRINT_CTL_FAULTTABLE_H
#define FAUXPRINT_CTL_FAULTTABLE_H

#include "controlaccess.h"
#include "controllayout.h"
#include "journalformat.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <vector>

class QJsonValue;
class SharedControl;

// Every slot's fault and the steps of its answer sequence, as the tool
// copies them (half a megabyte: static storage or the heap).
struct FaultTable
{
    SlotFault faults[FaultSlots];
    FaultStep steps[FaultSlots][FaultSteps];
};

// Sets an answer sequence: its answers' bytes go into the segment's pool,
// after those of every other slot's sequence, packed from the start. The
// caller holds the segment's lock. False, with the slot's fault as it
// was, when the pool cannot take them.
bool storeSequence(ControlBlock &block, int slot, const SlotFault &fault,
                   std::vector<FaultStep> steps, const std::vector<QByteArray> &answers);
// Clears every fault under the segment's lock; false when it cannot be taken.
bool clearAllFaults(SharedControl &control);
// Copies every slot's fault; false without a control segment.
bool readFaults(FaultTable &table);
// The slot's fault as JSON (null for none), and as a line of text.
QJsonValue faultJson(const FaultTable &table, int slot);
QString faultText(const FaultTable &table, int slot);
// Clears every fault; false without a control segment.
bool clearFaults();

#endif // FAUXPRINT_CTL_FAULTTABLE_H
