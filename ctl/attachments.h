// What a command of fauxprint-ctl needs of the running simulator, as the
// command table declares it, and the attachments made for it: each segment
// once per command, when the command has checked its command line (a bad
// command line is a usage error whether or not a simulator runs).
#ifndef FAUXPRINT_CTL_ATTACHMENTS_H
#define FAUXPRINT_CTL_ATTACHMENTS_H

#include "printeredit.h"
#include "printertable.h"
#include "sharedcontrol.h"
#include "sharedtable.h"

#include <QtCore/QString>

#include <cstddef>
#include <functional>
#include <memory>

enum Need : unsigned {
    NeedsNothing = 0,
    NeedsTable = 1,                          // the printer table, attached
    NeedsTableRead = NeedsTable | 2,         // ... and copied under its lock
    NeedsControl = 4,                        // the control segment, its layout checked
    NeedsLiveSimulator = NeedsControl | 8,   // ... and its host running
};

class Attachments
{
public:
    // Attaches to what needs names, in this order: the table (a segment of
    // another size is used with a warning), the reach of slot when it is 0
    // or more, the table's copy, the control segment. Returns the exit
    // status, having printed the error line.
    int attach(unsigned needs, int slot = -1);
    SharedTable &table() { return *table_; }
    SharedControl &control() { return *control_; }
    // The control segment, for a command that keeps it beyond its run
    // (journal --follow, which attaches anew when its host starts again).
    std::unique_ptr<SharedControl> takeControl();

private:
    std::unique_ptr<SharedControl> control_;
    std::unique_ptr<SharedTable> table_;
};

// The same verdict as attaching to the table, without attaching, for one
// that only needs to know whether a live process holds the table.
int lookAt(SharedTable &shared);
int lockFailed(const SharedTable &shared);
// A segment smaller than the table (another build's) holds fewer records:
// a slot beyond its end is refused, and so is a command that writes the
// header or every slot when the segment has fewer bytes than it writes.
int checkReach(const SharedTable &shared, int slot);
int checkRoom(const SharedTable &shared, std::size_t bytes, const QString &what);
int freeSlot(int slot);
// One locked edit of the printer in slot, its fault going with it if the
// edit leaves it free (editPrinterRecord); a free slot is refused.
int editPrinter(SharedTable &shared, int slot, const std::function<void(PrinterRecord &)> &change);
// The exit status of an edit of slot by editPrinterRecord: a table lock that
// failed, or a warning for a fault that stayed.
int printerEdited(PrinterEdit edit, const SharedTable &shared, const ControlClient &control,
                  int slot);

#endif // FAUXPRINT_CTL_ATTACHMENTS_H
