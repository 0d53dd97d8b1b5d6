/*
 * Answers a direct query for one printer address by copying an XML document into a new buffer;
 * until init succeeds, that document has only empty fields.
 */
#include "printerinformation.h"

#include "discoverydata.h"
#include "documents.h"

#include <cstring>
#include <memory>

PrinterInformation::PrinterInformation(QObject *parent)
    : QObject(parent), ready(false), discoveryData(nullptr)
{
}

PrinterInformation::~PrinterInformation() = default;

bool PrinterInformation::init()
{
    ready = false;
    discoveryData = DiscoveryData::getInstance();
    if (!discoveryData)
        return false;
    ready = true;
    return true;
}

bool PrinterInformation::getPrinterInformation(const char *ip, char **buffer,
                                               unsigned long &size)
{
    size = 0;
    if (!buffer)
        return false;
    QByteArray document;
    if (!ready) {
        // The caller still gets a buffer to release here, although the return value is false.
        document = queryDocument(false, nullptr);
    } else {
        // 1.7 MB: on the heap, never on the caller's stack.
        const std::unique_ptr<const PrinterTable> table(
            new PrinterTable(discoveryData->getPrinterTable(false)));
        // No match gives slot -1 and so a null record: the document says Unreachable, and the call
        // still returns true.
        const int slot = findLastByIp(*table, ip);
        document = queryDocument(true, slot >= 0 ? &table->records[slot] : nullptr);
    }
    // Released by the caller through OrvDiscoveryDeleteBuffer (delete[]).
    char *copy = new char[std::size_t(document.size()) + 1];
    // The extra byte is QByteArray's terminating zero, which size leaves out: a 200-byte document
    // takes 201.
    std::memcpy(copy, document.constData(), std::size_t(document.size()) + 1);
    *buffer = copy;
    size = static_cast<unsigned long>(document.size());
    return ready;
}
