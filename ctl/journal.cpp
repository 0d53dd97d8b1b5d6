// The request journal: journal (list, count, follow, clear) and wait
// (request, idle).
#include "commands.h"

#include "controlaccess.h"
#include "fieldtext.h"
#include "sharedcontrol.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QVector>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <iterator>

namespace {

const char *const kindNames[] = { "", "information-request", "logfile-request", "announcement",
                                  "information", "logfile", "fault", "init", "reload",
                                  "terminate" };
const char *const statusNames[] = { "", "announcement", "OK", "Unreachable",
                                    "PRINTER_NOT_FOUND" };
const char *const modeNames[] = { "", "drop", "late", "malformed", "repeat" };

template <std::size_t N>
QString name(const char *const (&names)[N], unsigned index)
{
    return QLatin1String(index < N ? names[index] : "");
}

const QCommandLineOption sinceOption(QStringLiteral("since"),
                                     QStringLiteral("Only entries after sequence number SEQ."),
                                     QStringLiteral("SEQ"));
const QCommandLineOption kindOption(
    QStringLiteral("kind"),
    QStringLiteral("Only entries of kind K: information-request, logfile-request, announcement, "
                   "information, logfile, fault, init, reload, terminate; \"request\" and "
                   "\"answer\" take both kinds of request or answer."),
    QStringLiteral("K"));
const QCommandLineOption hostOption(QStringLiteral("host"),
                                    QStringLiteral("Only entries whose hostname is H."),
                                    QStringLiteral("H"));
const QCommandLineOption ipOption(QStringLiteral("ip"),
                                  QStringLiteral("Only entries whose ip is I."),
                                  QStringLiteral("I"));
const QCommandLineOption followOption(QStringLiteral("follow"),
                                      QStringLiteral("Go on printing entries as they arrive, "
                                                     "until interrupted."));
const QCommandLineOption countOption(QStringLiteral("count"),
                                     QStringLiteral("Print only the number of entries."));
const QCommandLineOption clearOption(QStringLiteral("clear"),
                                     QStringLiteral("Empty the journal."));

struct Filter
{
    QVector<std::uint8_t> kinds;   // empty: every kind
    bool byHost = false;
    bool byIp = false;
    char host[JournalTextWidth] = {};
    char ip[JournalTextWidth] = {};
    std::uint64_t since = 0;

    bool matches(const JournalEntry &entry) const
    {
        return (kinds.isEmpty() || kinds.contains(entry.kind))
               && (!byHost || std::strncmp(entry.hostname, host, JournalTextWidth) == 0)
               && (!byIp || std::strncmp(entry.ip, ip, JournalTextWidth) == 0);
    }
};

// Reads the filter options. Texts are cut as the library cuts what it
// journals, so a long host name still finds its entries.
int parseFilter(Invocation &in, Filter *filter, bool requestsOnly)
{
    if (in.parser.isSet(kindOption)) {
        const QString kind = in.parser.value(kindOption);
        if (requestsOnly) {
            if (kind == QLatin1String("information"))
                filter->kinds = { KindInformationRequest };
            else if (kind == QLatin1String("logfile"))
                filter->kinds = { KindLogFileRequest };
        } else if (kind == QLatin1String("request")) {
            filter->kinds = { KindInformationRequest, KindLogFileRequest };
        } else if (kind == QLatin1String("answer")) {
            filter->kinds = { KindInformation, KindLogFile };
        } else {
            for (unsigned i = 1; i < std::size(kindNames); ++i) {
                if (kind == QLatin1String(kindNames[i]))
                    filter->kinds = { std::uint8_t(i) };
            }
        }
        if (filter->kinds.isEmpty())
            return fail(ExitUsage, QStringLiteral("unknown kind \"%1\"; see \"fauxprint-ctl %2 "
                                                  "--help\"")
                                       .arg(kind, requestsOnly ? "wait" : "journal"));
    } else if (requestsOnly) {
        filter->kinds = { KindInformationRequest, KindLogFileRequest };
    }
    if ((filter->byHost = in.parser.isSet(hostOption)))
        copyText(filter->host, JournalTextWidth, in.parser.value(hostOption));
    if ((filter->byIp = in.parser.isSet(ipOption)))
        copyText(filter->ip, JournalTextWidth, in.parser.value(ipOption));
    if (in.parser.isSet(sinceOption)) {
        bool ok = false;
        filter->since = in.parser.value(sinceOption).toULongLong(&ok);
        if (!ok)
            return fail(ExitUsage, QStringLiteral("--since takes a sequence number, not \"%1\"")
                                       .arg(in.parser.value(sinceOption)));
    }
    return ExitOk;
}

QJsonValue text(const char *field)
{
    return readText(field, JournalTextWidth);
}

QJsonObject entryJson(const JournalEntry &entry)
{
    QJsonObject object{
        { QStringLiteral("seq"), double(entry.stamp.load(std::memory_order_relaxed)) },
        { QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(entry.timeMs, Qt::UTC)
                                      .toString(Qt::ISODateWithMs) },
        { QStringLiteral("kind"), name(kindNames, entry.kind) },
    };
    const QJsonValue slot = entry.slot >= 0 ? QJsonValue(entry.slot) : QJsonValue();
    switch (entry.kind) {
    case KindAnnouncement:
    case KindInformation:
    case KindLogFile:
        object.insert(QStringLiteral("slot"), slot);
        object.insert(QStringLiteral("status"), name(statusNames, entry.status));
        object.insert(QStringLiteral("cycle"), double(entry.cycle));
        object.insert(QStringLiteral("length"), double(entry.length));
        break;
    case KindFault:
        object.insert(QStringLiteral("slot"), slot);
        object.insert(QStringLiteral("mode"), name(modeNames, entry.mode));
        object.insert(QStringLiteral("cycle"), double(entry.cycle));
        break;
    default:
        break;
    }
    if (entry.kind <= KindFault) {
        object.insert(QStringLiteral("ip"), text(entry.ip));
        object.insert(QStringLiteral("hostname"), text(entry.hostname));
        object.insert(QStringLiteral("modelname"), text(entry.modelname));
    }
    return object;
}

// One line: seq, time, kind, then key=value pairs, texts quoted as in JSON.
QString entryLine(const JournalEntry &entry)
{
    const QJsonObject object = entryJson(entry);
    QString line = QStringLiteral("%1 %2 %3")
                       .arg(qint64(object[QStringLiteral("seq")].toDouble()))
                       .arg(object[QStringLiteral("time")].toString(),
                            object[QStringLiteral("kind")].toString());
    for (const char *key : { "slot", "status", "mode", "cycle", "length", "ip", "hostname",
                             "modelname" }) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            continue;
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

QString jsonLine(const JournalEntry &entry)
{
    return QString::fromUtf8(QJsonDocument(entryJson(entry)).toJson(QJsonDocument::Compact))
           + QLatin1Char('\n');
}

// The first sequence number still in the journal after `since`.
std::uint64_t firstKept(ControlBlock &block, std::uint64_t since)
{
    const std::uint64_t head = block.head.load(std::memory_order_acquire);
    const std::uint64_t oldest = head > std::uint64_t(JournalEntries) ? head - JournalEntries : 0;
    return std::max({ since, block.cleared.load(std::memory_order_acquire), oldest }) + 1;
}

// Hands every complete entry from *next up to the head to take, and moves
// *next past them. An entry overwritten meanwhile is skipped.
template <typename Take>
void scan(ControlBlock &block, std::uint64_t *next, Take take)
{
    const std::uint64_t head = block.head.load(std::memory_order_acquire);
    if (head + 1 < *next)   // the library started afresh
        *next = 1;
    *next = std::max(*next, firstKept(block, 0));
    for (; *next <= head; ++*next) {
        JournalEntry entry{};
        if (readJournalEntry(block, *next, entry) && !take(entry))
            return;
    }
}

volatile std::sig_atomic_t interrupted = 0;

void stopFollowing(int)
{
    interrupted = 1;
}

int follow(ControlBlock &block, const Filter &filter, bool json, std::uint64_t next)
{
    // Interrupted, the wait returns (no SA_RESTART) and the count of
    // sleepers is put right before the program ends.
    struct sigaction action {};
    action.sa_handler = stopFollowing;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGPIPE, &action, nullptr);
    const Deadline never(std::int64_t(1) << 40);
    while (!interrupted) {
        scan(block, &next, [&](const JournalEntry &entry) {
            if (filter.matches(entry))
                printOut(json ? jsonLine(entry) : entryLine(entry));
            return true;
        });
        waitUntil(block.journalTick, never,
                  [&] { return interrupted || block.head.load() >= next; },
                  &block.journalWaiters);
    }
    return ExitOk;
}

} // namespace

void journalOptions(QCommandLineParser &parser)
{
    parser.addOptions({ jsonOption, sinceOption, kindOption, hostOption, ipOption, followOption,
                        countOption, clearOption });
}

int runJournal(Invocation &in)
{
    const bool clear = in.parser.isSet(clearOption);
    const bool count = in.parser.isSet(countOption);
    const bool following = in.parser.isSet(followOption);
    const bool json = in.parser.isSet(jsonOption);
    if (clear && in.parser.optionNames().size() > 1)
        return fail(ExitUsage, QStringLiteral("--clear takes no other option"));
    if (count && following)
        return fail(ExitUsage, QStringLiteral("--count and --follow do not go together"));
    Filter filter;
    if (const int status = parseFilter(in, &filter, false))
        return status;
    SharedControl control;
    if (const int status = control.attach())
        return status;
    ControlBlock &block = control.block();

    if (clear) {
        block.cleared.store(block.head.load(std::memory_order_acquire),
                            std::memory_order_release);
        return ExitOk;
    }
    std::uint64_t next = firstKept(block, filter.since);
    if (following)
        return follow(block, filter, json, next);

    QJsonArray entries;
    QString lines;
    std::uint64_t matching = 0;
    scan(block, &next, [&](const JournalEntry &entry) {
        if (!filter.matches(entry))
            return true;
        ++matching;
        if (!count) {
            if (json)
                entries.append(entryJson(entry));
            else
                lines += entryLine(entry);
        }
        return true;
    });
    if (count && json)
        printJson(QJsonDocument(QJsonObject{ { QStringLiteral("count"), double(matching) } }));
    else if (count)
        printOut(QStringLiteral("%1\n").arg(matching));
    else if (json)
        printJson(QJsonDocument(entries));
    else
        printOut(lines);
    return ExitOk;
}

void waitOptions(QCommandLineParser &parser)
{
    parser.addOptions({ jsonOption, sinceOption, hostOption, ipOption, timeoutOption,
                        QCommandLineOption(QStringLiteral("kind"),
                                           QStringLiteral("request: information or logfile."),
                                           QStringLiteral("K")) });
}

int runWait(Invocation &in)
{
    const QString what = in.arguments.value(0);
    const bool request = what == QLatin1String("request");
    if (!request && what != QLatin1String("idle"))
        return fail(ExitUsage, QStringLiteral("wait for \"request\" or \"idle\", not \"%1\"")
                                   .arg(what));
    if (!request) {
        for (const QString &option : in.parser.optionNames()) {
            if (option != QLatin1String("timeout"))
                return fail(ExitUsage, QStringLiteral("wait idle takes only --timeout"));
        }
    }
    std::int64_t timeout = 0;
    if (const int status = parseTimeout(in, &timeout))
        return status;
    Filter filter;
    if (request) {
        if (const int status = parseFilter(in, &filter, true))
            return status;
    }
    SharedControl control;
    if (const int status = control.attach())
        return status;
    ControlBlock &block = control.block();
    const Deadline deadline(timeout);

    if (!request) {
        // A cycle that starts after this point saw every edit and request
        // made before it.
        const std::uint64_t started = block.cycles.load(std::memory_order_acquire);
        if (waitUntil(block.cyclesDone, deadline,
                      [&] { return block.lastIdleCycle.load() > started; }))
            return ExitOk;
        return fail(ExitFailed, QStringLiteral("no idle cycle within %1 s").arg(timeout / 1000.0));
    }

    std::uint64_t next = in.parser.isSet(sinceOption) ? filter.since + 1
                                                      : block.head.load() + 1;
    bool found = false;
    JournalEntry match{};
    const auto look = [&] {
        scan(block, &next, [&](const JournalEntry &entry) {
            if (!filter.matches(entry))
                return true;
            std::memcpy(static_cast<void *>(&match), &entry, sizeof match);
            found = true;
            return false;
        });
        return found;
    };
    if (!waitUntil(block.journalTick, deadline, look, &block.journalWaiters))
        return fail(ExitFailed,
                    QStringLiteral("no matching request within %1 s").arg(timeout / 1000.0));
    printOut(in.parser.isSet(jsonOption) ? jsonLine(match) : entryLine(match));
    return ExitOk;
}
