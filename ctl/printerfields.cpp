/*
 * Ties each named printer field to its place in a PrinterRecord and its member of
 * PrinterDefinition, and reads texts back out of a record.
 */
#include "printerfields.h"

#include "fieldtext.h"

#include <QtCore/QStringList>

// Gives three initialisers from one member name, so the offset and the definition's member cannot
// drift apart; both structs must use the same name.
#define FIELD(member, width) \
    offsetof(PrinterRecord, member), width, &PrinterDefinition::member

// In record order.
const PrinterField printerFields[PrinterFieldCount] = {
    { "hostname", "hostname", "Printer", "HOSTNAME", FIELD(hostname, HostnameWidth) },
    { "ip", "ip", "Printer", "IP", FIELD(ip, IpWidth) },
    { "modelname", "model", "Printer", "MODEL", FIELD(modelname, ModelnameWidth) },
    { "firmwareVersion", "firmware", "Information", "FIRMWARE",
      FIELD(firmwareVersion, FirmwareVersionWidth) },
    { "status", "status", "Information", "STATUS", FIELD(status, StatusWidth) },
    { "partNumber", "part-number", "Information", "PART", FIELD(partNumber, PartNumberWidth) },
    { "printerType", "type", "Information", "TYPE", FIELD(printerType, PrinterTypeWidth) },
};

#undef FIELD

QString PrinterField::text(const PrinterRecord &record) const
{
    return readText(in(record), width);
}

QStringList alertTexts(const PrinterRecord &record)
{
    QStringList alerts;
    for (const auto &slot : record.alerts) {
        // A slot starting with NUL is empty; skipping it means list positions need not match slot
        // numbers.
        if (slot[0] != 0)
            alerts << readText(slot);
    }
    return alerts;
}
