// verify: whether the journal holds the requests a test expects, and when
// not, what the client asked for instead.
//
// It counts the requests since the journal was last cleared that match the
// filters. When the count is wrong it tells what came closest: with too few,
// the requests that missed the filters by the least (the fewest fields
// differing, then the smallest edit distance; each with how the fields
// differ and its distance) and the requests that matched no printer, with
// the printer each came nearest to; with too many, the matching requests.
#include "commands.h"

#include "editdistance.h"
#include "fieldtext.h"
#include "journalfilter.h"
#include "journalformat.h"
#include "sharedcontrol.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const QCommandLineOption exactOption(QStringLiteral("count"),
                                     QStringLiteral("Exactly N matching requests."),
                                     QStringLiteral("N"));
const QCommandLineOption atLeastOption(QStringLiteral("at-least"),
                                       QStringLiteral("N matching requests or more."),
                                       QStringLiteral("N"));
const QCommandLineOption noneOption(QStringLiteral("none"),
                                    QStringLiteral("No matching request."));

// How many entries of each list the answer shows: the newest ones.
constexpr int Shown = 5;

// What the command line asked for. With None, count is 0, so holds can test it for equality like
// Exactly and the too-few test in runVerify cannot come out true.
struct Expectation
{
    enum { Exactly, AtLeast, None } kind;
    int count;

    bool holds(int actual) const
    {
        return kind == AtLeast ? actual >= count : actual == count;
    }
    QJsonObject json() const
    {
        switch (kind) {
        case Exactly: return { { QStringLiteral("count"), count } };
        case AtLeast: return { { QStringLiteral("atLeast"), count } };
        default: return { { QStringLiteral("none"), true } };
        }
    }
    QString text() const
    {
        switch (kind) {
        case Exactly: return QStringLiteral("exactly %1 request(s)").arg(count);
        case AtLeast: return QStringLiteral("at least %1 request(s)").arg(count);
        default: return QStringLiteral("no request");
        }
    }
};

int parseExpectation(Invocation &in, Expectation *expected)
{
    // Adding the flags up catches both none given and several at once: --count with --none gives 2
    // and is refused.
    const int given = int(in.parser.isSet(exactOption)) + int(in.parser.isSet(atLeastOption))
                      + int(in.parser.isSet(noneOption));
    if (given != 1)
        return fail(ExitUsage, QStringLiteral("verify takes one of --count N, --at-least N and "
                                              "--none"));
    if (in.parser.isSet(noneOption)) {
        *expected = { Expectation::None, 0 };
        return ExitOk;
    }
    const QCommandLineOption &option = in.parser.isSet(exactOption) ? exactOption : atLeastOption;
    bool ok = false;
    const int count = in.parser.value(option).toInt(&ok);
    // toInt leaves ok false for an empty text and for a number beyond int. Zero is accepted:
    // --count 0 then asks the same as --none.
    if (!ok || count < 0)
        return fail(ExitUsage, QStringLiteral("--%1 takes a whole number, 0 or more, not \"%2\"")
                                   .arg(option.names().first(), in.parser.value(option)));
    *expected = { in.parser.isSet(exactOption) ? Expectation::Exactly : Expectation::AtLeast,
                  count };
    return ExitOk;
}

// Empty unless the filter is down to one kind; filterText uses the emptiness to leave the kind out
// of the message.
QString kindText(const Filter &filter)
{
    if (filter.kinds.size() != 1)
        return QString();
    return requestKindName(filter.kinds[0]);
}

// A request that missed the filters, and by how much.
struct Miss
{
    int fields;            // filter fields it fails
    int distance;          // the texts' edit distances summed; a kind counts 1
    std::uint64_t seq;
    QJsonObject object;    // the entry, with "differs" and "distance"

    // The closest first; among equals the newest.
    bool operator<(const Miss &other) const
    {
        if (fields != other.fields)
            return fields < other.fields;
        if (distance != other.distance)
            return distance < other.distance;
        return seq > other.seq;
    }
};

// The criteria an entry fails, as {"field": {"expected": ..., "actual": ...}},
// and in *distance how far it is from meeting them.
QJsonObject differences(const Filter &filter, const JournalEntry &entry, int *distance)
{
    QJsonObject differs;
    *distance = 0;
    const auto pair = [](const QString &expected, const QString &actual) {
        return QJsonObject{ { QStringLiteral("expected"), expected },
                            { QStringLiteral("actual"), actual } };
    };
    if (!filter.kinds.contains(entry.kind)) {
        differs.insert(QStringLiteral("kind"),
                       pair(kindText(filter), requestKindName(entry.kind)));
        *distance += 1;
    }
    const struct
    {
        bool set;
        const char *wanted;
        const char *actual;
        const char *name;
    } texts[] = { { filter.byIp, filter.ip, entry.ip, "ip" },
                  { filter.byHost, filter.host, entry.hostname, "hostname" },
                  { filter.byModel, filter.model, entry.modelname, "modelname" } };
    for (const auto &text : texts) {
        if (!text.set || filter.same(text.wanted, text.actual))
            continue;
        differs.insert(QLatin1String(text.name), pair(readText(text.wanted, JournalTextWidth),
                                                      readText(text.actual, JournalTextWidth)));
        *distance += editDistance(text.wanted, int(qstrnlen(text.wanted, JournalTextWidth)),
                                  text.actual, int(qstrnlen(text.actual, JournalTextWidth)));
    }
    return differs;
}

QString filterText(const Filter &filter)
{
    QStringList parts;
    if (!kindText(filter).isEmpty())
        parts += QStringLiteral("kind ") + kindText(filter);
    const auto quoted = [&filter](const char *text) {
        return (filter.glob ? QStringLiteral("matching \"") : QStringLiteral("\""))
               + readText(text, JournalTextWidth) + QLatin1Char('"');
    };
    if (filter.byIp)
        parts += QStringLiteral("ip ") + quoted(filter.ip);
    if (filter.byHost)
        parts += QStringLiteral("hostname ") + quoted(filter.host);
    if (filter.byModel)
        parts += QStringLiteral("modelname ") + quoted(filter.model);
    return parts.isEmpty() ? QStringLiteral("any request")
                           : QStringLiteral("requests with ") + parts.join(QStringLiteral(", "));
}

QString differencesText(const QJsonObject &differs)
{
    QStringList parts;
    // QJsonObject iterates in the order of its keys, so hostname comes before kind whatever order
    // differences inserted them in. A part reads hostname "b" (expected "a").
    for (auto it = differs.begin(); it != differs.end(); ++it) {
        const QJsonObject pair = it.value().toObject();
        parts += QStringLiteral("%1 \"%2\" (expected \"%3\")")
                     .arg(it.key(), pair[QStringLiteral("actual")].toString(),
                          pair[QStringLiteral("expected")].toString());
    }
    return parts.join(QStringLiteral(", "));
}

// The last Shown of entries.
QJsonArray newest(const QVector<QJsonObject> &entries)
{
    QJsonArray array;
    // With 8 entries the copy starts at 3 and takes the last five; with 3 the difference is -2 and
    // max brings it to 0. The order stays as it was.
    for (int i = std::max(0, entries.size() - Shown); i < entries.size(); ++i)
        array.append(entries[i]);
    return array;
}

QString lines(const QString &title, const QJsonArray &entries)
{
    if (entries.isEmpty())
        return QString();
    QString text = title + QStringLiteral(":\n");
    for (const QJsonValue &entry : entries) {
        QString line = QStringLiteral("  ") + journalTextLine(entry.toObject()).trimmed();
        const QJsonObject differs = entry[QStringLiteral("differs")].toObject();
        if (!differs.isEmpty())
            line += QStringLiteral(": %1, distance %2")
                        .arg(differencesText(differs))
                        .arg(entry[QStringLiteral("distance")].toInt());
        text += line + QLatin1Char('\n');
    }
    return text;
}

} // namespace

void verifyOptions(QCommandLineParser &parser)
{
    parser.addOptions({ jsonOption, sinceOption, requestKindFilterOption, hostOption, ipOption,
                        modelOption, globOption, exactOption, atLeastOption, noneOption });
}

int runVerify(Invocation &in)
{
    Filter filter;
    if (const int status = parseFilter(in, &filter, true, "verify"))
        return status;
    Expectation expected{};
    if (const int status = parseExpectation(in, &expected))
        return status;
    if (const int status = in.attach())
        return status;
    ControlBlock &block = in.control().block();

    int actual = 0;
    QVector<QJsonObject> matches, nearMisses;
    std::vector<Miss> misses;
    std::uint64_t next = firstKept(block, sinceAtMostHead(block, filter.since));
    scan(block, &next, [&](const JournalEntry &entry) {
        if (entry.kind == KindInformation || entry.kind == KindLogFile) {
            if (entry.status == StatusPrinterNotFound)
                nearMisses.append(journalEntryJson(entry));
        } else if (filter.matches(entry)) {
            ++actual;
            matches.append(journalEntryJson(entry));
        } else if (entry.kind == KindInformationRequest || entry.kind == KindLogFileRequest) {
            int distance = 0;
            const QJsonObject differs = differences(filter, entry, &distance);
            QJsonObject object = journalEntryJson(entry);
            object.insert(QStringLiteral("differs"), differs);
            object.insert(QStringLiteral("distance"), distance);
            misses.push_back({ int(differs.size()), distance,
                               entry.stamp.load(std::memory_order_relaxed), object });
        }
        return true;
    });
    const auto shown = misses.begin() + std::min<std::ptrdiff_t>(Shown, misses.size());
    std::partial_sort(misses.begin(), shown, misses.end());
    QJsonArray closest;
    for (auto miss = misses.begin(); miss != shown; ++miss)
        closest.append(miss->object);

    const bool passed = expected.holds(actual);
    const bool tooFew = actual < expected.count;
    QString summary = QStringLiteral("expected %1 matching %2, found %3")
                          .arg(expected.text(), filterText(filter))
                          .arg(actual);
    QJsonObject answer{ { QStringLiteral("passed"), passed },
                        { QStringLiteral("expected"), expected.json() },
                        { QStringLiteral("actual"), actual } };
    QString details;
    if (!passed && tooFew) {
        answer.insert(QStringLiteral("closest"), closest);
        answer.insert(QStringLiteral("nearMisses"), newest(nearMisses));
        details = lines(QStringLiteral("closest requests"), closest)
                  + lines(QStringLiteral("requests that matched no printer"),
                          newest(nearMisses));
        if (details.isEmpty())
            details = QStringLiteral("no request at all since the journal was cleared\n");
    } else if (!passed) {
        answer.insert(QStringLiteral("matches"), newest(matches));
        details = lines(QStringLiteral("matching requests"), newest(matches));
    }
    const QString message = passed ? summary : summary + QLatin1Char('\n') + details;
    answer.insert(QStringLiteral("message"), message);
    if (in.parser.isSet(jsonOption)) {
        if (const int status = printJson(QJsonDocument(answer)))
            return status;
    } else if (!passed) {
        if (const int status = printOut(details))
            return status;
    }
    return passed ? int(ExitOk) : fail(ExitFailed, summary);
}
