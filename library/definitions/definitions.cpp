#include "definitions.h"

#include "fieldtext.h"
#include "printerfields.h"

#include <QtCore/QIODevice>
#include <QtCore/QVector>
#include <QtCore/QXmlStreamReader>

#include <cstring>

namespace {

// Bounds on the work one definition file may cause beyond reading its bytes.
// Without a DTD nothing expands: every character the parser delivers comes
// from at least one byte of the file. With one, entity references and default
// attributes may add at most ExpansionBudget characters in all.
constexpr qint64 ExpansionBudget = 4 * 1024 * 1024;
constexpr int EntityExpansionLimit = 4096;   // characters one reference may expand to
constexpr int MaxDepth = 256;                // nesting of elements
// An alert's text is kept up to this many characters: far more than the 99
// bytes of its slot, so that a cut is still seen as one.
constexpr int KeptAlertCharacters = 1024;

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

// The most one reference to a declared entity can expand to: the longest
// value, or the parser's limit when a value refers to further entities.
qint64 longestExpansion(const QXmlStreamEntityDeclarations &entities)
{
    qint64 longest = 0;
    for (const QXmlStreamEntityDeclaration &entity : entities) {
        if (entity.value().contains(QLatin1Char('&')) || entity.value().contains(QLatin1Char('%')))
            return EntityExpansionLimit;
        longest = qMax(longest, qint64(entity.value().size()));
    }
    return qMin(longest, qint64(EntityExpansionLimit));
}

// The elements of the file as they open and close: which printers are open,
// which of them have met their first Information and Alerts, and which alert
// texts the text at hand belongs to.
class Loader
{
public:
    explicit Loader(DefinitionFile &result) : result(result) {}

    void start(const QXmlStreamReader &reader, int depth);
    void end(int depth);
    void text(QStringRef text);

private:
    struct OpenPrinter
    {
        int depth;
        PrinterDefinition *kept;   // null for a printer beyond PrinterSlots
        bool seenInformation;
        bool seenAlerts;
        int alertsDepth;   // of its first Alerts element while that is open, else 0
    };
    // An alert text that text still goes to: one per printer that counts an
    // open Alert element and keeps it, until the text is full.
    struct AlertText
    {
        int depth;   // of the Alert element
        PrinterDefinition *printer;
        int slot;
    };

    DefinitionFile &result;
    QVector<OpenPrinter> printers;
    // In the order the Alert elements opened, so that the texts of the one
    // that closes are at the end. A full text leaves at once, which bounds
    // the work of all text by what the kept alerts can hold.
    QVector<AlertText> alertTexts;
};

void Loader::start(const QXmlStreamReader &reader, int depth)
{
    if (depth == 1)
        return;   // the root element's name is never examined
    // The whole name: namespace prefixes are not interpreted.
    const QStringRef name = reader.qualifiedName();
    if (name == QLatin1String("Printer")) {
        PrinterDefinition *kept = nullptr;
        if (result.printers.size() < PrinterSlots) {
            const QXmlStreamAttributes attributes = reader.attributes();
            PrinterDefinition definition;
            definition.hostname = attributes.value(QLatin1String("hostname")).toString();
            definition.ip = attributes.value(QLatin1String("ip")).toString();
            definition.modelname = attributes.value(QLatin1String("modelname")).toString();
            result.printers.append(definition);
            kept = &result.printers.last();
        } else {
            ++result.skippedPrinters;
        }
        printers.append(OpenPrinter{depth, kept, false, false, 0});
    } else if (name == QLatin1String("Information")) {
        for (OpenPrinter &printer : printers) {
            if (printer.seenInformation)
                continue;
            printer.seenInformation = true;
            if (!printer.kept)
                continue;
            const QXmlStreamAttributes attributes = reader.attributes();
            printer.kept->status = attributes.value(QLatin1String("status")).toString();
            printer.kept->firmwareVersion =
                attributes.value(QLatin1String("firmwareVersion")).toString();
            printer.kept->printerType = attributes.value(QLatin1String("printerType")).toString();
            printer.kept->partNumber = attributes.value(QLatin1String("partNumber")).toString();
        }
    } else if (name == QLatin1String("Alerts")) {
        for (OpenPrinter &printer : printers) {
            if (!printer.seenAlerts) {
                printer.seenAlerts = true;
                printer.alertsDepth = depth;
            }
        }
    } else if (name == QLatin1String("Alert")) {
        for (OpenPrinter &printer : printers) {
            if (printer.alertsDepth == 0 || !printer.kept)
                continue;
            if (printer.kept->alerts.size() < AlertSlots) {
                alertTexts.append(AlertText{depth, printer.kept, printer.kept->alerts.size()});
                printer.kept->alerts.append(QString());
            } else {
                ++result.skippedAlerts;
            }
        }
    }
}

void Loader::end(int depth)
{
    while (!alertTexts.isEmpty() && alertTexts.constLast().depth == depth)
        alertTexts.removeLast();
    if (!printers.isEmpty() && printers.constLast().depth == depth)
        printers.removeLast();
    for (OpenPrinter &printer : printers) {
        if (printer.alertsDepth == depth)
            printer.alertsDepth = 0;
    }
}

void Loader::text(QStringRef text)
{
    for (int i = 0; i < alertTexts.size();) {
        QString &kept = alertTexts.at(i).printer->alerts[alertTexts.at(i).slot];
        kept.append(text.left(KeptAlertCharacters - kept.size()));
        if (kept.size() >= KeptAlertCharacters)
            alertTexts.remove(i);
        else
            ++i;
    }
}

} // namespace

DefinitionFile loadDefinitions(QIODevice &file)
{
    DefinitionFile result;
    if (!file.isSequential() && file.size() > MaxDefinitionFileBytes) {
        result.status = DefinitionStatus::TooLarge;
        return result;
    }
    // Not read(MaxDefinitionFileBytes + 1): that allocates the whole limit.
    QByteArray content;
    if (!file.isSequential()) {
        content = file.readAll();
    } else {
        while (content.size() <= MaxDefinitionFileBytes) {
            const QByteArray chunk = file.read(64 * 1024);
            if (chunk.isEmpty())
                break;
            content += chunk;
        }
    }
    if (content.size() > MaxDefinitionFileBytes) {
        result.status = DefinitionStatus::TooLarge;
        return result;
    }

    // A QList holds items as large as a PrinterDefinition through pointers:
    // an item stays where it is while the list grows.
    result.printers.reserve(PrinterSlots);
    Loader loader(result);
    QXmlStreamReader reader(content);
    reader.setNamespaceProcessing(false);
    reader.setEntityExpansionLimit(EntityExpansionLimit);
    bool expanding = false;   // whether a DTD may make text longer than the file
    qint64 characters = 0;    // delivered in texts and attribute values
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            expanding = true;
            if (entityReferences(content) * longestExpansion(reader.entityDeclarations())
                > ExpansionBudget)
                return DefinitionFile();
            break;
        case QXmlStreamReader::StartElement:
            if (++depth > MaxDepth)
                return DefinitionFile();
            if (expanding) {
                for (const QXmlStreamAttribute &attribute : reader.attributes())
                    characters += attribute.value().size();
            }
            loader.start(reader, depth);
            break;
        case QXmlStreamReader::EndElement:
            loader.end(depth);
            --depth;
            break;
        case QXmlStreamReader::Characters:
            characters += reader.text().size();
            if (reader.isCDATA() || !isXmlBlank(reader.text()))
                loader.text(reader.text());
            break;
        default:
            break;
        }
        if (expanding && characters > content.size() + ExpansionBudget)
            return DefinitionFile();
    }
    if (reader.hasError())
        return DefinitionFile();
    result.status = DefinitionStatus::Loaded;
    return result;
}

bool isXmlBlank(QStringView text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n')
            && c != QLatin1Char('\r'))
            return false;
    }
    return true;
}

int writeRecord(PrinterRecord &record, const PrinterDefinition &definition)
{
    std::memset(&record, 0, sizeof record);
    record.inUse = 1;
    record.isNew = 1;
    for (const PrinterField &field : printerFields)
        copyText(field.in(record), field.width, definition.*field.definition);
    const int kept = qMin(definition.alerts.size(), AlertSlots);
    for (int i = 0; i < kept; ++i)
        copyText(record.alerts[i], definition.alerts.at(i));
    return definition.alerts.size() - kept;
}

FillResult fillRecords(PrinterTable &table, const DefinitionFile &file)
{
    std::memset(table.records, 0, sizeof table.records);
    FillResult result;
    const int kept = qMin(file.printers.size(), PrinterSlots);
    for (int i = 0; i < kept; ++i)
        result.skippedAlerts += writeRecord(table.records[i], file.printers.at(i));
    result.skippedPrinters = file.printers.size() - kept + file.skippedPrinters;
    result.skippedAlerts += file.skippedAlerts;
    return result;
}
