/*
 * Attaches a command to the simulator's shared segments and turns each outcome into an exit status
 * with its message. Attachments::attach has to come first, since table() and control() dereference
 * the pointers it fills. The free functions work on a table already at hand: they check that its
 * segment is large enough before a write, or edit one printer and report how that went. ExitOk
 * must be zero, because callers take a non-zero status as the signal to stop.
 */
#include "attachments.h"

#include "controlowner.h"
#include "output.h"

#include <cstddef>

namespace {

// What the tool says of the table it found, attached or only looked at.
int tableFound(SharedTable &shared, SharedTable::AttachResult found, bool attached)
{
    switch (found) {
    // A table merely examined has no attachment to take an id from, so its id is looked up through
    // segmentId().
    case SharedTable::Attached: {
        // Another TMPDIR's table, met through a key of the same number.
        const QString foreign = foreignTable(attached ? shared.id() : SharedTable::segmentId());
        if (!foreign.isEmpty())
            return fail(ExitFailed, foreign);
        if (attached && size_t(shared.segmentSize()) != sizeof(PrinterTable))
            warn(QStringLiteral("the segment holds %1 bytes, not %2; using what fits")
                     .arg(shared.segmentSize()).arg(sizeof(PrinterTable)));
        return ExitOk;
    }
    case SharedTable::NotFound:
        return fail(ExitNoSimulator,
                    QStringLiteral("no simulator found: no shared memory segment \"%1\""
                                   " (is the library initialised, with the same TMPDIR?)")
                        .arg(QLatin1String(SharedMemoryKey)));
    case SharedTable::Abandoned:
        return fail(ExitNoSimulator,
                    QStringLiteral("no simulator found: the shared memory segment \"%1\" is held "
                                   "by no live process, left behind by one that ended "
                                   "(\"fauxprint-ctl cleanup\" removes it)")
                        .arg(QLatin1String(SharedMemoryKey)));
    case SharedTable::Refused:
        return fail(ExitFailed, shared.refusal());
    case SharedTable::AttachFailed:
        // Leaves the switch for the general message below, which carries the segment's own error
        // text.
        break;
    }
    return fail(ExitFailed, QStringLiteral("cannot attach to the shared memory segment: %1")
                                .arg(shared.errorString()));
}

} // namespace

int Attachments::attach(unsigned needs, int slot)
{
    // The reach check and the copy run only in the call that creates table_; a later call skips
    // all three steps.
    if ((needs & NeedsTable) && !table_) {
        table_ = std::make_unique<SharedTable>();
        if (const int status = tableFound(*table_, table_->attach(), true))
            return status;
        if (slot >= 0) {
            if (const int status = checkReach(*table_, slot))
                return status;
        }
        // Compares against the whole mask because NeedsTableRead (3) includes NeedsTable (1):
        // needs of 1 gives 1 & 3 = 1, which is non-zero but asks for no copy.
        if ((needs & NeedsTableRead) == NeedsTableRead && !table_->read())
            return lockFailed(*table_);
    }
    if ((needs & NeedsControl) && !control_) {
        control_ = std::make_unique<SharedControl>();
        return (needs & NeedsLiveSimulator) == NeedsLiveSimulator ? control_->attachLive()
                                                                  : control_->attach();
    }
    return ExitOk;
}

std::unique_ptr<SharedControl> Attachments::takeControl()
{
    // Leaves control_ null, so control() must not be used until another attach with NeedsControl
    // fills it again.
    return std::move(control_);
}

int lookAt(SharedTable &shared)
{
    return tableFound(shared, shared.examine(), false);
}

int lockFailed(const SharedTable &shared)
{
    return fail(ExitFailed, QStringLiteral("cannot lock the shared memory segment: %1")
                                .arg(shared.errorString()));
}

// A segment smaller than the table (another build's) holds fewer records; an
// edit of a slot beyond its end would never reach it.
int checkReach(const SharedTable &shared, int slot)
{
    // The slot's last byte must fit, hence slot + 1: slot 2 needs the offset of records plus three
    // whole records. Expects slot to be 0 or more.
    const size_t end = offsetof(PrinterTable, records) + size_t(slot + 1) * sizeof(PrinterRecord);
    if (size_t(shared.segmentSize()) >= end)
        return ExitOk;
    return fail(ExitFailed, QStringLiteral("slot %1 lies beyond the end of the segment (%2 bytes)")
                                .arg(slot).arg(shared.segmentSize()));
}

int checkRoom(const SharedTable &shared, size_t bytes, const QString &what)
{
    if (size_t(shared.segmentSize()) >= bytes)
        return ExitOk;
    return fail(ExitFailed, QStringLiteral("the segment holds %1 bytes, too few for %2 (%3 bytes); "
                                           "nothing written")
                                .arg(shared.segmentSize()).arg(what).arg(bytes));
}

int freeSlot(int slot)
{
    return fail(ExitFailed, QStringLiteral("slot %1 holds no printer").arg(slot));
}

int editPrinter(SharedTable &shared, int slot, const std::function<void(PrinterRecord &)> &change)
{
    bool wasFree = false;
    ControlClient control;
    // wasFree is noted before change runs, so an edit that itself frees the slot is not refused.
    // If the callback never runs, wasFree stays false and edit alone decides the status.
    const PrinterEdit edit = editPrinterRecord(shared, control, slot, [&](PrinterRecord &record) {
        wasFree = !record.inUse;
        if (!wasFree)
            change(record);
        return !wasFree;
    });
    // Tested before edit is looked at, so that a free slot gets its own message.
    if (wasFree)
        return freeSlot(slot);
    return printerEdited(edit, shared, control, slot);
}

int printerEdited(PrinterEdit edit, const SharedTable &shared, const ControlClient &control,
                  int slot)
{
    if (edit == PrinterEdit::NotWritten)
        return lockFailed(shared);
    // Only a warning: the status remains ExitOk. The error text comes from control, so callers
    // must pass the client the edit used.
    if (edit == PrinterEdit::FaultStayed)
        warn(QStringLiteral("cannot lock the control segment: the fault of slot %1 stays: %2")
                 .arg(slot)
                 .arg(control.errorString()));
    return ExitOk;
}
