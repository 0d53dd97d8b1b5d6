// A second process on the segment, for the tests. It plays the control
// window's part: it attaches (or creates, to leave a segment behind) and
// makes every edit as read, change, write within one hold of the lock.
//
//   segmenthelper hold <size>    create a segment of size bytes filled with
//                                0xAB, print "ready", keep it until stdin ends
//   segmenthelper probe          print "attached <size>" or "absent"
//   segmenthelper header <min> <max>
//   segmenthelper edit <count>   count edits: each increments the number in
//                                partNumber of records 0 and 999 and sets
//                                isNew of record 0; prints "edited <count>"
#include "fieldtext.h"
#include "printertable.h"
#include "sharedsegment.h"

#include <QtCore/QSharedMemory>
#include <QtCore/QString>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

template <typename Change>
bool change(QSharedMemory &memory, Change change)
{
    static std::unique_ptr<PrinterTable> table(new PrinterTable());
    SegmentLock lock(memory);
    if (!lock.isLocked())
        return false;
    copyFromSegment(*table, memory);
    change(*table);
    copyToSegment(memory, *table);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const QByteArray mode = argv[1];
    QSharedMemory memory(QString::fromLatin1(SharedMemoryKey));

    if (mode == "hold" && argc == 3) {
        if (!memory.create(QByteArray(argv[2]).toInt()))
            return 1;
        std::memset(memory.data(), 0xAB, size_t(memory.size()));
        std::puts("ready");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        return 0;
    }
    if (mode == "probe") {
        if (memory.attach())
            std::printf("attached %d\n", memory.size());
        else
            std::puts("absent");
        return 0;
    }
    if (!memory.attach())
        return 1;
    if (mode == "header" && argc == 4) {
        const int minimum = QByteArray(argv[2]).toInt();
        const int maximum = QByteArray(argv[3]).toInt();
        return change(memory, [&](PrinterTable &t) {
                   t.minSeconds = minimum;
                   t.maxSeconds = maximum;
               }) ? 0 : 1;
    }
    if (mode == "edit" && argc == 3) {
        const int count = QByteArray(argv[2]).toInt();
        for (int i = 0; i < count; ++i) {
            const bool done = change(memory, [](PrinterTable &t) {
                const QString next = QString::number(readText(t.records[0].partNumber).toInt() + 1);
                copyText(t.records[0].partNumber, next);
                copyText(t.records[PrinterSlots - 1].partNumber, next);
                t.records[0].isNew = 1;
            });
            if (!done)
                return 1;
        }
        std::printf("edited %d\n", count);
        return 0;
    }
    return 2;
}
