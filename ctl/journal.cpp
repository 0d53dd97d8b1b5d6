// The request journal: journal (list, count, follow, clear) and wait
// (request, idle).
#include "commands.h"

#include "controlaccess.h"
#include "fieldtext.h"
#include "journalformat.h"
#include "sharedcontrol.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QVector>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <chrono>
#include <thread>

namespace {

// These options are matched by name when a parser is asked for them, so one set serves both
// journal and wait, and parseFilter need not know which command it reads for.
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
const QCommandLineOption fileOption(
    QStringLiteral("file"),
    QStringLiteral("Read the journal file F that the simulator wrote (FAUXPRINT_JOURNAL), with "
                   "or without a simulator running. A file that holds several runs is read "
                   "from the start of its last one."),
    QStringLiteral("F"));
const QCommandLineOption waitCountOption(
    QStringLiteral("count"),
    QStringLiteral("Wait until N matching requests are there (default 1); print the Nth."),
    QStringLiteral("N"));
const QCommandLineOption newOption(
    QStringLiteral("new"),
    QStringLiteral("Only requests recorded after this call (by default every request since "
                   "the journal was last cleared counts)."));

// One filter for both sources, the shared block and the journal file. Neither matches() looks at
// since: a live reader applies it through firstKept, a file reader compares it with each entry's
// seq, so a new caller has to do one or the other.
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
        // The comparison stops at JournalTextWidth, so a text that fills its whole field without a
        // terminating zero is still compared within bounds. Conditions that were not given pass.
        return (kinds.isEmpty() || kinds.contains(entry.kind))
               && (!byHost || std::strncmp(entry.hostname, host, JournalTextWidth) == 0)
               && (!byIp || std::strncmp(entry.ip, ip, JournalTextWidth) == 0);
    }

    // An entry read back from the journal file.
    bool matches(const QJsonObject &entry) const
    {
        // Compares UTF-8 bytes, as the live variant does. A key the object lacks reads as an empty
        // text, and so equals only an empty filter text.
        const auto same = [](const QJsonValue &value, const char *field) {
            return value.toString().toUtf8() == QByteArray(field);
        };
        return (kinds.isEmpty()
                || kinds.contains(journalKindFromName(entry[QStringLiteral("kind")].toString())))
               && (!byHost || same(entry[QStringLiteral("hostname")], host))
               && (!byIp || same(entry[QStringLiteral("ip")], ip));
    }
};

// Reads the filter options. Texts are cut as the library cuts what it
// journals, so a long host name still finds its entries.
int parseFilter(Invocation &in, Filter *filter, bool requestsOnly)
{
    // wait registers its own option called "kind"; the lookup goes by name, so kindOption finds
    // that one as well. With requestsOnly only the two short names are accepted, and each stands
    // for the request, not the answer.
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
        } else if (const JournalKind named = journalKindFromName(kind)) {
            filter->kinds = { std::uint8_t(named) };
        }
        // An empty list means every kind to matches(), so an unknown name has to be refused here;
        // let through, it would widen the filter to the whole journal.
        if (filter->kinds.isEmpty())
            return fail(ExitUsage, QStringLiteral("unknown kind \"%1\"; see \"fauxprint-ctl %2 "
                                                  "--help\"")
                                       .arg(kind, requestsOnly ? "wait" : "journal"));
    } else if (requestsOnly) {
        // Without --kind, wait must still be kept to requests, or any announcement or answer would
        // end it.
        filter->kinds = { KindInformationRequest, KindLogFileRequest };
    }
    // The assignment inside the condition is intended: byHost records that the option was given,
    // whatever its text, so an empty --host selects entries with an empty hostname and does not
    // switch the test off.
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

QString entryLine(const JournalEntry &entry)
{
    // Goes through the JSON form so that an entry from the shared block and one from the journal
    // file are printed by the same journalTextLine.
    return journalTextLine(journalEntryJson(entry));
}

QString jsonLine(const JournalEntry &entry)
{
    return QString::fromUtf8(journalJsonLine(entry));
}

// The first sequence number still in the journal after `since`.
std::uint64_t firstKept(ControlBlock &block, std::uint64_t since)
{
    // Entries are numbered from 1, and head is the newest number. The block keeps the last
    // JournalEntries of them: with head at JournalEntries + 5 the numbers up to 5 are overwritten,
    // so the result is 6, or 9 if the journal was cleared through 8.
    const std::uint64_t head = block.head.load(std::memory_order_acquire);
    const std::uint64_t oldest = head > std::uint64_t(JournalEntries) ? head - JournalEntries : 0;
    return std::max({ since, block.cleared.load(std::memory_order_acquire), oldest }) + 1;
}

// Hands every complete entry from *next up to the head to take, and moves
// *next past them. An entry overwritten meanwhile is skipped.
template <typename Take>
void scan(ControlBlock &block, std::uint64_t *next, Take take)
{
    // The head is read once, so a scan ends even while entries keep arriving; later ones are left
    // for the next call. When take returns false, *next stays on the entry it was given.
    const std::uint64_t head = block.head.load(std::memory_order_acquire);
    // A caller that is up to date has *next at head + 1, so only a smaller head shows that
    // numbering restarted. With *next at 41, a head of 40 means nothing new, while a head of 3
    // means a new run, read from 1.
    if (head + 1 < *next)   // the library started afresh
        *next = 1;
    *next = std::max(*next, firstKept(block, 0));
    // *next was just raised past everything cleared or overwritten, so a reader that fell far
    // behind jumps to the oldest entry still kept instead of trying each lost number.
    for (; *next <= head; ++*next) {
        JournalEntry entry{};
        if (readJournalEntry(block, *next, entry) && !take(entry))
            return;
    }
}

// The type a signal handler may portably write; volatile makes the loop in follow read it afresh
// each time.
volatile std::sig_atomic_t interrupted = 0;

// Does nothing but set the flag, since little else is allowed in a handler. The loop and the wait
// condition in follow both test it.
void stopFollowing(int)
{
    interrupted = 1;
}

// Alternates between scan, which prints what is there and advances next, and a wait for the head
// to reach next. It ends on a signal, on a failed write, or when the wait reports anything but
// Done.
int follow(ControlBlock &block, const Filter &filter, bool json, std::uint64_t next)
{
    // Interrupted, the wait returns (no SA_RESTART) and the count of
    // sleepers is put right before the program ends.
    struct sigaction action {};
    action.sa_handler = stopFollowing;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE caught, writing to a closed pipe fails with an error instead of killing the
    // process, so printOut can report it and the loop can end in order.
    sigaction(SIGPIPE, &action, nullptr);
    // In milliseconds, like the timeouts elsewhere here, 2^40 is nearly 35 years: a deadline that
    // is not reached in practice.
    const Deadline never(std::int64_t(1) << 40);
    int written = ExitOk;
    while (!interrupted && written == ExitOk) {
        scan(block, &next, [&](const JournalEntry &entry) {
            // A reader that went away ends the follow.
            if (filter.matches(entry))
                written = printOut(json ? jsonLine(entry) : entryLine(entry));
            // A failed write stops the scan at once, so no further entry is tried on an output
            // that is gone.
            return written == ExitOk;
        });
        if (written != ExitOk)
            break;
        // next is the first number not yet handed out, so a head that has reached it means there
        // is something to print. The flag belongs in the condition too: a signal then counts as
        // Done, and the while condition ends the loop.
        const WaitResult result = waitUntil(
            block, block.journalTick, never,
            [&] { return interrupted || block.head.load() >= next; }, &block.journalWaiters);
        if (result == WaitResult::Done)
            continue;
        // What came before the end is printed first.
        scan(block, &next, [&](const JournalEntry &entry) {
            if (filter.matches(entry))
                written = printOut(json ? jsonLine(entry) : entryLine(entry));
            return written == ExitOk;
        });
        // A failed write takes precedence over the reason the wait ended.
        return written != ExitOk ? written : waitFailed(result, QString());
    }
    // Reached after an interruption or a failed write; an interruption alone gives ExitOk, being
    // the normal way to end a follow.
    return written;
}

// The entries of a journal file's last run, with the clears marked in it
// applied. A run starts where sequence numbers start again from 1.
int readJournalFile(const QString &path, QVector<QJsonObject> *entries)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(ExitFailed, QStringLiteral("cannot read the journal file %1: %2")
                                    .arg(path, file.errorString()));
    // The list is emptied first, so a caller gets this reading alone and not a mixture with an
    // earlier one.
    entries->clear();
    // Sequence numbers are kept as doubles because that is what a JSON number is read as; whole
    // numbers are exact up to 2^53.
    double last = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // The last line may be half written still.
        if (!line.endsWith('\n'))
            break;
        // A line that is not a JSON object gives an empty object here, whose seq reads as 0, and
        // is skipped below without ending the reading.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains(QStringLiteral("cleared"))) {
            // Removes what had been read up to the marked number: after entries 1 to 5, a mark of
            // 3 leaves 4 and 5. last is left alone, so entry 6 still counts as the same run.
            const double through = object[QStringLiteral("cleared")].toDouble();
            entries->erase(std::remove_if(entries->begin(), entries->end(),
                                          [&](const QJsonObject &entry) {
                                              return entry[QStringLiteral("seq")].toDouble()
                                                     <= through;
                                          }),
                           entries->end());
            continue;
        }
        const double seq = object[QStringLiteral("seq")].toDouble();
        if (seq <= 0)
            continue;
        // A number that does not rise starts a new run, and what was collected belongs to an older
        // one. For 1, 2, 3, 1, 2 the second 1 empties the list, and the last two entries remain.
        if (seq <= last)
            entries->clear();
        last = seq;
        entries->append(object);
    }
    return ExitOk;
}

// Marks a clear in the journal file, if the simulator writes one: entries
// up to through are gone for its readers too.
void markClear(const ControlBlock &block, std::uint64_t through)
{
    // The path comes from the shared block, read within the size of its field; an empty one means
    // there is no file to mark.
    const QString path = readText(block.journalFile, sizeof block.journalFile);
    if (path.isEmpty())
        return;
    QFile file(path);
    // The newline is part of the mark: readJournalFile stops at a line without one, and the
    // simulator's next entry would otherwise run into it.
    const QByteArray line = QJsonDocument(QJsonObject{ { QStringLiteral("cleared"),
                                                         double(through) } })
                                .toJson(QJsonDocument::Compact)
                            + '\n';
    // Append puts the mark behind everything already in the file, which is where it has to be to
    // apply to those entries. A failure is only a warning, because the journal in the shared block
    // has been cleared by then.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size())
        warn(QStringLiteral("cannot mark the clear in the journal file %1: %2")
                 .arg(path, file.errorString()));
}

// The common end of both sources. With --json the result is one document, an object for --count
// and otherwise an array, which is [] when nothing matched; as text, no match prints no lines.
int printEntries(Invocation &in, const QVector<QJsonObject> &entries, bool count)
{
    const bool json = in.parser.isSet(jsonOption);
    if (count && json)
        return printJson(
            QJsonDocument(QJsonObject{ { QStringLiteral("count"), double(entries.size()) } }));
    if (count)
        return printOut(QStringLiteral("%1\n").arg(entries.size()));
    if (json) {
        QJsonArray array;
        for (const QJsonObject &entry : entries)
            array.append(entry);
        return printJson(QJsonDocument(array));
    }
    QString lines;
    for (const QJsonObject &entry : entries)
        lines += journalTextLine(entry);
    return printOut(lines);
}

int journalFromFile(Invocation &in, const Filter &filter, bool count)
{
    QVector<QJsonObject> entries;
    if (const int status = readJournalFile(in.parser.value(fileOption), &entries))
        return status;
    QVector<QJsonObject> matching;
    for (const QJsonObject &entry : entries) {
        // The file counterpart of firstKept: --since 5 keeps 6 and later.
        if (entry[QStringLiteral("seq")].toDouble() > double(filter.since) && filter.matches(entry))
            matching.append(entry);
    }
    return printEntries(in, matching, count);
}

} // namespace

void journalOptions(QCommandLineParser &parser)
{
    parser.addOptions({ jsonOption, sinceOption, kindOption, hostOption, ipOption, followOption,
                        countOption, clearOption, fileOption });
}

// Contradictory options are refused before anything is attached or cleared. The options then lead
// one of four ways: the journal file, a clear, a follow, or a single listing.
int runJournal(Invocation &in)
{
    const bool clear = in.parser.isSet(clearOption);
    const bool count = in.parser.isSet(countOption);
    const bool following = in.parser.isSet(followOption);
    // --json is allowed (and ignored): a session adds it to every command
    // that has it.
    if (clear && in.parser.optionNames().size() > (in.parser.isSet(jsonOption) ? 2 : 1))
        return fail(ExitUsage, QStringLiteral("--clear takes no other option"));
    if (count && following)
        return fail(ExitUsage, QStringLiteral("--count and --follow do not go together"));
    if (following && in.parser.isSet(fileOption))
        return fail(ExitUsage, QStringLiteral("--follow does not go with --file"));
    // In a session output is collected instead of written, and a follow returns only when it ends,
    // so its entries would pile up unseen while the session waits.
    if (following && inSession())
        return fail(ExitUsage, QStringLiteral("--follow runs as a process of its own, not in a "
                                              "session"));
    Filter filter;
    if (const int status = parseFilter(in, &filter, false))
        return status;
    if (in.parser.isSet(fileOption))
        return journalFromFile(in, filter, count);
    SharedControl control;
    // Clearing and following need a live simulator. A listing can also read what an ended one left
    // behind, and then says so in a warning.
    if (const int status = clear || following ? control.attachLive() : control.attach())
        return status;
    ControlBlock &block = control.block();
    if (!clear && !following && !hostAlive(block))
        warn(QStringLiteral("the simulator ended: this is the journal of its last run"));

    if (clear) {
        // Nothing is erased: cleared is raised to the head, and firstKept hides everything up to
        // it. An entry recorded after this load has a higher number and survives, and the file
        // gets the same number so that both agree.
        const std::uint64_t head = block.head.load(std::memory_order_acquire);
        block.cleared.store(head, std::memory_order_release);
        markClear(block, head);
        return ExitOk;
    }
    // This is where --since takes effect for the live journal, as Filter does not test it.
    std::uint64_t next = firstKept(block, filter.since);
    if (following)
        return follow(block, filter, in.parser.isSet(jsonOption), next);

    QVector<QJsonObject> entries;
    // Matching entries are turned into JSON objects so that printEntries can treat them like those
    // of a file. Returning true each time lets the scan run up to the head.
    scan(block, &next, [&](const JournalEntry &entry) {
        if (filter.matches(entry))
            entries.append(journalEntryJson(entry));
        return true;
    });
    return printEntries(in, entries, count);
}

void waitOptions(QCommandLineParser &parser)
{
    // wait brings its own "kind" because it accepts other values than journal; the name must stay
    // the same for parseFilter to find it.
    parser.addOptions({ jsonOption, sinceOption, hostOption, ipOption, timeoutOption,
                        waitCountOption, newOption, fileOption,
                        QCommandLineOption(QStringLiteral("kind"),
                                           QStringLiteral("request: information or logfile."),
                                           QStringLiteral("K")) });
}

namespace {

int waitIdle(Invocation &in, std::int64_t timeout)
{
    // --json is let through without effect because a session adds it to commands that know it. Any
    // other option belongs to wait request and would be silently ignored here.
    for (const QString &option : in.parser.optionNames()) {
        if (option != QLatin1String("timeout") && option != QLatin1String("json"))
            return fail(ExitUsage, QStringLiteral("wait idle takes only --timeout"));
    }
    SharedControl control;
    if (const int status = control.attachLive())
        return status;
    ControlBlock &block = control.block();
    // A cycle that starts after this point saw every edit and request made
    // before it.
    const std::uint64_t started = block.cycles.load(std::memory_order_acquire);
    // The comparison is strict because cycle number started may have begun before this call: with
    // cycles at 7, an idle cycle 7 does not count but an idle cycle 8 does.
    const WaitResult result = waitUntil(block, block.cyclesDone, Deadline(timeout),
                                        [&] { return block.lastIdleCycle.load() > started; });
    if (result == WaitResult::Done)
        return ExitOk;
    return waitFailed(result, QStringLiteral("no idle cycle within %1 s").arg(timeout / 1000.0));
}

// Polls the journal file: the simulator may have ended long ago, or may
// still be writing it.
int waitInFile(Invocation &in, const Filter &filter, int wanted, const Deadline &deadline,
               std::int64_t timeout)
{
    // Each round reads the file from the start and counts anew, since a clear or a new run written
    // meanwhile can take away entries that were counted before.
    for (;;) {
        QVector<QJsonObject> entries;
        if (const int status = readJournalFile(in.parser.value(fileOption), &entries))
            return status;
        int found = 0;
        for (const QJsonObject &entry : entries) {
            // The order matters: found is raised only for an entry that is late enough and
            // matches. With wanted at 2, the first match gives 1 and is passed over, the second
            // gives 2 and is printed.
            if (entry[QStringLiteral("seq")].toDouble() <= double(filter.since)
                || !filter.matches(entry) || ++found < wanted)
                continue;
            return printOut(in.parser.isSet(jsonOption)
                                ? QString::fromUtf8(QJsonDocument(entry).toJson(
                                      QJsonDocument::Compact)) + QLatin1Char('\n')
                                : journalTextLine(entry));
        }
        // Tested after the reading, so the file is looked at once even if the deadline has passed
        // already.
        if (deadline.passed())
            return fail(ExitFailed, QStringLiteral("no matching request within %1 s")
                                        .arg(timeout / 1000.0));
        if (waitsCancelled())
            return fail(ExitFailed, QStringLiteral("cancelled"));
        // Sleeps 50 ms at most, so a cancellation is noticed soon, and less when the deadline is
        // nearer.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::min<std::int64_t>(deadline.left(), 50000)));
    }
}

} // namespace

int runWait(Invocation &in)
{
    // value(0) gives an empty text when no argument follows, which then ends in the usage error
    // below instead of an access outside the list.
    const QString what = in.arguments.value(0);
    const bool request = what == QLatin1String("request");
    if (!request && what != QLatin1String("idle"))
        return fail(ExitUsage, QStringLiteral("wait for \"request\" or \"idle\", not \"%1\"")
                                   .arg(what));
    std::int64_t timeout = 0;
    if (const int status = parseTimeout(in, &timeout))
        return status;
    if (!request)
        return waitIdle(in, timeout);

    Filter filter;
    if (const int status = parseFilter(in, &filter, true))
        return status;
    int wanted = 1;
    if (in.parser.isSet(waitCountOption)) {
        bool ok = false;
        wanted = in.parser.value(waitCountOption).toInt(&ok);
        if (!ok || wanted < 1)
            return fail(ExitUsage, QStringLiteral("--count takes a whole number, 1 or more, not "
                                                  "\"%1\"").arg(in.parser.value(waitCountOption)));
    }
    // Both options set the point from which requests count, so only one can apply.
    if (in.parser.isSet(newOption) && in.parser.isSet(sinceOption))
        return fail(ExitUsage, QStringLiteral("--new and --since do not go together"));
    // The time starts here, before attaching, so the timeout covers that as well.
    const Deadline deadline(timeout);
    if (in.parser.isSet(fileOption)) {
        // --new is measured from the live head, which a file does not have.
        if (in.parser.isSet(newOption))
            return fail(ExitUsage, QStringLiteral("--new does not go with --file"));
        return waitInFile(in, filter, wanted, deadline, timeout);
    }

    SharedControl control;
    if (const int status = control.attachLive())
        return status;
    ControlBlock &block = control.block();
    // By default every request since the last clear counts, so that asking
    // after the client acted never misses a fast client.
    std::uint64_t next = in.parser.isSet(newOption) ? block.head.load() + 1
                                                    : firstKept(block, filter.since);
    // found, match and next live outside look because waitUntil may call it many times: each call
    // goes on where the last one stopped, and no request is counted twice.
    int found = 0;
    JournalEntry match{};
    const auto look = [&] {
        scan(block, &next, [&](const JournalEntry &entry) {
            if (!filter.matches(entry) || ++found < wanted)
                return true;
            // entry is a local of scan and is gone when it returns, so the Nth match is copied
            // out. Returning false ends the scan before a later match can replace it.
            std::memcpy(static_cast<void *>(&match), &entry, sizeof match);
            return false;
        });
        return found >= wanted;
    };
    // look is more than a test: as the wait's condition it also reads the journal, so requests
    // already there are found without a new one arriving.
    const WaitResult result =
        waitUntil(block, block.journalTick, deadline, look, &block.journalWaiters);
    if (result != WaitResult::Done)
        return waitFailed(result, QStringLiteral("no matching request within %1 s")
                                      .arg(timeout / 1000.0));
    return printOut(in.parser.isSet(jsonOption) ? jsonLine(match) : entryLine(match));
}
