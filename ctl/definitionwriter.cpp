/*
 * Turns the printers in use into an XML document, and finds beforehand the texts that would not
 * survive it. unwritableText and blankAlerts are passes of their own over the table;
 * writeDefinitions calls neither, so a caller that needs their answers asks before it writes.
 * Slots not in use are skipped throughout, and the table is not changed. The element name in
 * printerFields decides whether a field becomes an attribute of Printer or of Information.
 */
#include "definitionwriter.h"

#include "definitions.h"
#include "fieldtext.h"
#include "printerfields.h"

#include <QtCore/QIODevice>
#include <QtCore/QXmlStreamWriter>

namespace {

// The escape character 0x1B, for example, fails, and writing it as a character reference would not
// help: XML 1.0 forbids that too.
bool isXmlChar(uint c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
        || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool isWritable(const QString &text)
{
    // Goes by code points, as a character above 0xFFFF is two surrogates in a QString, and either
    // one alone would fail the test.
    for (uint c : text.toUcs4()) {
        if (!isXmlChar(c))
            return false;
    }
    return true;
}

int lastAlert(const PrinterRecord &record)
{
    // Searches from the end, so gaps before the last text count: texts in alert slots 0 and 2
    // alone give 2.
    for (int i = AlertSlots - 1; i >= 0; --i) {
        if (record.alerts[i][0] != 0)
            return i;
    }
    return -1;
}

// A parser turns a carriage return in content into a line feed, so it goes
// out as a character reference.
void writeContent(QXmlStreamWriter &xml, const QString &text)
{
    // "a\rb" splits into "a" and "b", with the reference written between them. A lone "\r" gives
    // two empty parts, and so just the reference.
    const QStringList lines = text.split(QLatin1Char('\r'));
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            xml.writeEntityReference(QStringLiteral("#13"));
        if (!lines[i].isEmpty())
            xml.writeCharacters(lines[i]);
    }
}

} // namespace

// Stops at the first text that fails, fields before alerts within a slot, so it names one place
// even when several are bad.
QString unwritableText(const PrinterTable &table)
{
    for (int slot = 0; slot < PrinterSlots; ++slot) {
        const PrinterRecord &record = table.records[slot];
        if (!record.inUse)
            continue;
        for (const PrinterField &field : printerFields) {
            if (!isWritable(field.text(record)))
                return QStringLiteral("slot %1 %2").arg(slot).arg(QLatin1String(field.name));
        }
        for (int i = 0; i < AlertSlots; ++i) {
            if (!isWritable(readText(record.alerts[i])))
                return QStringLiteral("slot %1 alert %2").arg(slot).arg(i);
        }
    }
    return QString();
}

QStringList blankAlerts(const PrinterTable &table)
{
    QStringList blank;
    for (int slot = 0; slot < PrinterSlots; ++slot) {
        const PrinterRecord &record = table.records[slot];
        if (!record.inUse)
            continue;
        for (int i = 0; i < AlertSlots; ++i) {
            if (record.alerts[i][0] != 0 && isXmlBlank(readText(record.alerts[i])))
                blank << QStringLiteral("slot %1 alert %2").arg(slot).arg(i);
        }
    }
    return blank;
}

bool writeDefinitions(QIODevice &device, const PrinterTable &table)
{
    QXmlStreamWriter xml(&device);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("Printers"));
    for (const PrinterRecord &record : table.records) {
        if (!record.inUse)
            continue;
        xml.writeStartElement(QStringLiteral("Printer"));
        for (const PrinterField &field : printerFields) {
            // Attributes have to be written before the element gets a child, so the Printer fields
            // take a pass of their own before Information starts.
            if (qstrcmp(field.element, "Printer") == 0)
                xml.writeAttribute(QLatin1String(field.name), field.text(record));
        }
        // The writer keeps this tag open for the attributes below and closes it when the next
        // element begins or the parent ends.
        xml.writeEmptyElement(QStringLiteral("Information"));
        for (const PrinterField &field : printerFields) {
            if (qstrcmp(field.element, "Information") == 0)
                xml.writeAttribute(QLatin1String(field.name), field.text(record));
        }
        const int last = lastAlert(record);
        if (last >= 0) {
            xml.writeStartElement(QStringLiteral("Alerts"));
            for (int i = 0; i <= last; ++i) {
                // With texts in alert slots 0 and 2, slot 1 goes out as an empty element; without
                // it the third text would move to position 1.
                if (record.alerts[i][0] == 0) {
                    xml.writeEmptyElement(QStringLiteral("Alert"));
                } else {
                    xml.writeStartElement(QStringLiteral("Alert"));
                    writeContent(xml, readText(record.alerts[i]));
                    xml.writeEndElement();
                }
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndDocument();
    return !xml.hasError();
}
