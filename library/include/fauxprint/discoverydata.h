// The library's printer table store: one per process.
#ifndef FAUXPRINT_DISCOVERYDATA_H
#define FAUXPRINT_DISCOVERYDATA_H

#include "fauxprint.h"
#include "printertable.h"

#include <QtCore/QSharedMemory>

#include <atomic>
#include <cstddef>
#include <mutex>

class QDomDocument;

class FAUXPRINT_API DiscoveryData
{
public:
    // The single instance; created on first use, destroyed at process exit.
    static DiscoveryData *getInstance();

    // Loads ./printers.xml into the table and publishes it in the segment,
    // creating the segment when none exists. Called again, it reloads.
    bool init();

    // A copy of the segment's table (all zero before a successful init). With
    // clearNew, the isNew flags in the segment are cleared in the same hold of
    // the segment's lock; the copy keeps them as they were.
    PrinterTable getPrinterTable(bool clearNew);

    // The delay limits as the table header holds them now, read under the
    // segment's lock without copying the table; the last ones read when the
    // segment cannot be reached.
    void readDelays(int *minimum, int *maximum);
    int getMinSeconds() const;
    int getMaxSeconds() const;
    // Whether a record of the segment is marked new (true when the segment
    // cannot be read), the delay limits read with it: an update cycle with
    // nothing else to do then needs no copy of the table. Internal to the
    // library: not exported.
    __attribute__((visibility("hidden"))) bool hasNewPrinters();
    // getPrinterTable(true) into a table kept from cycle to cycle: only the
    // header and the records in use in the segment or in the table are
    // copied, so a cycle costs the printers it has, not the table's 1000
    // slots. A free slot is all zero in both. The table must be all zero, or
    // filled by this function, before the call. Internal, not exported.
    __attribute__((visibility("hidden"))) void refreshPrinterTable(PrinterTable &table);
    // At OrvDiscoveryTerminate: leaves the segment (removed once no process
    // holds it), so that the next init meets the segment of the TMPDIR in
    // force then. Internal to the library, not exported.
    __attribute__((visibility("hidden"))) void leaveSegment();

    ~DiscoveryData();
    DiscoveryData(const DiscoveryData &) = delete;
    DiscoveryData &operator=(const DiscoveryData &) = delete;

private:
    DiscoveryData();
    // Bytes moved by every copy: min(segment size, table size). The caller
    // holds segmentMutex.

    PrinterTable table;
    std::atomic<int> minSeconds;
    std::atomic<int> maxSeconds;
    bool loaded;
    // Always null: the loader no longer builds a document. Kept because the
    // members of this exported class are part of the library's ABI.
    QDomDocument *definitionDocument;
    QSharedMemory sharedMemory;
    // QSharedMemory::lock() does not exclude a second thread using the same
    // object, so every access to the segment also holds this mutex.
    // Lock order: segmentMutex, then the segment's lock.
    std::mutex segmentMutex;
};

#endif // FAUXPRINT_DISCOVERYDATA_H
