#include "definitions.h"

#include "fieldtext.h"

#include <QtCore/QIODevice>
#include <QtCore/QXmlStreamReader>
#include <QtXml/QDomDocument>
#include <QtXml/QDomElement>
#include <QtXml/QDomNodeList>

#include <cstring>

namespace {

// Bounds on the work one definition file may cause. A file of 1000 printers
// with every text and 15 alerts at full width, indented, is about 2.2 MB and
// 40,000 nodes; the bounds leave room for heavy escaping and for surplus
// printers that the loader skips, and little more.
constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;
constexpr qint64 MaxCharacters = MaxFileBytes;   // text and attribute values, entities expanded
constexpr qint64 MaxNodes = 60000;              // elements, attributes, texts, comments
constexpr int MaxDepth = 256;                    // the document tree is freed recursively
constexpr int EntityExpansionLimit = 4096;       // characters one reference may expand to

// Upper bound of the references to declared entities: every '&' that does not
// start a character reference or one of the five predefined entities.
qint64 entityReferences(const QByteArray &content)
{
    static const char *const predefined[] = {"amp;", "lt;", "gt;", "apos;", "quot;"};
    qint64 count = 0;
    for (int at = content.indexOf('&'); at >= 0; at = content.indexOf('&', at + 1)) {
        const char *rest = content.constData() + at + 1;
        const qsizetype left = content.size() - at - 1;
        bool plain = left > 0 && rest[0] == '#';
        for (const char *name : predefined) {
            const qsizetype n = qsizetype(std::strlen(name));
            if (!plain && left >= n && std::memcmp(rest, name, size_t(n)) == 0)
                plain = true;
        }
        if (!plain)
            ++count;
    }
    return count;
}

// One streaming pass that stops as soon as the document would build too big
// or too deep a tree. Each token is bounded by the file size, except text
// grown by entity references, which the check on the DTD bounds beforehand.
bool withinBounds(const QByteArray &content)
{
    QXmlStreamReader reader(content);
    reader.setNamespaceProcessing(false);
    reader.setEntityExpansionLimit(EntityExpansionLimit);
    qint64 nodes = 0;
    qint64 characters = 0;
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            if (!reader.entityDeclarations().isEmpty()
                && entityReferences(content) * EntityExpansionLimit > MaxCharacters)
                return false;
            break;
        case QXmlStreamReader::StartElement: {
            if (++depth > MaxDepth)
                return false;
            const QXmlStreamAttributes attributes = reader.attributes();
            nodes += 1 + attributes.size();
            for (const QXmlStreamAttribute &attribute : attributes)
                characters += attribute.value().size();
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (reader.isWhitespace())   // the document keeps no blank text
                break;
            Q_FALLTHROUGH();
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            ++nodes;
            characters += reader.text().size();
            break;
        default:
            break;
        }
        if (nodes > MaxNodes || characters > MaxCharacters)
            return false;
    }
    return !reader.hasError();
}

QDomElement firstElement(const QDomElement &parent, const QString &name)
{
    return parent.elementsByTagName(name).item(0).toElement();
}

} // namespace

bool parseDefinitionFile(QIODevice &file, QDomDocument &doc)
{
    const QByteArray content = file.read(MaxFileBytes + 1);
    if (content.size() > MaxFileBytes || !withinBounds(content))
        return false;
    QXmlStreamReader reader(content);
    reader.setNamespaceProcessing(false);
    reader.setEntityExpansionLimit(EntityExpansionLimit);
    return doc.setContent(&reader, false);
}

QList<PrinterDefinition> parseDefinitions(const QDomDocument &doc)
{
    QList<PrinterDefinition> definitions;
    // On the root element, so that a root named Printer is not one.
    const QDomNodeList printers = doc.documentElement().elementsByTagName(QStringLiteral("Printer"));
    definitions.reserve(printers.size());
    for (int i = 0; i < printers.size(); ++i) {
        const QDomElement printer = printers.item(i).toElement();
        PrinterDefinition definition;
        definition.hostname = printer.attribute(QStringLiteral("hostname"));
        definition.ip = printer.attribute(QStringLiteral("ip"));
        definition.modelname = printer.attribute(QStringLiteral("modelname"));

        const QDomElement information = firstElement(printer, QStringLiteral("Information"));
        definition.status = information.attribute(QStringLiteral("status"));
        definition.firmwareVersion = information.attribute(QStringLiteral("firmwareVersion"));
        definition.printerType = information.attribute(QStringLiteral("printerType"));
        definition.partNumber = information.attribute(QStringLiteral("partNumber"));

        const QDomElement alerts = firstElement(printer, QStringLiteral("Alerts"));
        if (!alerts.isNull()) {
            const QDomNodeList list = alerts.elementsByTagName(QStringLiteral("Alert"));
            for (int a = 0; a < list.size(); ++a)
                definition.alerts.append(list.item(a).toElement().text());
        }
        definitions.append(definition);
    }
    return definitions;
}

int writeRecord(PrinterRecord &record, const PrinterDefinition &definition)
{
    std::memset(&record, 0, sizeof record);
    record.inUse = 1;
    record.isNew = 1;
    copyText(record.hostname, definition.hostname);
    copyText(record.ip, definition.ip);
    copyText(record.modelname, definition.modelname);
    copyText(record.firmwareVersion, definition.firmwareVersion);
    copyText(record.status, definition.status);
    copyText(record.partNumber, definition.partNumber);
    copyText(record.printerType, definition.printerType);
    const int kept = qMin(definition.alerts.size(), AlertSlots);
    for (int i = 0; i < kept; ++i)
        copyText(record.alerts[i], definition.alerts.at(i));
    return definition.alerts.size() - kept;
}

FillResult fillRecords(PrinterTable &table, const QList<PrinterDefinition> &definitions)
{
    std::memset(table.records, 0, sizeof table.records);
    FillResult result;
    const int kept = qMin(definitions.size(), PrinterSlots);
    for (int i = 0; i < kept; ++i)
        result.skippedAlerts += writeRecord(table.records[i], definitions.at(i));
    result.skippedPrinters = definitions.size() - kept;
    return result;
}
