// Who owns a control segment, and whether a table segment is another
// simulator's. Qt 5 keys both segments with ftok() on a key file in the
// temporary directory, which keeps only the low 16 bits of the file's inode:
// two directories can meet on one key. The owner record in the control
// segment (process, temporary directory, table segment) tells them apart,
// for the library that starts and for the programs that attach.
#ifndef FAUXPRINT_CONTROLOWNER_H
#define FAUXPRINT_CONTROLOWNER_H

#include "controllayout.h"

#include <QtCore/QString>

class QSharedMemory;

#include <cstdint>

// This process's temporary directory as the owner record keeps it: the
// directory of the key files, symbolic links resolved.
QString ownTmpdir();

// The temporary directory that block's owner recorded.
QString recordedTmpdir(const ControlBlock &block);

// Whether block has this build's layout.
bool controlLayoutValid(const ControlBlock &block);

// Whether block's owner is a simulator that still runs in another process.
bool otherLiveOwner(const ControlBlock &block);

// The System V id and key of the table segment that this process's
// temporary directory names; -1 for either when there is none.
struct TableSegment
{
    int id = -1;
    int key = -1;
};
TableSegment ownTableSegment();

// Fills block's owner record: this process, its temporary directory and its
// table segment. The process and its start time go in only with process.
void recordOwner(ControlBlock &block, bool process);

// A new run number: random and never 0.
std::uint64_t newRun();

// The refusal of a simulator whose segments belong to the live simulator
// that block names: one line that names its process, and its temporary
// directory when that is not this one (then the keys met by chance).
QString ownerRefusal(const ControlBlock &block, const char *what);

// For a program that attaches beside a simulator: why block, found under
// this TMPDIR's key, is not this TMPDIR's simulator (another directory's
// whose key meets this one's, or one that records another table than the
// one with id tableId), as one line; empty when it is this TMPDIR's.
QString recordMismatch(const ControlBlock &block, int tableId);

// Looks for another live simulator's control segment (this user's, 0600)
// that records tableId as its table: the one line that refuses it, or an
// empty text when there is none. With otherTmpdirOnly, only one that
// another TMPDIR's simulator owns counts. Attaches read-only by id and
// detaches again, which never removes a segment.
QString tableClaimedElsewhere(int tableId, bool otherTmpdirOnly = false);

// For the programs that attach to the table segment with id tableId: why it
// is not this TMPDIR's simulator's, from this TMPDIR's control segment
// (recordMismatch; a simulator still starting has not recorded its table
// yet), or, without one, from another TMPDIR's simulator that claims the
// table. Empty when nothing says so. Reads by id: never removes anything.
QString foreignTable(int tableId);

// How attachControl went.
enum class ControlAttach {
    Attached,
    Missing,       // no control segment under the key
    OtherLayout,   // too short, or not this build's layout
    Refused,       // not the user's own, or beside another's table
};

// The control tool's and the window's way in: attaches memory (keyed
// ControlMemoryKey) to the simulator's control segment when it exists, has
// this build's layout, is the user's own, and sits beside the user's own
// table segment, the one with id tableId, of this TMPDIR's simulator
// (foreignObjects, foreignTable). Otherwise memory is left detached, the
// segment kept, and for Refused *refusal says why.
ControlAttach attachControl(QSharedMemory &memory, int tableId, QString *refusal);

#endif // FAUXPRINT_CONTROLOWNER_H
