// Printer records and tables for tests, written byte by byte so that a test
// can also store what no writer of this project would (malformed UTF-8, a
// field without its terminating zero).
#ifndef FAUXPRINT_RECORDFIXTURE_H
#define FAUXPRINT_RECORDFIXTURE_H

#include "printertable.h"

#include <QtCore/QByteArray>

#include <cstring>
#include <memory>

template <std::size_t N>
void setField(char (&field)[N], const QByteArray &bytes)
{
    std::memset(field, 0, N);
    std::memcpy(field, bytes.constData(), qMin(std::size_t(bytes.size()), N));
}

// An in-use record, new, with the three identification texts.
inline PrinterRecord printer(const QByteArray &hostname, const QByteArray &ip,
                             const QByteArray &modelname)
{
    PrinterRecord record;
    std::memset(&record, 0, sizeof record);
    record.inUse = 1;
    record.isNew = 1;
    setField(record.hostname, hostname);
    setField(record.ip, ip);
    setField(record.modelname, modelname);
    return record;
}

// All slots free, both delays 1.
inline std::unique_ptr<PrinterTable> emptyTable()
{
    std::unique_ptr<PrinterTable> table(new PrinterTable);
    std::memset(table.get(), 0, sizeof *table);
    table->minSeconds = 1;
    table->maxSeconds = 1;
    return table;
}

#endif // FAUXPRINT_RECORDFIXTURE_H
