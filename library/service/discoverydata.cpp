/*
 * Turns the definition file into a printer table, publishes it in the shared-memory segment and
 * hands it back to the update cycle. A reader needs an init() that got as far as attaching the
 * segment; until then tables come back all zero, the delays keep their last values and
 * hasNewPrinters() says true. Table contents are copied with segmentMutex held first and the
 * segment's own lock second, the first keeping this process's threads apart and the second other
 * processes. Each successful read of the table, and the scan for new printers, also refreshes
 * minSeconds and maxSeconds, which the plain getters return.
 */
#include "discoverydata.h"

#include "controlowner.h"
#include "definitions.h"
#include "hostenvironment.h"
#include "updatedelay.h"
#include "sharedsegment.h"

#include <QtCore/QFile>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

void say(const char *line)
{
    consolePrint("%s\n", line);
}

// The whole table, under the segment's lock. A smaller segment (another
// build's) leaves the rest of the table zero. With clearNew the segment
// keeps what was read, but for the flags: only the records that had one are
// written, not the whole table.
void copyWholeTable(PrinterTable &table, QSharedMemory &memory, bool clearNew)
{
    // The subtraction in the memset below is unsigned, so bytes must not exceed sizeof table.
    const std::size_t bytes = segmentBytes(memory);
    std::memcpy(&table, memory.constData(), bytes);
    std::memset(reinterpret_cast<char *>(&table) + bytes, 0, sizeof table - bytes);
    if (!clearNew)
        return;
    auto *shared = static_cast<PrinterTable *>(memory.data());
    // Counts whole records only: a segment of 3500 bytes gives (3500 - 8) / 1742 = 2, and the cut
    // third record is not touched. Below 8 bytes the subtraction would wrap to a huge count, hence
    // the explicit 0.
    const std::size_t records =
        bytes < offsetof(PrinterTable, records)
            ? 0 : (bytes - offsetof(PrinterTable, records)) / sizeof(PrinterRecord);
    for (std::size_t slot = 0; slot < records; ++slot) {
        if (shared->records[slot].isNew)
            shared->records[slot].isNew = 0;
    }
}

} // namespace

DiscoveryData *DiscoveryData::getInstance()
{
    // Built on the first call, and only once even when threads race for it. Statics completed
    // after this one are destroyed before it.
    static DiscoveryData instance;
    return &instance;
}

// Only names the segment; attaching is left to init(). The delays 1 and 5 hold until a table is
// loaded or read.
DiscoveryData::DiscoveryData()
    : table(), minSeconds(1), maxSeconds(5), loaded(false), definitionDocument(nullptr),
      sharedMemory(QString::fromLatin1(SharedMemoryKey))
{
}

DiscoveryData::~DiscoveryData()
{
    std::lock_guard<std::mutex> guard(segmentMutex);
    sharedMemory.detach();
}

// A file that is not found, too large or malformed fails before any member changes, so a failed
// reload leaves the earlier table published. A failure at the segment comes later, when table, the
// delays and loaded have already been replaced.
bool DiscoveryData::init()
{
    say(" [DiscoveryData] Init");
    QFile file(definitionFilePath());
    const QByteArray name = definitionFileName().toUtf8();
    if (!file.open(QIODevice::ReadOnly)) {
        consolePrint(" [DiscoveryUpdater] ERROR file %s not found\n", name.constData());
        return false;
    }
    const DefinitionFile definitions = loadDefinitions(file);
    file.close();
    if (definitions.status == DefinitionStatus::TooLarge) {
        consolePrint(" [DiscoveryUpdater] ERROR file %s is larger than %d MiB.\n", name.constData(),
                     MaxDefinitionFileMiB);
        return false;
    }
    if (definitions.status != DefinitionStatus::Loaded) {
        consolePrint(" [DiscoveryUpdater] ERROR file %s content is not correct.\n", name.constData());
        return false;
    }

    // Filled aside, so that a running update cycle never sees half a table.
    std::unique_ptr<PrinterTable> loadedTable(new PrinterTable());
    const FillResult fill = fillRecords(*loadedTable, definitions);
    // 1 and 5, unless the host's environment gives other delays.
    const HostTiming timing = hostTiming();
    loadedTable->minSeconds = timing.delaysGiven ? roundedSeconds(timing.minMillis) : 1;
    loadedTable->maxSeconds = timing.delaysGiven ? roundedSeconds(timing.maxMillis) : 5;
    // Surplus printers and alerts cost a warning, not the load.
    if (fill.skippedPrinters > 0) {
        consolePrint(" [DiscoveryData] WARNING file %s: %d printers beyond the first %d skipped\n",
                     name.constData(), fill.skippedPrinters, PrinterSlots);
    }
    if (fill.skippedAlerts > 0) {
        consolePrint(" [DiscoveryData] WARNING file %s: %d alerts beyond the first %d of their "
                     "printer skipped\n", name.constData(), fill.skippedAlerts, AlertSlots);
    }

    // These three carry the outcome out of the locked block, so that the messages are printed
    // after segmentMutex is released. A negative segmentSize means failure.
    int segmentSize = 0;
    QString refusal;
    QString claimed;
    {
        std::lock_guard<std::mutex> guard(segmentMutex);
        std::memcpy(&table, loadedTable.get(), sizeof table);
        minSeconds = loadedTable->minSeconds;
        maxSeconds = loadedTable->maxSeconds;
        // Set even if attaching fails below, which is why the readers test isAttached() as well.
        loaded = true;
        // The segment of the TMPDIR in force at this init, unless a reload
        // keeps the one attached.
        followTempDir(sharedMemory);
        if (!attachOrCreate(sharedMemory, int(sizeof table), &refusal)) {
            segmentSize = -1;
        } else if (!(claimed = tableClaimedElsewhere(segmentId(sharedMemory))).isEmpty()) {
            // Another simulator's table, met through a key of the same
            // number: left untouched. It is attached, so nothing is removed.
            sharedMemory.detach();
            segmentSize = -1;
        } else {
            segmentSize = sharedMemory.size();
            SegmentLock lock(sharedMemory);
            if (!lock.isLocked())
                segmentSize = -1;
            else
                copyToSegment(sharedMemory, table);
        }
    }
    if (!refusal.isEmpty()) {
        consolePrint(" [DiscoveryData] ERROR %s\n", refusal.toLocal8Bit().constData());
        return false;
    }
    // Has to come before the size test: a claimed table also sets segmentSize to -1 and would
    // otherwise be reported with the general message.
    if (!claimed.isEmpty()) {
        consolePrint(" [SIM] ERROR %s\n", claimed.toLocal8Bit().constData());
        return false;
    }
    if (segmentSize < 0) {
        say("Unable to create shared memory segment.");
        return false;
    }
    consolePrint("Size of shared memory: %zu -%d\n", sizeof table, segmentSize);
    return true;
}

// Returns a copy of the segment's table. An all-zero result means that it could not be read, and
// looks like a table without printers because inUse is zero in every slot. With clearNew the copy
// still has the isNew flags that the segment loses, so they are seen by this caller alone.
PrinterTable DiscoveryData::getPrinterTable(bool clearNew)
{
    // Filled in place: every path below writes all of its bytes.
    PrinterTable result;
    std::lock_guard<std::mutex> guard(segmentMutex);
    if (!loaded || !sharedMemory.isAttached()) {
        std::memset(&result, 0, sizeof result);
        return result;
    }
    {
        SegmentLock lock(sharedMemory);
        if (!lock.isLocked()) {
            std::memset(&result, 0, sizeof result);
            return result;
        }
        copyWholeTable(result, sharedMemory, clearNew);
    }
    // Reached only after a real read, so a failed one keeps the previous delays. A segment too
    // short to hold them gives 0, from the zero fill.
    minSeconds = result.minSeconds;
    maxSeconds = result.maxSeconds;
    return result;
}

// Like getPrinterTable(true), but brings the caller's own table up to date in place. When the
// segment cannot be read, that table is zeroed instead of keeping its old contents.
void DiscoveryData::refreshPrinterTable(PrinterTable &table)
{
    std::lock_guard<std::mutex> guard(segmentMutex);
    if (!loaded || !sharedMemory.isAttached()) {
        std::memset(&table, 0, sizeof table);
        return;
    }
    SegmentLock lock(sharedMemory);
    if (!lock.isLocked()) {
        std::memset(&table, 0, sizeof table);
        return;
    }
    // The loop in the other branch walks all 1000 records and would run past the end of a smaller
    // segment; copyWholeTable() stops at its last whole record.
    if (segmentBytes(sharedMemory) < sizeof table) {
        copyWholeTable(table, sharedMemory, true);
    } else {
        refreshFromSegment(table, sharedMemory);
        // The copy keeps the flags, the segment loses them. Each sits in
        // its record's first bytes, beside inUse: one cache line a slot.
        for (PrinterRecord &record : static_cast<PrinterTable *>(sharedMemory.data())->records) {
            if (record.isNew)
                record.isNew = 0;
        }
    }
    minSeconds = table.minSeconds;
    maxSeconds = table.maxSeconds;
}

// False is a firm answer: a full-sized table was read and no record had its flag set. Whatever
// prevents the look gives true. The flags stay as they are.
bool DiscoveryData::hasNewPrinters()
{
    std::lock_guard<std::mutex> guard(segmentMutex);
    if (!loaded || !sharedMemory.isAttached())
        return true;
    SegmentLock lock(sharedMemory);
    if (!lock.isLocked())
        return true;
    const std::size_t bytes = segmentBytes(sharedMemory);
    if (bytes < sizeof(PrinterTable))
        return true;
    const auto *shared = static_cast<const PrinterTable *>(sharedMemory.constData());
    // Taken before the scan, so that they are current whichever way it returns.
    minSeconds = shared->minSeconds;
    maxSeconds = shared->maxSeconds;
    for (const PrinterRecord &record : shared->records) {
        if (record.isNew)
            return true;
    }
    return false;
}

// Starts from the last known delays and replaces them only if the segment can be read. The members
// themselves are not updated.
void DiscoveryData::readDelays(int *minimum, int *maximum)
{
    *minimum = minSeconds;
    *maximum = maxSeconds;
    std::lock_guard<std::mutex> guard(segmentMutex);
    // The two delays fill the first 8 bytes, so a segment too small for any record still serves
    // here.
    if (!loaded || !sharedMemory.isAttached()
        || segmentBytes(sharedMemory) < offsetof(PrinterTable, records))
        return;
    SegmentLock lock(sharedMemory);
    if (!lock.isLocked())
        return;
    const auto *table = static_cast<const PrinterTable *>(sharedMemory.constData());
    *minimum = table->minSeconds;
    *maximum = table->maxSeconds;
}

// The value of the last load or read, which may lag behind the segment.
int DiscoveryData::getMinSeconds() const
{
    return minSeconds;
}

int DiscoveryData::getMaxSeconds() const
{
    return maxSeconds;
}

void DiscoveryData::leaveSegment()
{
    // The leading :: below selects the free function; the bare name would find this member, which
    // takes no argument.
    std::lock_guard<std::mutex> guard(segmentMutex);
    ::leaveSegment(sharedMemory);
}
