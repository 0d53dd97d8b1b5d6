// A control-window-style process on the segment, for the reliability tests.
// Every change is read, change, write within one hold of the segment's lock.
//
//   segmentworker hold-lock      attach, take the lock, print "locked" and
//                                wait, lock held, until killed
//   segmentworker edit-once      one locked edit of record 0; "edited"
//   segmentworker edit <count> <first> <slotCount> <seed>
//                                count random edits of slotCount first ..
//                                first + slotCount - 1, then the expectations
//                                (see below)
//
// The random edits: "change" stores version v of a slot (hostname
// "s<slot>-v<v>", ip "10.0.<slot>.<v % 250>", modelname and partNumber
// "v<v>", one alert) with inUse and isNew set, as the window's Change does;
// "send" sets isNew of a slot in use; "delete" zeroes the record. Versions
// count up over the whole run, so every stored state has its own host name.
//
// Before each edit the worker checks every slot it owns against what it last
// wrote: a difference is a lost edit ("lost <slot>"). It also sees whether the
// isNew it set has been cleared since: a cleared flag means that an update
// cycle took it and so must have announced that state. At the end it prints
//   expect <hostname> <n>   announcements of that state seen so far
//   pending <slot> <hostname>
//                           isNew still set by the worker at its last look
//   edited <count>
#include "fieldtext.h"
#include "printertable.h"
#include "sharedsegment.h"

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QSharedMemory>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <unistd.h>

namespace {

// Takes the lock, copies out, changes, copies back, releases.
template <typename Change>
bool lockedEdit(QSharedMemory &memory, PrinterTable &table, Change change)
{
    SegmentLock lock(memory);
    if (!lock.isLocked())
        return false;
    copyFromSegment(table, memory);
    change();
    copyToSegment(memory, table);
    return true;
}

void say(const char *line)
{
    std::puts(line);
    std::fflush(stdout);
}

[[noreturn]] void waitToBeKilled()
{
    for (;;)
        pause();
}

struct Slot
{
    PrinterRecord written;     // what this worker last wrote
    bool pending = false;      // isNew set by us, not yet seen cleared
};

QByteArray hostnameOf(const PrinterRecord &record)
{
    return fieldBytes(record.hostname);
}

// The record without its isNew flag, which the library may clear.
bool sameExceptNew(PrinterRecord a, PrinterRecord b)
{
    a.isNew = 0;
    b.isNew = 0;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

int randomEdits(QSharedMemory &memory, int count, int first, int slotCount, unsigned seed)
{
    std::unique_ptr<PrinterTable> table(new PrinterTable());
    QVector<Slot> owned(slotCount);
    for (Slot &slot : owned)
        std::memset(&slot.written, 0, sizeof slot.written);
    QMap<QByteArray, int> expected;
    std::mt19937 random(seed);
    int version = 0;
    int lost = 0;

    for (int i = 0; i < count; ++i) {
        const int index = int(random() % unsigned(slotCount));
        const unsigned action = random() % 8;   // 5 changes, 2 sends, 1 delete
        const bool done = lockedEdit(memory, *table, [&] {
            for (int s = 0; s < slotCount; ++s) {
                const PrinterRecord &record = table->records[first + s];
                Slot &slot = owned[s];
                if (!sameExceptNew(record, slot.written)) {
                    std::printf("lost %d\n", first + s);
                    ++lost;
                    slot.written = record;
                }
                if (slot.pending && !record.isNew) {
                    ++expected[hostnameOf(record)];
                    slot.pending = false;
                }
            }
            Slot &slot = owned[index];
            PrinterRecord &record = table->records[first + index];
            if (action < 5) {
                ++version;
                const int slotNumber = first + index;
                std::memset(&record, 0, sizeof record);
                record.inUse = 1;
                record.isNew = 1;
                copyText(record.hostname, QStringLiteral("s%1-v%2").arg(slotNumber).arg(version));
                copyText(record.ip, QStringLiteral("10.0.%1.%2").arg(slotNumber).arg(version % 250));
                copyText(record.modelname, QStringLiteral("v%1").arg(version));
                copyText(record.partNumber, QStringLiteral("v%1").arg(version));
                copyText(record.status, QStringLiteral("Awake"));
                copyText(record.alerts[version % AlertSlots], QStringLiteral("alert v%1").arg(version));
                slot.pending = true;
            } else if (action < 7) {
                if (record.inUse) {
                    record.isNew = 1;
                    slot.pending = true;
                }
            } else {
                std::memset(&record, 0, sizeof record);
                slot.pending = false;
            }
            slot.written = record;
        });
        if (!done)
            return 1;
    }

    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        std::printf("expect %s %d\n", it.key().constData(), it.value());
    for (int s = 0; s < slotCount; ++s) {
        if (owned[s].pending)
            std::printf("pending %d %s\n", first + s, hostnameOf(owned[s].written).constData());
    }
    std::printf("edited %d\n", count);
    std::fflush(stdout);
    return lost == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const QByteArray mode = argv[1];
    QSharedMemory memory(QString::fromLatin1(SharedMemoryKey));

    if (!memory.attach())
        return 1;
    if (mode == "hold-lock" && argc == 2) {
        if (!memory.lock())
            return 1;
        say("locked");
        waitToBeKilled();
    }
    if (mode == "edit-once" && argc == 2) {
        std::unique_ptr<PrinterTable> table(new PrinterTable());
        if (!lockedEdit(memory, *table, [&] { table->records[0].isNew = 1; }))
            return 1;
        say("edited");
        return 0;
    }
    if (mode == "edit" && argc == 6) {
        const int count = QByteArray(argv[2]).toInt();
        const int first = QByteArray(argv[3]).toInt();
        const int slotCount = QByteArray(argv[4]).toInt();
        if (count < 0 || first < 0 || slotCount < 1 || first + slotCount > PrinterSlots)
            return 2;
        return randomEdits(memory, count, first, slotCount, QByteArray(argv[5]).toUInt());
    }
    return 2;
}
