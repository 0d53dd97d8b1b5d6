#include "printerfields.h"

#include "fieldtext.h"

#include <QtCore/QStringList>

#define FIELD(member, width) \
    offsetof(PrinterRecord, member), width, &PrinterDefinition::member

// In record order.
const PrinterField printerFields[PrinterFieldCount] = {
    { "hostname", nullptr, "Printer", FIELD(hostname, HostnameWidth) },
    { "ip", nullptr, "Printer", FIELD(ip, IpWidth) },
    { "modelname", "model", "Printer", FIELD(modelname, ModelnameWidth) },
    { "firmwareVersion", "firmware", "Information", FIELD(firmwareVersion, FirmwareVersionWidth) },
    { "status", nullptr, "Information", FIELD(status, StatusWidth) },
    { "partNumber", "part-number", "Information", FIELD(partNumber, PartNumberWidth) },
    { "printerType", "type", "Information", FIELD(printerType, PrinterTypeWidth) },
};

#undef FIELD

QString PrinterField::text(const PrinterRecord &record) const
{
    return readText(in(record), width);
}

bool PrinterField::isOption(const QString &option) const
{
    return option == QLatin1String(name) || (oldOption && option == QLatin1String(oldOption));
}

QStringList alertTexts(const PrinterRecord &record)
{
    QStringList alerts;
    for (const auto &slot : record.alerts) {
        if (slot[0] != 0)
            alerts << readText(slot);
    }
    return alerts;
}
