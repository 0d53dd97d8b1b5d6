// The shared printer table: the one block that the simulator library, the
// control window and the control tool move through the shared-memory segment.
//
// Every field is a byte or a byte array, so the alignment is 1 and there is no
// padding; the compiler checks the layout below. Integers are native-endian:
// both sides of the segment always run on the same machine.
//
// Changing anything here changes the segment that separate processes share,
// and the exported DiscoveryData class that holds a table by value: bump the
// library's major version with it.
#ifndef FAUXPRINT_PRINTERTABLE_H
#define FAUXPRINT_PRINTERTABLE_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Key of the segment. Qt derives the platform key from it and from a file in
// the temporary directory, so two processes only meet when they share TMPDIR.
constexpr char SharedMemoryKey[] = "OrvDiscovery2SharedMemory";

constexpr int PrinterSlots = 1000;
constexpr int AlertSlots = 15;

// Field widths in bytes. A text holds at most width - 1 bytes of UTF-8 and
// always ends in a zero byte inside its field.
constexpr int HostnameWidth = 30;
constexpr int IpWidth = 20;
constexpr int ModelnameWidth = 50;
constexpr int FirmwareVersionWidth = 50;
constexpr int StatusWidth = 30;
constexpr int PartNumberWidth = 30;
constexpr int PrinterTypeWidth = 30;
constexpr int AlertWidth = 100;

struct PrinterRecord
{
    std::uint8_t inUse;   // non-zero: the slot holds a printer; zero: free, all bytes zero
    std::uint8_t isNew;   // non-zero: announce at the next update cycle
    char hostname[HostnameWidth];
    char ip[IpWidth];
    char modelname[ModelnameWidth];
    char firmwareVersion[FirmwareVersionWidth];
    char status[StatusWidth];
    char partNumber[PartNumberWidth];
    char printerType[PrinterTypeWidth];
    char alerts[AlertSlots][AlertWidth];  // empty slots may lie between alerts
};

struct PrinterTable
{
    std::int32_t minSeconds;  // shortest delay between update cycles, seconds
    std::int32_t maxSeconds;  // longest delay between update cycles, seconds
    PrinterRecord records[PrinterSlots];
};

static_assert(alignof(PrinterRecord) == 1, "records must not be padded");
static_assert(sizeof(PrinterRecord) == 1742, "record size is part of the segment layout");
static_assert(offsetof(PrinterRecord, inUse) == 0, "layout");
static_assert(offsetof(PrinterRecord, isNew) == 1, "layout");
static_assert(offsetof(PrinterRecord, hostname) == 2, "layout");
static_assert(offsetof(PrinterRecord, ip) == 32, "layout");
static_assert(offsetof(PrinterRecord, modelname) == 52, "layout");
static_assert(offsetof(PrinterRecord, firmwareVersion) == 102, "layout");
static_assert(offsetof(PrinterRecord, status) == 152, "layout");
static_assert(offsetof(PrinterRecord, partNumber) == 182, "layout");
static_assert(offsetof(PrinterRecord, printerType) == 212, "layout");
static_assert(offsetof(PrinterRecord, alerts) == 242, "layout");
static_assert(offsetof(PrinterTable, minSeconds) == 0, "layout");
static_assert(offsetof(PrinterTable, maxSeconds) == 4, "layout");
static_assert(offsetof(PrinterTable, records) == 8, "layout");
static_assert(sizeof(PrinterTable) == 1742008, "table size is the segment size");
static_assert(std::is_trivially_copyable<PrinterTable>::value, "tables are copied as bytes");

#endif // FAUXPRINT_PRINTERTABLE_H
