/*
 * Turns the filter options of a command line into a Filter and tests journal entries against it,
 * whether they come as JournalEntry records or as JSON objects. parseFilter fills the Filter once;
 * after that the two matches() only read it, and they have to apply the same conditions so that
 * both forms of an entry give the same answer. since is parsed and stored here but tested by
 * neither, so the caller has to start its reading after that number.
 */
#include "journalfilter.h"

#include "fieldtext.h"
#include "journalformat.h"

#include <cstring>

const QCommandLineOption sinceOption(
    QStringLiteral("since"),
    QStringLiteral("Only entries after sequence number SEQ (beyond the newest entry: from the "
                   "next one on)."),
    QStringLiteral("SEQ"));
const QCommandLineOption kindOption(
    QStringLiteral("kind"),
    QStringLiteral("Only entries of kind K: information-request, logfile-request, announcement, "
                   "information, logfile, fault, init, reload, terminate, reset, fault-cleared; "
                   "\"request\" and \"answer\" take both kinds of request or answer."),
    QStringLiteral("K"));
// Has the same name as kindOption, so one parser can hold only one of the two. parseFilter asks by
// that name and reads whichever was added.
const QCommandLineOption requestKindFilterOption(
    QStringLiteral("kind"), QStringLiteral("request: information or logfile."),
    QStringLiteral("K"));
const QCommandLineOption hostOption(QStringLiteral("host"),
                                   QStringLiteral("Only entries whose hostname is H."),
                                   QStringLiteral("H"));
const QCommandLineOption ipOption(QStringLiteral("ip"),
                                  QStringLiteral("Only entries whose ip is I."),
                                  QStringLiteral("I"));
const QCommandLineOption modelOption(QStringLiteral("model"),
                                     QStringLiteral("Only entries whose modelname is M."),
                                     QStringLiteral("M"));

// Takes an option name without dashes and is true for host, ip and model only; since and kind give
// false, although they take a value too.
bool filterTakesValue(const QString &name)
{
    for (const QCommandLineOption *option : { &hostOption, &ipOption, &modelOption }) {
        if (option->names().contains(name))
            return true;
    }
    return false;
}

// Borrows the names of the fault kinds, so a request kind is spelled as it is there. Any other
// name, including that of another fault, gives KindNone, which parseFilter takes as unknown.
JournalKind requestKindFromName(const QString &name)
{
    switch (faultKindFromName(name)) {
    case FaultInformationOnly: return KindInformationRequest;
    case FaultLogFileOnly: return KindLogFileRequest;
    default: return KindNone;
    }
}

// The reverse of requestKindFromName. Only the two request kinds may be passed: anything but
// KindInformationRequest gets the name of the log file kind.
QString requestKindName(unsigned kind)
{
    return faultKindName(kind == KindInformationRequest ? FaultInformationOnly : FaultLogFileOnly);
}

bool Filter::matches(const JournalEntry &entry) const
{
    // Conditions not given pass, and those given must all hold. Bounding the comparison by the
    // field width covers a text that fills its field without a terminating zero.
    return (kinds.isEmpty() || kinds.contains(entry.kind))
           && (!byHost || std::strncmp(entry.hostname, host, JournalTextWidth) == 0)
           && (!byIp || std::strncmp(entry.ip, ip, JournalTextWidth) == 0)
           && (!byModel || std::strncmp(entry.modelname, model, JournalTextWidth) == 0);
}

bool Filter::matches(const QJsonObject &entry) const
{
    // A missing key reads as an empty text, so it matches only a filter text that is empty.
    const auto same = [](const QJsonValue &value, const char *field) {
        return value.toString().toUtf8() == QByteArray(field);
    };
    return (kinds.isEmpty()
            || kinds.contains(journalKindFromName(entry[QStringLiteral("kind")].toString())))
           && (!byHost || same(entry[QStringLiteral("hostname")], host))
           && (!byIp || same(entry[QStringLiteral("ip")], ip))
           && (!byModel || same(entry[QStringLiteral("modelname")], model));
}

// command is used only in the hint of the error message. On failure the filter may be partly
// filled and must not be used.
int parseFilter(Invocation &in, Filter *filter, bool requestsOnly, const char *command)
{
    if (in.parser.isSet(kindOption)) {
        const QString kind = in.parser.value(kindOption);
        if (requestsOnly) {
            if (const JournalKind named = requestKindFromName(kind))
                filter->kinds = { std::uint8_t(named) };
        } else if (kind == QLatin1String("request")) {
            filter->kinds = { KindInformationRequest, KindLogFileRequest };
        } else if (kind == QLatin1String("answer")) {
            filter->kinds = { KindInformation, KindLogFile };
        } else if (const JournalKind named = journalKindFromName(kind)) {
            filter->kinds = { std::uint8_t(named) };
        }
        // An empty list would mean every kind to matches(), so an unknown name must stop here.
        if (filter->kinds.isEmpty())
            return fail(ExitUsage, QStringLiteral("unknown kind \"%1\"; see \"fauxprint-ctl %2 "
                                                  "--help\"")
                                       .arg(kind, QLatin1String(command)));
    } else if (requestsOnly) {
        filter->kinds = { KindInformationRequest, KindLogFileRequest };
    }
    // Being given is recorded apart from the text, so an empty value still filters, for entries
    // whose field is empty.
    if ((filter->byHost = in.parser.isSet(hostOption)))
        copyText(filter->host, JournalTextWidth, in.parser.value(hostOption));
    if ((filter->byIp = in.parser.isSet(ipOption)))
        copyText(filter->ip, JournalTextWidth, in.parser.value(ipOption));
    if ((filter->byModel = in.parser.isSet(modelOption)))
        copyText(filter->model, JournalTextWidth, in.parser.value(modelOption));
    if (in.parser.isSet(sinceOption)) {
        bool ok = false;
        filter->since = in.parser.value(sinceOption).toULongLong(&ok);
        if (!ok)
            return fail(ExitUsage, QStringLiteral("--since takes a sequence number, not \"%1\"")
                                       .arg(in.parser.value(sinceOption)));
    }
    return ExitOk;
}
