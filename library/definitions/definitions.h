// The printer definition file: reading it safely, turning it into plain
// values, and writing those values into table records. Shared by the library
// and the control tool, which both load definition files.
#ifndef FAUXPRINT_DEFINITIONS_H
#define FAUXPRINT_DEFINITIONS_H

#include "printertable.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

class QIODevice;

// A file larger than this is refused unread. The largest file the table can
// take in full (1000 printers, every text and 15 alerts at full width) is
// about 2.2 MB; this leaves room for many surplus printers and heavy escaping.
constexpr qint64 MaxDefinitionFileBytes = qint64(64) * 1024 * 1024;
constexpr int MaxDefinitionFileMiB = int(MaxDefinitionFileBytes / (1024 * 1024));

struct PrinterDefinition
{
    QString hostname;
    QString ip;
    QString modelname;
    QString firmwareVersion;
    QString status;
    QString partNumber;
    QString printerType;
    QStringList alerts;   // in document order; empty texts keep their slot
};

enum class DefinitionStatus
{
    Loaded,
    Malformed,   // not a well-formed document, or beyond the loader's bounds
    TooLarge,    // more than MaxDefinitionFileBytes
};

struct DefinitionFile
{
    DefinitionStatus status = DefinitionStatus::Malformed;
    // The first PrinterSlots Printer elements below the root, in document
    // order, each with at most AlertSlots alerts. An alert's text is kept to
    // a length well beyond what its slot holds, never in full without bound.
    QList<PrinterDefinition> printers;
    int skippedPrinters = 0;   // Printer elements beyond PrinterSlots
    int skippedAlerts = 0;     // beyond AlertSlots, summed over the kept printers
};

// Reads a whole definition file in one streaming pass. The whole file is
// checked for well-formedness, but only what fits into the table is kept, and
// the work a hostile file can cause is bounded (entity expansion, nesting).
DefinitionFile loadDefinitions(QIODevice &file);

// True when text holds nothing but XML's white space (space, tab, line feed,
// carriage return): such alert text loads as no text. A no-break space or
// any other Unicode space is text.
bool isXmlBlank(QStringView text);

// Fills one record: texts by the field rule, inUse and isNew set, at most
// AlertSlots alerts. Returns the number of alerts that did not fit.
int writeRecord(PrinterRecord &record, const PrinterDefinition &definition);

struct FillResult
{
    int skippedPrinters = 0;   // beyond PrinterSlots
    int skippedAlerts = 0;     // beyond AlertSlots, summed over printers
};

// Clears every record of table and fills slots 0, 1, 2, ... from the file's
// printers; the result adds what the loader skipped already. The header is
// left alone.
FillResult fillRecords(PrinterTable &table, const DefinitionFile &file);

#endif // FAUXPRINT_DEFINITIONS_H
