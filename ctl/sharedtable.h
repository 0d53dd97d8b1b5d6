// The control tool's side of the shared printer table: attach to the segment
// that a running simulator created, read it, and change it in locked edits.
#ifndef FAUXPRINT_CTL_SHAREDTABLE_H
#define FAUXPRINT_CTL_SHAREDTABLE_H

#include "printertable.h"

#include <QtCore/QSharedMemory>
#include <QtCore/QString>

#include <functional>
#include <memory>

class SharedTable
{
public:
    enum AttachResult { Attached, NotFound, AttachFailed };

    SharedTable();
    ~SharedTable();

    SharedTable(const SharedTable &) = delete;
    SharedTable &operator=(const SharedTable &) = delete;

    // Attaches read-write to an existing segment; never creates one.
    AttachResult attach();

    // Copies the segment into table() under the segment's lock.
    bool read();

    // One locked edit: lock, copy the segment into table(), apply change,
    // copy the whole table back, unlock. When change returns false nothing
    // is written. change runs inside the hold: no I/O, no waiting.
    // Returns false when the lock could not be taken or change refused.
    bool edit(const std::function<bool(PrinterTable &)> &change);

    const PrinterTable &table() const { return *table_; }
    int segmentSize() const { return memory_.size(); }
    QString errorString() const { return memory_.errorString(); }

private:
    void copyOut();
    void copyIn();

    QSharedMemory memory_;
    std::unique_ptr<PrinterTable> table_;   // 1.7 MB: kept off the stack
};

#endif // FAUXPRINT_CTL_SHAREDTABLE_H
