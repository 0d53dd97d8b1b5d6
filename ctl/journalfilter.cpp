/*
 * Decides which journal entries a command shows. parseFilter turns the command line into a Filter,
 * and the two matches functions apply it, one to entries in their binary form and one to entries
 * as JSON; both end in same, so that exact and glob comparison agree. An empty list of kinds or an
 * unset text lets everything through, and an entry must pass all the tests. The since number is
 * only parsed here: matches does not look at it, so the caller has to apply it.
 */
#include "journalfilter.h"

#include "fieldtext.h"
#include "journalformat.h"

#include <cstring>

#include <fnmatch.h>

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
// Has the same name as kindOption, and the parser looks options up by name: parseFilter can ask
// for kindOption whichever of the two was added. One parser can hold only one of them.
const QCommandLineOption requestKindFilterOption(
    QStringLiteral("kind"), QStringLiteral("request: information or logfile."),
    QStringLiteral("K"));
const QCommandLineOption hostOption(
    QStringLiteral("host"),
    QStringLiteral("Only entries whose hostname is H (with --glob: matches the pattern H)."),
    QStringLiteral("H"));
const QCommandLineOption ipOption(
    QStringLiteral("ip"),
    QStringLiteral("Only entries whose ip is I (with --glob: matches the pattern I)."),
    QStringLiteral("I"));
const QCommandLineOption modelOption(
    QStringLiteral("model"),
    QStringLiteral("Only entries whose modelname is M (with --glob: matches the pattern M)."),
    QStringLiteral("M"));
const QCommandLineOption globOption(
    QStringLiteral("glob"),
    QStringLiteral("Take the texts of --host, --ip and --model as glob patterns (*, ?, [...], a "
                   "backslash before a character taken as it is), not as exact texts."));

bool filterTakesValue(const QString &name)
{
    // names() holds the names without dashes, so name must come without them too.
    for (const QCommandLineOption *option : { &hostOption, &ipOption, &modelOption }) {
        if (option->names().contains(name))
            return true;
    }
    return false;
}

JournalKind requestKindFromName(const QString &name)
{
    // Only the two names of a single kind of request are taken; anything else ends as KindNone,
    // which parseFilter tests as false.
    switch (faultKindFromName(name)) {
    case FaultInformationOnly: return KindInformationRequest;
    case FaultLogFileOnly: return KindLogFileRequest;
    default: return KindNone;
    }
}

QString requestKindName(unsigned kind)
{
    // Every kind but KindInformationRequest is named as a logfile one, so this is for the two
    // kinds of request only.
    return faultKindName(kind == KindInformationRequest ? FaultInformationOnly : FaultLogFileOnly);
}

bool Filter::same(const char *wanted, const char *actual) const
{
    // The comparison stops at the field's width, as an entry that fills it may have no NUL to stop
    // at.
    if (!glob)
        return std::strncmp(actual, wanted, JournalTextWidth) == 0;
    // fnmatch needs the NUL that an entry copied from the ring may lack.
    char text[JournalTextWidth + 1];
    const std::size_t size = qstrnlen(actual, JournalTextWidth);
    std::memcpy(text, actual, size);
    text[size] = 0;
    // With no flags, * and ? also match a slash and a leading dot, and a backslash quotes the next
    // character.
    return fnmatch(wanted, text, 0) == 0;
}

bool Filter::matches(const JournalEntry &entry) const
{
    return (kinds.isEmpty() || kinds.contains(entry.kind))
           && (!byHost || same(host, entry.hostname))
           && (!byIp || same(ip, entry.ip))
           && (!byModel || same(model, entry.modelname));
}

bool Filter::matches(const QJsonObject &entry) const
{
    const auto meets = [this](const QJsonValue &value, const char *wanted) {
        const QByteArray text = value.toString().toUtf8();
        // A text that would not fit the field with its NUL matches nothing, rather than being
        // compared by its first bytes. A missing key reads as an empty text, which a pattern like
        // "*" still matches.
        return text.size() < JournalTextWidth && same(wanted, text.constData());
    };
    return (kinds.isEmpty()
            || kinds.contains(journalKindFromName(entry[QStringLiteral("kind")].toString())))
           && (!byHost || meets(entry[QStringLiteral("hostname")], host))
           && (!byIp || meets(entry[QStringLiteral("ip")], ip))
           && (!byModel || meets(entry[QStringLiteral("modelname")], model));
}

int parseFilter(Invocation &in, Filter *filter, bool requestsOnly, const char *command)
{
    // Expects a filter whose kinds are still empty: an unknown name is noticed below only by the
    // list staying empty.
    if (in.parser.isSet(kindOption)) {
        const QString kind = in.parser.value(kindOption);
        if (requestsOnly) {
            // Here "information" and "logfile" mean the requests, whereas in the last branch they
            // are looked up as journal kinds.
            if (const JournalKind named = requestKindFromName(kind))
                filter->kinds = { std::uint8_t(named) };
        } else if (kind == QLatin1String("request")) {
            filter->kinds = { KindInformationRequest, KindLogFileRequest };
        } else if (kind == QLatin1String("answer")) {
            filter->kinds = { KindInformation, KindLogFile };
        } else if (const JournalKind named = journalKindFromName(kind)) {
            filter->kinds = { std::uint8_t(named) };
        }
        if (filter->kinds.isEmpty())
            return fail(ExitUsage, QStringLiteral("unknown kind \"%1\"; see \"fauxprint-ctl %2 "
                                                  "--help\"")
                                       .arg(kind, QLatin1String(command)));
    } else if (requestsOnly) {
        // Without --kind the list must still be narrowed, since an empty one would let answers and
        // faults through.
        filter->kinds = { KindInformationRequest, KindLogFileRequest };
    }
    filter->glob = in.parser.isSet(globOption);
    // Ties each option to its flag and its buffer in the filter, so that the loop can treat the
    // three alike and write straight into them.
    const struct
    {
        const QCommandLineOption &option;
        bool *set;
        char *text;
    } texts[] = { { hostOption, &filter->byHost, filter->host },
                  { ipOption, &filter->byIp, filter->ip },
                  { modelOption, &filter->byModel, filter->model } };
    for (const auto &text : texts) {
        // The assignment is meant: it records whether the option was given and skips it when it
        // was not.
        if (!(*text.set = in.parser.isSet(text.option)))
            continue;
        const QString value = in.parser.value(text.option);
        // A pattern cut short would match other texts, so one that leaves no room for the NUL is
        // refused. The size is in UTF-8 bytes, so accented letters count more than once.
        if (filter->glob && value.toUtf8().size() >= JournalTextWidth)
            return fail(ExitUsage, QStringLiteral("--%1: the pattern \"%2\" is longer than %3 "
                                                  "bytes of UTF-8")
                                       .arg(text.option.names().constFirst(), value)
                                       .arg(JournalTextWidth - 1));
        copyText(text.text, JournalTextWidth, value);
    }
    // On its own --glob would change nothing, so it is reported rather than ignored.
    if (filter->glob && !filter->byHost && !filter->byIp && !filter->byModel)
        return fail(ExitUsage, QStringLiteral("--glob goes with --host, --ip or --model; see "
                                              "\"fauxprint-ctl %1 --help\"")
                                   .arg(QLatin1String(command)));
    if (in.parser.isSet(sinceOption)) {
        bool ok = false;
        // Without the option, since keeps the value that the filter came with; 0 is accepted as a
        // number.
        filter->since = in.parser.value(sinceOption).toULongLong(&ok);
        if (!ok)
            return fail(ExitUsage, QStringLiteral("--since takes a sequence number, not \"%1\"")
                                       .arg(in.parser.value(sinceOption)));
    }
    return ExitOk;
}
