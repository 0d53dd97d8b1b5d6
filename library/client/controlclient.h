// A client's side of the simulator's control segment, the tool's and the
// window's: attached while it is there, the user's own and of this build's
// layout, with the fault table and the journal read and written.
#ifndef FAUXPRINT_CONTROLCLIENT_H
#define FAUXPRINT_CONTROLCLIENT_H

#include "controllayout.h"
#include "controlowner.h"

#include <QtCore/QSharedMemory>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <vector>

// One journal entry as the window keeps it: what picks its printer, and its
// line of text as fauxprint-ctl journal prints it.
struct JournalLine
{
    std::uint64_t seq = 0;
    std::uint8_t kind = KindNone;
    int slot = -1;          // matched or announced slot, -1 for none
    int nearestSlot = -1;   // a missed request's nearest printer, -1 for none
    QString ip;
    QString hostname;
    QString text;
};

class ControlClient
{
public:
    ControlClient();
    ~ControlClient();
    ControlClient(const ControlClient &) = delete;
    ControlClient &operator=(const ControlClient &) = delete;

    // Attaches as attachControl does, beside this TMPDIR's table, attached
    // or not, and keeps how it went (lastAttach, refusal).
    ControlAttach attachSegment();
    ControlAttach lastAttach() const { return last_; }
    // Why the last attachSegment was refused; empty when it was not.
    QString refusal() const { return refusal_; }

    // Attaches when not attached yet and the simulator has a control segment
    // of this build's layout, the user's own, beside this TMPDIR's table;
    // moves to a new segment under the key once the simulator of the one
    // attached has ended. Returns the block, or nullptr when there is none.
    ControlBlock *attach();
    // The block while attached, else nullptr.
    ControlBlock *block();
    // Whether the simulator that owns the segment still runs.
    bool live();
    // Runs use on the block under the segment's lock. False, with nothing
    // done, without a segment or when the lock cannot be taken.
    bool locked(const std::function<void(ControlBlock &)> &use);

    // Draws the update thread's attention (wakeUpdater), attaching if need
    // be: after new delays, a sleep of the old ones ends within the new
    // longest one. Nothing without a segment.
    void wake();

    // Copies every slot's fault; false without a segment.
    bool readFaults(std::vector<SlotFault> &faults);
    // Sets or clears slot's fault, as fauxprint-ctl fault does: the
    // simulator must run. False when it does not or the lock failed.
    bool setFault(int slot, const SlotFault &fault);

    // The journal entries after the last one this client read, oldest
    // first (all the ring holds after a new run began). Entries that were
    // overwritten before they were read are skipped.
    std::vector<JournalLine> newEntries();

    QSharedMemory &memory() { return memory_; }
    QString errorString() const { return memory_.errorString(); }

private:
    QSharedMemory memory_;
    QString refusal_;
    ControlAttach last_ = ControlAttach::Missing;
    // The System V id of the segment attached.
    int attachedId_ = -1;
    std::uint64_t run_ = 0;
    std::uint64_t lastSeq_ = 0;
};

#endif // FAUXPRINT_CONTROLCLIENT_H
