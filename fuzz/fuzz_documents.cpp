// Fuzz target for the answer documents: any bytes as the three texts of a
// request (as a client passes them, up to their first zero byte) and as the
// fields of a record. The request goes through both lookups, the search
// for the nearest printer and every document builder. Each document must
// parse as XML 1.0 and give back the inserted values, with the characters
// XML 1.0 cannot carry as U+FFFD, and the lookups must agree with a
// comparison of the decoded texts. Anything else aborts, which libFuzzer
// reports.
#include "documents.h"
#include "hostenvironment.h"
#include "printertable.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QXmlStreamReader>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Items = QList<QPair<QString, QString>>;

[[noreturn]] void fail(const char *what, const QByteArray &document)
{
    // Hex keeps zero bytes and control characters readable in the report.
    std::fprintf(stderr, "%s:\n%s\n", what, document.toHex().constData());
    std::abort();
}

// A text as a document must give it back.
QString carried(const QString &text)
{
    QString out;
    const QVector<uint> codes = text.toUcs4();   // a lone surrogate stays itself
    // Works on code points, not UTF-16 units, so a proper surrogate pair is judged as one
    // character, while a lone surrogate such as U+D800 falls outside the ranges and becomes
    // U+FFFD.
    for (uint c : codes) {
        const bool xml = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
                         || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (!xml)
            c = 0xFFFD;
        // A QChar holds 16 bits, so U+1F600, for example, has to go through fromUcs4() to become a
        // surrogate pair.
        out += c > 0xFFFF ? QString::fromUcs4(&c, 1) : QString(QChar(c));
    }
    return out;
}

template <std::size_t N>
QString field(const char (&f)[N])
{
    // The length is bounded by N because setField() may fill a field to its last byte and leave no
    // zero in it.
    return QString::fromUtf8(f, int(qstrnlen(f, N)));
}

template <std::size_t N>
QString carried(const char (&f)[N])
{
    return carried(field(f));
}

// Attributes as "element@name" and the text of every element without child
// elements as "element", in document order.
Items parse(const QByteArray &document)
{
    Items items;
    QXmlStreamReader reader(document);
    QString text;
    // True from a start tag to the next end tag. In <a><b>x</b></a> the end of b yields an item
    // and clears the flag, so the end of a yields none.
    bool leaf = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            for (const QXmlStreamAttribute &a : reader.attributes())
                items.append({reader.name() + QLatin1Char('@') + a.name(), a.value().toString()});
            text.clear();
            leaf = true;
            break;
        case QXmlStreamReader::Characters:
            // Appended, not assigned, since the reader may deliver one text in several pieces.
            text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (leaf)
                items.append({reader.name().toString(), text});
            leaf = false;
            break;
        default:
            break;
        }
    }
    // atEnd() also turns true on an error, so leaving the loop does not yet mean that the document
    // was read through.
    if (reader.hasError())
        fail(qPrintable(QLatin1String("not well-formed XML: ") + reader.errorString()), document);
    return items;
}

// The lists are compared in order, so a missing, additional or misplaced element fails as much as
// a wrong value does.
void expect(const QByteArray &document, const Items &expected)
{
    if (parse(document) != expected)
        fail("values not given back", document);
}

void setField(char *f, std::size_t width, const std::string &bytes)
{
    std::memset(f, 0, width);
    // Longer input is cut at the field's width, possibly inside a UTF-8 character and with no
    // terminating zero, so the code under test meets such fields too.
    std::memcpy(f, bytes.data(), std::min(width, bytes.size()));
}

template <std::size_t N>
void setField(char (&f)[N], FuzzedDataProvider &input)
{
    // Up to two bytes more than the field holds, which covers short, exactly full and cut texts.
    setField(f, N, input.ConsumeRandomLengthString(N + 2));
}

// A request text as it comes through the C interface.
QByteArray cText(FuzzedDataProvider &input)
{
    const std::string bytes = input.ConsumeRandomLengthString(64);
    // Constructing from c_str() ends the text at its first zero byte.
    return QByteArray(bytes.c_str());
}

// A plain scan that serves as the reference for both lookups. With last false it gives the first
// record matching all three texts; with last true, the last one matching the address alone. If
// records 0 and 1 both match fully, the results are 0 and 1.
int decodedFind(const PrinterTable &table, const QString &ip, const QString &hostname,
                const QString &modelname, bool last)
{
    int found = -1;
    for (int slot = 0; slot < PrinterSlots; ++slot) {
        const PrinterRecord &r = table.records[slot];
        if (r.inUse && field(r.ip) == ip && (last || (field(r.hostname) == hostname
                                                      && field(r.modelname) == modelname))) {
            found = slot;
            if (!last)
                break;
        }
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const QByteArray ipBytes = cText(input);
    const QByteArray hostnameBytes = cText(input);
    const QByteArray modelnameBytes = cText(input);
    const QString ip = QString::fromUtf8(ipBytes);
    const QString hostname = QString::fromUtf8(hostnameBytes);
    const QString modelname = QString::fromUtf8(modelnameBytes);

    // Records 0 and 1, either from the input or holding the request's own
    // bytes, so that lookups also succeed.
    static std::unique_ptr<PrinterTable> table(new PrinterTable());
    std::memset(table->records, 0, sizeof(PrinterRecord) * 2);
    for (int slot = 0; slot < 2; ++slot) {
        PrinterRecord &r = table->records[slot];
        r.inUse = input.ConsumeIntegral<std::uint8_t>() % 4;
        if (input.ConsumeBool()) {
            setField(r.ip, sizeof r.ip, ipBytes.toStdString());
            setField(r.hostname, sizeof r.hostname, hostnameBytes.toStdString());
            setField(r.modelname, sizeof r.modelname, modelnameBytes.toStdString());
        } else {
            setField(r.ip, input);
            setField(r.hostname, input);
            setField(r.modelname, input);
        }
        setField(r.status, input);
        setField(r.firmwareVersion, input);
        setField(r.partNumber, input);
        setField(r.printerType, input);
        for (auto &alert : r.alerts)
            setField(alert, input);
    }

    const PrinterLookup lookup(*table);
    const int slot = lookup.find(ip, hostname, modelname);
    if (slot != decodedFind(*table, ip, hostname, modelname, false))
        fail("lookup disagrees with the decoded comparison", ipBytes + hostnameBytes + modelnameBytes);
    // The nearest printer: an exact match is the one found, and any is in
    // use; none only when no record is.
    const PrinterLookup::NearMiss near = lookup.nearest(ip, hostname, modelname);
    const bool anyInUse = table->records[0].inUse || table->records[1].inUse;
    if (near.slot < 0 ? anyInUse : near.slot > 1 || !table->records[near.slot].inUse
                                       || (slot >= 0 && near.slot != slot))
        fail("nearest printer out of place", ipBytes + hostnameBytes + modelnameBytes);
    const int last = findLastByIp(*table, ipBytes.constData());
    if (last != decodedFind(*table, ip, hostname, modelname, true))
        fail("query lookup disagrees with the decoded comparison", ipBytes);

    const PrinterRecord &record = table->records[0];
    expect(announcementDocument(record), {{"Printer@hostname", carried(record.hostname)},
                                          {"Printer@ip", carried(record.ip)},
                                          {"Printer@modelname", carried(record.modelname)},
                                          {"Printer", ""}});

    const PrinterRecord *found = slot >= 0 ? &table->records[slot] : nullptr;
    Items information = {{"PrinterInformation@hostname", carried(hostname)},
                         {"status", found ? carried(found->status) : "Unreachable"}};
    if (found && field(found->status) != QLatin1String("Unreachable")) {
        information += {{"firmwareVersion", carried(found->firmwareVersion)},
                        {"partNumber", carried(found->partNumber)},
                        {"printerType", carried(found->printerType)}};
        int alerts = 0;
        for (const auto &alert : found->alerts) {
            if (alert[0] != '\0') {
                information.append(qMakePair(QStringLiteral("Alert"), carried(alert)));
                ++alerts;
            }
        }
        if (alerts == 0)
            information.append(qMakePair(QStringLiteral("Alerts"), QString()));
    }
    expect(informationDocument(hostname, found), information);

    const qint64 timestamp = 1700000000123;
    const QString fileName = logFileName(hostname, timestamp);
    for (QChar c : fileName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            fail("log file name with a separator or control character", fileName.toUtf8());
    }
    Items logFile = {{"PrinterLogFileInformation@hostname", carried(hostname)},
                     {"status", found ? "OK" : "PRINTER_NOT_FOUND"}};
    if (found)
        logFile += {{"path", logDirectory()},
                    {"filename", carried(fileName)},
                    {"timestamp", QString::number(timestamp)}};
    expect(logFileDocument(hostname, found, fileName, timestamp), logFile);

    const PrinterRecord *byIp = last >= 0 ? &table->records[last] : nullptr;
    expect(queryDocument(true, byIp),
           {{"Information@hostname", byIp ? carried(byIp->hostname) : ""},
            {"Information@status", byIp ? carried(byIp->status) : "Unreachable"},
            {"Information@firmwareVersion", byIp ? carried(byIp->firmwareVersion) : ""},
            {"Information", ""}});
    return 0;
}
