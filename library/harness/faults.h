// Faults that the control tool sets on printer slots, applied by the update
// cycle to the documents it delivers. Internal to the library.
//
// While no fault is set, beginCycle reads one counter and every other call
// returns at once: a host meets the usual behaviour.
#ifndef FAUXPRINT_FAULTS_H
#define FAUXPRINT_FAULTS_H

#include "controllayout.h"
#include "cycleobserver.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <cstdint>
#include <memory>

class ControlSegment;
struct PrinterRecord;

// The fault policy of the harness (cycleobserver.h).
class FaultInjector : public FaultPolicy
{
public:
    // Faults read from, and their uses journaled to, control.
    explicit FaultInjector(ControlSegment &control);
    ~FaultInjector() override;

    // Copies the fault table, in one hold of the control segment's lock,
    // when a fault is set.
    void beginCycle(std::uint64_t cycle) override;
    // Whether a printer that is not marked new is announced all the same
    // (repeat), the use journaled.
    bool repeats(int slot, const PrinterRecord &record) override;
    // Applies the matched slot's drop, late or malformed fault to answer,
    // when the fault takes answers of its kind: false when it is not to be
    // delivered now (dropped, or held back). A malformed answer keeps the
    // first half of its bytes. A late fault in milliseconds holds the answer
    // until the first cycle at least that long after now. A slot with an
    // answer sequence applies the step in force (an ok step delivers as
    // usual, an answer step its own bytes in place of the document) and
    // moves on to the next once the step has taken its answers.
    bool apply(Answer &answer) override;
    // The answers held back until this cycle (or, timed, until now), in the
    // order they were held.
    QList<Answer> takeDue() override;
    bool holding() const override { return !held_.isEmpty(); }
    // Whether this cycle has a fault to apply (beginCycle found one set).
    bool active() const override { return active_; }
    // Forgets the answers held back (a reset).
    void dropHeld() override;

    FaultInjector(const FaultInjector &) = delete;
    FaultInjector &operator=(const FaultInjector &) = delete;

private:
    ControlSegment &control_;
    // One use of the slot's fault, drawn with its probability, under the
    // lock, when it takes answers of answerKind; *used gets the fault as it
    // was, and *bytes an answer step's bytes. False when the fault did not
    // apply.
    bool use(int slot, FaultMode mode, JournalKind answerKind, SlotFault *used,
             QByteArray *bytes = nullptr);
    // Tells the control segment that change answers were held or let go,
    // and when the next one held for a time is due.
    void heldChanged(int change);

    struct Held
    {
        std::uint64_t due;     // the cycle it is due in, with dueMs 0
        std::int64_t dueMs;    // a timed fault: ms since the epoch
        Answer answer;
    };

    std::uint64_t cycle_;
    bool active_;
    std::unique_ptr<SlotFault[]> faults_;   // this cycle's copy of the table
    QList<Held> held_;
};

#endif // FAUXPRINT_FAULTS_H
