// A client's side of the shared printer table, the tool's and the window's:
// attach to the segment that a simulator created, read it, and change it in
// locked edits.
#ifndef FAUXPRINT_SHAREDTABLE_H
#define FAUXPRINT_SHAREDTABLE_H

#include "printertable.h"

#include <QtCore/QSharedMemory>
#include <QtCore/QString>

#include <functional>
#include <memory>

class SharedTable
{
public:
    // Abandoned: the segment exists but no process is attached to it; the
    // one that created it was killed. It is left alone: Qt removes a segment
    // when its last process detaches, so attaching would make it vanish.
    // Refused: the segment or its semaphore is not this user's own, mode
    // 0600 (foreignObjects in sharedsegment.h); refusal() says why.
    enum AttachResult { Attached, NotFound, Abandoned, AttachFailed, Refused };

    SharedTable();
    ~SharedTable();

    SharedTable(const SharedTable &) = delete;
    SharedTable &operator=(const SharedTable &) = delete;

    // Attaches read-write to an existing segment; never creates one.
    AttachResult attach();
    // What attach() would find, without attaching: Attached stands for a
    // segment that a live process holds. A process attached to the table
    // counts as a live holder to everyone who looks, so a command that only
    // needs to know looks this way.
    AttachResult examine();
    // The window's way in: attaches whether or not a live process holds the
    // segment, so that what a simulator left behind stays in view, but never
    // to another user's segment nor to another TMPDIR's table met through a
    // key of the same number (refusal() says why). Checked again on every
    // call, attached or not. The key file is the one of the TMPDIR in force
    // when the SharedTable was made. True when attached.
    bool attachAsFound();
    bool isAttached() const { return memory_.isAttached(); }

    // Copies the segment into table() under the segment's lock.
    bool read();
    // Copies the whole segment into table() under its lock; *changed, when
    // given, says whether the copy differed from it.
    bool readWhole(bool *changed = nullptr);

    // One locked edit: lock, copy the segment into table(), apply change,
    // copy the whole table back, unlock. When change returns false nothing
    // is written. change runs inside the hold: no I/O, no waiting.
    // Returns false when the lock could not be taken or change refused.
    bool edit(const std::function<bool(PrinterTable &)> &change);

    const PrinterTable &table() const { return *table_; }

    // Qt 5 keeps the segment and the semaphore that locks it as System V
    // objects whose keys come from files in the temporary directory: the
    // prefix, the ASCII letters of the key, the SHA-1 of its UTF-8 in hex;
    // ftok(file, 'Q') gives the key.
    // The same rules serve the library's other segment: key names it.
    static QString segmentKeyFile(const char *key = SharedMemoryKey);
    static QString semaphoreKeyFile(const char *key = SharedMemoryKey);
    // The System V identifiers of the segment and of its semaphore, -1 when
    // there is none.
    static int segmentId(const char *key = SharedMemoryKey);
    static int semaphoreId(const char *key = SharedMemoryKey);
    // Processes attached to the segment; -1 when there is none or it
    // cannot be examined.
    static int attachedProcesses();
    // The same, less this process's own attachments.
    static int otherProcesses();
    // The process that created the segment, -1 when there is none.
    static int creatorProcess();
    // For a process attached once: whether another one holds the segment
    // under this table's key too, taken to be so when the number cannot be
    // read.
    bool heldByOthers() const;
    // From now on the SharedTables that this thread makes share the
    // thread's one attachment (a session of the tool), or each has its own.
    static void keepAttachments(bool keep);
    // Detaches as Qt does, so that a segment no process holds any more is
    // removed; the destructor keeps it.
    void release();
    int segmentSize() const { return memory_.size(); }
    // The id of the segment attached to, -1 when none.
    int id() const { return attachment_.id; }
    QString errorString() const { return memory_.errorString(); }
    QString refusal() const { return refusal_; }

    // What a SharedTable works with: its attachment and a copy of the table
    // (1.7 MB, kept off the stack).
    struct Attachment
    {
        QSharedMemory memory{ QString::fromLatin1(SharedMemoryKey) };
        std::unique_ptr<PrinterTable> table = std::make_unique<PrinterTable>();
        int id = -1;   // the segment attached to
        ~Attachment();
        bool attach(QString *refusal);
        // keep: the segment stays when no process holds it any more.
        void detach(bool keep = true);
    };

private:
    void copyOut();
    void copyIn();

    // Kept attachments outlive the SharedTable: one per thread, kept
    // attached while the segment is the same, so that a command of a
    // session costs neither an attach nor fresh pages for the table.
    std::unique_ptr<Attachment> owned_;
    Attachment &attachment_;
    QSharedMemory &memory_;
    PrinterTable *const table_;
    QString refusal_;
};

#endif // FAUXPRINT_SHAREDTABLE_H
