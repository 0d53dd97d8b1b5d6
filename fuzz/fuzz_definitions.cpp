// Fuzz target for the definition-file loader: any bytes as printers.xml.
// After every input the table must be well formed: each text ends in a zero
// byte inside its field and is zero-padded after it, texts are valid UTF-8
// whenever the input was, records beyond the loaded printers are all zero,
// the header is untouched, and no more printers and alerts were kept than
// the table holds. Anything else aborts, which libFuzzer reports.
#include "definitions.h"
#include "printertable.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

[[noreturn]] void fail(const char *what, int slot)
{
    std::fprintf(stderr, "malformed table: %s (record %d)\n", what, slot);
    std::abort();
}

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool validUtf8(const unsigned char *text, std::size_t size)
{
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = text[i];
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > size)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((text[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (text[i + k] & 0x3F);
        }
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
            || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

void checkText(const char *field, std::size_t width, bool utf8, int slot)
{
    const std::size_t length = qstrnlen(field, width);
    if (length >= width)
        fail("text without a zero inside its field", slot);
    for (std::size_t i = length; i < width; ++i) {
        if (field[i] != 0)
            fail("byte after the terminating zero", slot);
    }
    if (utf8 && !validUtf8(reinterpret_cast<const unsigned char *>(field), length))
        fail("text that is not UTF-8", slot);
}

template <std::size_t N>
void checkText(const char (&field)[N], bool utf8, int slot)
{
    checkText(field, N, utf8, slot);
}

void checkTable(const PrinterTable &table, int printers, bool utf8)
{
    if (table.minSeconds != -7 || table.maxSeconds != 77)
        fail("header changed", -1);
    // The free records in one comparison: a loop over them, instrumented,
    // would cost more than all the rest of an input.
    static const std::unique_ptr<const PrinterTable> zero(new PrinterTable());
    const std::size_t freeBytes = sizeof(PrinterRecord) * std::size_t(PrinterSlots - printers);
    if (std::memcmp(&table.records[printers], &zero->records[printers], freeBytes) != 0)
        fail("free record that is not all zero", printers);
    for (int slot = 0; slot < printers; ++slot) {
        const PrinterRecord &record = table.records[slot];
        if (record.inUse != 1 || record.isNew != 1)
            fail("loaded printer not in use and new", slot);
        checkText(record.hostname, utf8, slot);
        checkText(record.ip, utf8, slot);
        checkText(record.modelname, utf8, slot);
        checkText(record.firmwareVersion, utf8, slot);
        checkText(record.status, utf8, slot);
        checkText(record.partNumber, utf8, slot);
        checkText(record.printerType, utf8, slot);
        for (const char(&alert)[AlertWidth] : record.alerts)
            checkText(alert, utf8, slot);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > std::size_t(64) * 1024 * 1024)
        return 0;
    QByteArray content(reinterpret_cast<const char *>(data), int(size));
    QBuffer file(&content);
    file.open(QIODevice::ReadOnly);

    const DefinitionFile definitions = loadDefinitions(file);
    if (definitions.status != DefinitionStatus::Loaded) {
        if (!definitions.printers.isEmpty())
            fail("printers kept from a refused file", -1);
        return 0;
    }
    if (definitions.printers.size() > PrinterSlots)
        fail("more printers kept than the table holds", -1);
    for (const PrinterDefinition &printer : definitions.printers) {
        if (printer.alerts.size() > AlertSlots)
            fail("more alerts kept than a record holds", -1);
    }

    // Leftovers everywhere: loading must clear what it does not fill.
    static std::unique_ptr<PrinterTable> table(new PrinterTable());
    std::memset(table.get(), 0xA5, sizeof(PrinterTable));
    table->minSeconds = -7;
    table->maxSeconds = 77;
    const FillResult result = fillRecords(*table, definitions);
    const int printers = definitions.printers.size();
    if (result.skippedPrinters != definitions.skippedPrinters
        || result.skippedAlerts != definitions.skippedAlerts)
        fail("surplus miscounted", -1);
    checkTable(*table, printers, validUtf8(data, size));
    return 0;
}
