/*
 * Turns a journal entry into a JSON object, and that object into one line of JSON or of plain
 * text. The text line is built from the object and not from the entry, so entries read back from a
 * file take the same path. Fields that a kind does not carry are left out of the object, and the
 * text form skips them. Names come from tables indexed by number, which also serve the lookups
 * from name to number.
 */
#include "journalformat.h"

#include "fieldtext.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <iterator>

namespace {

// A name's position is its JournalKind number, so inserting or reordering here renames existing
// entries; "fault" sits at 6.
const char *const kindNames[] = { "", "information-request", "logfile-request", "announcement",
                                  "information", "logfile", "fault", "init", "reload",
                                  "terminate", "reset", "fault-cleared" };
const char *const statusNames[] = { "", "announcement", "OK", "Unreachable",
                                    "PRINTER_NOT_FOUND" };
const char *const modeNames[] = { "", "drop", "late", "malformed", "repeat" };
const char *const reasonNames[] = { "", "deleted", "replaced", "reloaded" };

// N is deduced from the table, so a number past its end, such as 12 for the kinds, gives "".
template <std::size_t N>
QString name(const char *const (&names)[N], unsigned index)
{
    return QLatin1String(index < N ? names[index] : "");
}

// Starts at 1 because position 0 holds the empty name; an empty or unknown name ends at 0.
template <std::size_t N>
unsigned number(const char *const (&names)[N], const QString &name)
{
    for (unsigned i = 1; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return i;
    }
    return 0;
}

QJsonValue text(const char *field)
{
    return readText(field, JournalTextWidth);
}

} // namespace

QString journalKindName(unsigned kind) { return name(kindNames, kind); }
QString answerStatusName(unsigned status) { return name(statusNames, status); }
QString faultModeName(unsigned mode) { return name(modeNames, mode); }

JournalKind journalKindFromName(const QString &name)
{
    return JournalKind(number(kindNames, name));
}

FaultMode faultModeFromName(const QString &name)
{
    return FaultMode(number(modeNames, name));
}

QJsonObject journalEntryJson(const JournalEntry &entry)
{
    // The relaxed load orders nothing against the other fields, so the entry must no longer be
    // changing when it is passed in.
    QJsonObject object{
        { QStringLiteral("seq"), double(entry.stamp.load(std::memory_order_relaxed)) },
        { QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(entry.timeMs, Qt::UTC)
                                      .toString(Qt::ISODateWithMs) },
        { QStringLiteral("kind"), journalKindName(entry.kind) },
    };
    // A negative slot becomes JSON null, shown as "none" in the text line; 0 is a real slot.
    const QJsonValue slot = entry.slot >= 0 ? QJsonValue(entry.slot) : QJsonValue();
    switch (entry.kind) {
    case KindAnnouncement:
    case KindInformation:
    case KindLogFile:
        object.insert(QStringLiteral("slot"), slot);
        object.insert(QStringLiteral("status"), answerStatusName(entry.status));
        object.insert(QStringLiteral("cycle"), double(entry.cycle));
        object.insert(QStringLiteral("length"), double(entry.length));
        break;
    case KindFault:
        object.insert(QStringLiteral("slot"), slot);
        object.insert(QStringLiteral("mode"), faultModeName(entry.mode));
        object.insert(QStringLiteral("cycle"), double(entry.cycle));
        break;
    case KindFaultCleared:
        object.insert(QStringLiteral("slot"), slot);
        object.insert(QStringLiteral("mode"), faultModeName(entry.mode));
        object.insert(QStringLiteral("reason"), name(reasonNames, entry.reason));
        break;
    case KindReset:
        // A reset carries its count of dropped items in the length field.
        object.insert(QStringLiteral("dropped"), double(entry.length));
        break;
    default:
        break;
    }
    // Compares numbers, so a kind numbered above KindFault gets no printer texts; the request
    // kinds get nothing but these.
    if (entry.kind <= KindFault) {
        object.insert(QStringLiteral("ip"), text(entry.ip));
        object.insert(QStringLiteral("hostname"), text(entry.hostname));
        object.insert(QStringLiteral("modelname"), text(entry.modelname));
    }
    return object;
}

QByteArray journalJsonLine(const JournalEntry &entry)
{
    return QJsonDocument(journalEntryJson(entry)).toJson(QJsonDocument::Compact) + '\n';
}

QString journalTextLine(const QJsonObject &object)
{
    QString line = QStringLiteral("%1 %2 %3")
                       .arg(qint64(object[QStringLiteral("seq")].toDouble()))
                       .arg(object[QStringLiteral("time")].toString(),
                            object[QStringLiteral("kind")].toString());
    // The list fixes the order of the pairs, since QJsonObject keeps its keys sorted by name.
    for (const char *key : { "slot", "status", "mode", "cycle", "length", "dropped", "reason", "ip",
                             "hostname", "modelname" }) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            continue;
        // A string is serialized inside an array, because a JSON document holds an array or
        // object, and the brackets are then cut off: ["a b"] gives "a b" with its quotes. Numbers
        // go through qint64, as QString::number would show the double 1234567 as 1.23457e+06.
        QString shown;
        if (value.isNull())
            shown = QStringLiteral("none");
        else if (value.isString())
            shown = QString::fromUtf8(
                QJsonDocument(QJsonArray{ value }).toJson(QJsonDocument::Compact).mid(1).chopped(1));
        else
            shown = QString::number(qint64(value.toDouble()));
        line += QStringLiteral(" %1=%2").arg(QLatin1String(key), shown);
    }
    return line + QLatin1Char('\n');
}
