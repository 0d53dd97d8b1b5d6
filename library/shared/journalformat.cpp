/*
 * Turns journal entries and slot faults into JSON, and that JSON into text. Numbers become names
 * through fixed tables indexed by the number itself, and names go back to numbers by searching the
 * same tables. An entry passes through journalEntryJson first; both the journal line and, by way
 * of the object, the text line start from there. Because journalTextLine sees only the object, a
 * key has to be put there before it can be printed. Absent and null keys mean different things
 * throughout: absent is left out, null is shown as a statement that there is none.
 */
#include "journalformat.h"

#include "fieldtext.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QStringList>

#include <iterator>

namespace {

// A text's position is the number stored in the entry, so reordering or inserting in the middle
// would rename existing entries.
const char *const kindNames[] = { "", "information-request", "logfile-request", "announcement",
                                  "information", "logfile", "fault", "init", "reload",
                                  "terminate", "reset", "fault-cleared" };
const char *const statusNames[] = { "", "announcement", "OK", "Unreachable",
                                    "PRINTER_NOT_FOUND" };
const char *const modeNames[] = { "", "drop", "late", "malformed", "repeat", "ok", "answer" };
// Position 0 is a real name here, unlike in the other tables, so number(), which skips 0, cannot
// search this one.
const char *const faultKindNames[] = { "any", "information", "logfile" };
// The three texts a near miss can differ in, in NearField order.
const struct
{
    std::uint8_t bit;
    const char *key;
} nearFields[] = { { NearIp, "ip" }, { NearHostname, "hostname" }, { NearModelname, "modelname" } };
const char *const reasonNames[] = { "", "deleted", "replaced", "reloaded" };

template <std::size_t N>
QString name(const char *const (&names)[N], unsigned index)
{
    // The bound check turns a number beyond the table into an empty text: modeNames has 7 texts,
    // so 7 and above give "".
    return QLatin1String(index < N ? names[index] : "");
}

template <std::size_t N>
unsigned number(const char *const (&names)[N], const QString &name)
{
    // Starts at 1 because position 0 is the empty text; an unknown name and an empty one both end
    // as 0.
    for (unsigned i = 1; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return i;
    }
    return 0;
}

QJsonValue text(const char *field)
{
    // The width bounds the read, so a field filled to its end without a zero byte is not overrun.
    // Each field passed in must be JournalTextWidth wide.
    return readText(field, JournalTextWidth);
}

// A missed request's nearest printer: null when the table had none.
QJsonValue nearestJson(const JournalEntry &entry)
{
    if (entry.nearestSlot < 0)
        return QJsonValue();
    const char *const requested[] = { entry.ip, entry.hostname, entry.modelname };
    const char *const printer[] = { entry.nearestIp, entry.nearestHostname,
                                    entry.nearestModelname };
    QJsonObject differs;
    // One index walks nearFields, requested and printer together, so the three must keep the same
    // order. If only the NearModelname bit is set, differs holds just "modelname".
    for (int f = 0; f < 3; ++f) {
        if (entry.nearDiffers & nearFields[f].bit)
            differs.insert(QLatin1String(nearFields[f].key),
                           QJsonObject{ { QStringLiteral("requested"), text(requested[f]) },
                                        { QStringLiteral("printer"), text(printer[f]) } });
    }
    return QJsonObject{ { QStringLiteral("slot"), entry.nearestSlot },
                        { QStringLiteral("differs"), differs } };
}

// A text quoted as JSON quotes it.
QString quoted(const QJsonValue &value)
{
    // A JSON document has an array or object at its top, so the value is wrapped in an array and
    // the brackets are cut off again: ["a"] becomes "a", quotes and escapes kept.
    return QString::fromUtf8(
        QJsonDocument(QJsonArray{ value }).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

} // namespace

QString journalKindName(unsigned kind) { return name(kindNames, kind); }
QString answerStatusName(unsigned status) { return name(statusNames, status); }
QString faultModeName(unsigned mode) { return name(modeNames, mode); }
QString faultKindName(unsigned kind) { return name(faultKindNames, kind); }

FaultRequestKind faultKindFromName(const QString &name)
{
    for (unsigned i = 0; i < std::size(faultKindNames); ++i) {
        if (name == QLatin1String(faultKindNames[i]))
            return FaultRequestKind(i);
    }
    // 0 already means "any", so an unknown name needs a value outside the table.
    return FaultRequestKind(0xff);
}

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
    // The relaxed load orders nothing against the other fields, so the caller has to pass an entry
    // that is not being written meanwhile. As a double, seq is exact up to 2^53.
    QJsonObject object{
        { QStringLiteral("seq"), double(entry.stamp.load(std::memory_order_relaxed)) },
        { QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(entry.timeMs, Qt::UTC)
                                      .toString(Qt::ISODateWithMs) },
        { QStringLiteral("kind"), journalKindName(entry.kind) },
    };
    // A negative slot becomes null rather than a missing key, so the text line shows slot=none.
    const QJsonValue slot = entry.slot >= 0 ? QJsonValue(entry.slot) : QJsonValue();
    switch (entry.kind) {
    case KindAnnouncement:
    case KindInformation:
    case KindLogFile:
        object.insert(QStringLiteral("slot"), slot);
        object.insert(QStringLiteral("status"), answerStatusName(entry.status));
        object.insert(QStringLiteral("cycle"), double(entry.cycle));
        object.insert(QStringLiteral("length"), double(entry.length));
        // Inserted even when nearestJson returns null, which lets the text line say that the table
        // had no printer.
        if (entry.status == StatusPrinterNotFound)
            object.insert(QStringLiteral("nearest"), nearestJson(entry));
        break;
    case KindFault:
        object.insert(QStringLiteral("slot"), slot);
        object.insert(QStringLiteral("mode"), faultModeName(entry.mode));
        object.insert(QStringLiteral("cycle"), double(entry.cycle));
        if (entry.faultKind != FaultAnyRequest)
            object.insert(QStringLiteral("requests"), faultKindName(entry.faultKind));
        if (entry.step > 0)
            object.insert(QStringLiteral("step"), entry.step);
        if (entry.mode == FaultAnswer) {
            // Built with an explicit size, since a digest may contain zero bytes that would end a
            // C string.
            const QByteArray digest(reinterpret_cast<const char *>(entry.digest),
                                    sizeof entry.digest);
            object.insert(QStringLiteral("length"), double(entry.length));
            object.insert(QStringLiteral("sha256"), QString::fromLatin1(digest.toHex()));
        }
        if (entry.dueMs > 0)
            object.insert(QStringLiteral("due"), QDateTime::fromMSecsSinceEpoch(entry.dueMs, Qt::UTC)
                                                     .toString(Qt::ISODateWithMs));
        break;
    case KindFaultCleared:
        object.insert(QStringLiteral("slot"), slot);
        object.insert(QStringLiteral("mode"), faultModeName(entry.mode));
        object.insert(QStringLiteral("reason"), name(reasonNames, entry.reason));
        break;
    case KindInit:
    case KindReset:
        // For these kinds the entry's length field is reported as "dropped", not as a length.
        object.insert(QStringLiteral("dropped"), double(entry.length));
        break;
    default:
        break;
    }
    // Depends on the order of the kinds: those up to KindFault carry the three texts. Request
    // kinds have no case above, so beyond the common keys they get only these.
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
    // Converted to an integer first, because a double would be formatted to six digits: 1234567
    // would print as 1.23457e+06.
    QString line = QStringLiteral("%1 %2 %3")
                       .arg(qint64(object[QStringLiteral("seq")].toDouble()))
                       .arg(object[QStringLiteral("time")].toString(),
                            object[QStringLiteral("kind")].toString());
    // This list fixes the printing order, as the object itself keeps its keys sorted. A new key in
    // journalEntryJson stays out of the text until it is added here.
    for (const char *key : { "slot", "status", "mode", "step", "requests", "due", "cycle", "length",
                             "sha256", "dropped", "reason", "ip", "hostname", "modelname" }) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            continue;
        QString shown;
        if (value.isNull())
            shown = QStringLiteral("none");
        else if (value.isString())
            shown = quoted(value);
        else
            shown = QString::number(qint64(value.toDouble()));
        // Both texts go in with one arg() call, so a "%2" inside a host name is not taken for a
        // placeholder.
        line += QStringLiteral(" %1=%2").arg(QLatin1String(key), shown);
    }
    // Only a missing key is skipped; a null one still goes to nearestText.
    const QJsonValue nearest = object.value(QLatin1String("nearest"));
    if (!nearest.isUndefined())
        line += QStringLiteral(", ") + nearestText(nearest);
    return line + QLatin1Char('\n');
}

QString nearestText(const QJsonValue &nearest)
{
    if (!nearest.isObject())
        return QStringLiteral("no printer in the table");
    const QJsonObject object = nearest.toObject();
    const QJsonObject differs = object[QStringLiteral("differs")].toObject();
    QStringList parts;
    for (const auto &field : nearFields) {
        // A text that does not differ has no key, which reads as an empty object and is skipped.
        const QJsonObject pair = differs[QLatin1String(field.key)].toObject();
        if (!pair.isEmpty())
            parts += QStringLiteral("%1 %2 \u2260 %3")
                         .arg(QLatin1String(field.key), quoted(pair[QStringLiteral("requested")]),
                              quoted(pair[QStringLiteral("printer")]));
    }
    // The slot is filled in before the texts, so percent signs in them are not replaced.
    return QStringLiteral("nearest slot %1: %2")
        .arg(object[QStringLiteral("slot")].toInt())
        .arg(parts.join(QStringLiteral(", ")));
}

QString clockName(std::uint32_t clock)
{
    if (clock == ClockVirtual)
        return QStringLiteral("virtual");
    return clock == ClockManual ? QStringLiteral("manual") : QStringLiteral("auto");
}

QJsonValue faultJson(const SlotFault &fault)
{
    // Mode 0 and modes beyond the table have no name, and both count as no fault.
    if (faultModeName(fault.mode).isEmpty())
        return QJsonValue();
    // "cycles" is null unless the fault is late and counted in cycles, and "times" is null when
    // use is unlimited. The stored probability is a share of ProbabilityScale: half of it gives
    // 0.5.
    QJsonObject object{
        { QStringLiteral("mode"), faultModeName(fault.mode) },
        { QStringLiteral("cycles"), fault.mode == FaultLate && fault.lateMillis == 0
                                        ? QJsonValue(double(fault.lateCycles)) : QJsonValue() },
        { QStringLiteral("times"),
          fault.timesLeft < 0 ? QJsonValue() : QJsonValue(fault.timesLeft) },
        { QStringLiteral("probability"), double(fault.probability) / ProbabilityScale },
    };
    // Only a late fault in time, or one narrowed to a kind of answer, says so.
    if (fault.mode == FaultLate && fault.lateMillis > 0)
        object.insert(QStringLiteral("ms"), double(fault.lateMillis));
    if (fault.kind != FaultAnyRequest)
        object.insert(QStringLiteral("kind"), faultKindName(fault.kind));
    return object;
}

QString faultText(const SlotFault &fault)
{
    // Going through faultJson keeps both forms agreed on what counts as no fault and on the scaled
    // probability.
    const QJsonValue json = faultJson(fault);
    if (json.isNull())
        return QStringLiteral("none");
    QString text = json[QStringLiteral("mode")].toString();
    // Milliseconds take precedence over cycles, as in faultJson.
    if (fault.mode == FaultLate && fault.lateMillis > 0)
        text += QStringLiteral(" %1 ms").arg(fault.lateMillis);
    else if (fault.mode == FaultLate)
        text += QStringLiteral(" %1 cycle(s)").arg(fault.lateCycles);
    if (fault.kind != FaultAnyRequest)
        text += QStringLiteral(", %1 answers only").arg(faultKindName(fault.kind));
    // A late fault of 2 cycles for any request, with one use left and full probability, reads
    // "late 2 cycle(s), 1 use(s) left, probability 1".
    text += fault.timesLeft < 0 ? QStringLiteral(", unlimited")
                                : QStringLiteral(", %1 use(s) left").arg(fault.timesLeft);
    return text + QStringLiteral(", probability %1").arg(json[QStringLiteral("probability")]
                                                             .toDouble());
}
