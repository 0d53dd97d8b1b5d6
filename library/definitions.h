// The printer definition file: reading it safely, turning it into plain
// values, and writing those values into table records. Shared by the library
// and the control tool, which both load definition files.
#ifndef FAUXPRINT_DEFINITIONS_H
#define FAUXPRINT_DEFINITIONS_H

#include "printertable.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

class QDomDocument;
class QIODevice;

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

// Parses a whole definition file into doc, bounding the work a hostile file
// can cause (size, entity expansion, nesting). False when the content is not
// a well-formed document or exceeds those bounds.
bool parseDefinitionFile(QIODevice &file, QDomDocument &doc);

// Every Printer element below the root, in document order.
QList<PrinterDefinition> parseDefinitions(const QDomDocument &doc);

// Fills one record: texts by the field rule, inUse and isNew set, at most
// AlertSlots alerts. Returns the number of alerts that did not fit.
int writeRecord(PrinterRecord &record, const PrinterDefinition &definition);

struct FillResult
{
    int skippedPrinters = 0;   // beyond PrinterSlots
    int skippedAlerts = 0;     // beyond AlertSlots, summed over printers
};

// Clears every record of table and fills slots 0, 1, 2, ... from definitions.
// The header is left alone.
FillResult fillRecords(PrinterTable &table, const QList<PrinterDefinition> &definitions);

#endif // FAUXPRINT_DEFINITIONS_H
