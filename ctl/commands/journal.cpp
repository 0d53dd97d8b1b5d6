// The request journal: journal (list, count, follow, clear) and wait
// (request, idle).
#include "commands.h"

#include "controlaccess.h"
#include "follow.h"
#include "fieldtext.h"
#include "journalfilter.h"
#include "journalformat.h"
#include "ownfile.h"
#include "sharedcontrol.h"
#include "timeout.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QVector>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Lists, counts, follows or clears journal entries, and blocks until a matching request or an idle
// cycle turns up. Entries come either from the control block shared with the simulator, read
// forward from a sequence number, or from a journal file parsed line by line into JSON objects;
// one Filter type serves both. runJournal and runWait refuse conflicting options first, and then
// take the file path, which needs no simulator, or attach to the block. A clear reaches both
// sources: it stores a sequence number in the block and appends a marker line to the file, which
// readJournalFile applies on its next read.
const QCommandLineOption followOption(QStringLiteral("follow"),
                                      QStringLiteral("Go on printing entries as they arrive, "
                                                     "until interrupted or the simulator ends; "
                                                     "a new run is followed from entry 1, and "
                                                     "entries the ring overwrote are counted "
                                                     "on standard error."));
const QCommandLineOption restartsOption(
    QStringLiteral("restarts"),
    QStringLiteral("With --follow: when the simulator ends, wait for it to start again in this "
                   "TMPDIR and go on, instead of ending with it."));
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
// Has the same name as countOption but takes a value. The two can coexist because each is
// registered by a different command; QCommandLineParser refuses a second option of the same name.
const QCommandLineOption waitCountOption(
    QStringLiteral("count"),
    QStringLiteral("Wait until N matching requests are there (default 1); print the Nth."),
    QStringLiteral("N"));
const QCommandLineOption newOption(
    QStringLiteral("new"),
    QStringLiteral("Only requests recorded after this call (by default every request since "
                   "the journal was last cleared counts)."));

// Goes by way of the JSON object so that an entry from the ring reads the same as one from a file:
// both end in journalTextLine.
QString entryLine(const JournalEntry &entry)
{
    return journalTextLine(journalEntryJson(entry));
}

QString jsonLine(const JournalEntry &entry)
{
    return QString::fromUtf8(journalJsonLine(entry));
}


// The entries of a journal file's last run, with the clears marked in it
// applied. A run starts where sequence numbers start again from 1.
int readJournalFile(const QString &path, QVector<QJsonObject> *entries)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(ExitFailed, QStringLiteral("cannot read the journal file %1: %2")
                                    .arg(path, file.errorString()));
    entries->clear();
    // Highest number of the run being read; 0 means that none was seen, so the first valid entry
    // never looks like a restart.
    double last = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // The last line may be half written still.
        if (!line.endsWith('\n'))
            break;
        // A line that is no JSON object gives an empty object here. It has no "cleared" key and
        // its seq is 0, so it is skipped below instead of ending the read.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains(QStringLiteral("cleared"))) {
            // With entries 1 to 5 read, a marker of 3 leaves 4 and 5. The marker does not change
            // last, so an entry 6 after it still belongs to the same run.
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
        // For the numbers 1, 2, 3, 1, 2 the second 1 is not above 3, so the three entries before
        // it are dropped and the result is 1, 2. A repeated number counts as a restart too.
        if (seq <= last)
            entries->clear();
        last = seq;
        entries->append(object);
    }
    return ExitOk;
}

// Marks a clear in the journal file, if the simulator writes one: entries
// up to through are gone for its readers too. Opened as the library opens
// it (ownfile.h): never blocking, and a file made here is the user's alone.
void markClear(const ControlBlock &block, std::uint64_t through)
{
    const QString path = readText(block.journalFile, sizeof block.journalFile);
    if (path.isEmpty())
        return;
    QString why;
    const int fd = openOwnFile(QFile::encodeName(path), O_WRONLY | O_APPEND, 0600,
                               OwnFileTypes::RegularOrFifo, &why);
    const QByteArray line = "{\"cleared\":" + QByteArray::number(qulonglong(through)) + "}\n";
    if (fd >= 0 && !writeWholeLine(fd, line))
        why = QStringLiteral("it did not take the line whole");
    if (fd >= 0)
        ::close(fd);
    if (!why.isEmpty())
        warn(QStringLiteral("cannot mark the clear in the journal file %1: %2").arg(path, why));
}

int printEntries(Invocation &in, const QVector<QJsonObject> &entries, bool count)
{
    const bool json = in.parser.isSet(jsonOption);
    // Count and JSON together need a form of their own, {"count": N}, so this is tested before
    // either alone.
    if (count && json)
        return printJson(
            QJsonDocument(QJsonObject{ { QStringLiteral("count"), double(entries.size()) } }));
    if (count)
        return printOut(QStringLiteral("%1\n").arg(entries.size()));
    if (json) {
        // With no entries this stays an empty array, so JSON mode prints a value even when nothing
        // matched.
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
        // The since bound is exclusive: 5 lets entry 6 through, not 5. It is tested here because
        // there is no starting sequence number to carry it, as there is when reading the control
        // block.
        if (entry[QStringLiteral("seq")].toDouble() > double(filter.since) && filter.matches(entry))
            matching.append(entry);
    }
    return printEntries(in, matching, count);
}

} // namespace

void journalOptions(QCommandLineParser &parser)
{
    parser.addOptions({ jsonOption, sinceOption, kindOption, hostOption, ipOption, modelOption,
                        globOption, followOption, restartsOption, countOption, clearOption,
                        fileOption });
}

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
    if (in.parser.isSet(restartsOption) && !following)
        return fail(ExitUsage, QStringLiteral("--restarts goes with --follow only"));
    if (following && in.parser.isSet(fileOption))
        return fail(ExitUsage, QStringLiteral("--follow does not go with --file"));
    if (following && inSession())
        return fail(ExitUsage, QStringLiteral("--follow runs as a process of its own, not in a "
                                              "session"));
    Filter filter;
    if (const int status = parseFilter(in, &filter, false, "journal"))
        return status;
    if (in.parser.isSet(fileOption))
        return journalFromFile(in, filter, count);
    if (const int status = clear || following ? in.attach(NeedsLiveSimulator) : in.attach())
        return status;
    ControlBlock &block = in.control().block();
    if (!clear && !following && !hostAlive(block))
        warn(QStringLiteral("the simulator ended: this is the journal of its last run"));

    if (clear) {
        const std::uint64_t head = block.head.load(std::memory_order_acquire);
        block.cleared.store(head, std::memory_order_release);
        markClear(block, head);
        return ExitOk;
    }
    std::uint64_t next = firstKept(block, sinceAtMostHead(block, filter.since));
    if (following) {
        FollowOptions options;
        options.json = in.parser.isSet(jsonOption);
        options.restarts = in.parser.isSet(restartsOption);
        options.next = next;
        return followJournal(in.attachments.takeControl(),
                             [&filter](const JournalEntry &entry) { return filter.matches(entry); },
                             options);
    }

    QVector<QJsonObject> entries;
    scan(block, &next, [&](const JournalEntry &entry) {
        if (filter.matches(entry))
            entries.append(journalEntryJson(entry));
        return true;
    });
    return printEntries(in, entries, count);
}

void waitOptions(QCommandLineParser &parser)
{
    parser.addOptions({ jsonOption, sinceOption, hostOption, ipOption, modelOption, globOption,
                        timeoutOption, waitCountOption, newOption, fileOption,
                        requestKindFilterOption });
}

namespace {

int waitIdle(Invocation &in, std::int64_t timeout)
{
    for (const QString &option : in.parser.optionNames()) {
        if (option != QLatin1String("timeout") && option != QLatin1String("json"))
            return fail(ExitUsage, QStringLiteral("wait idle takes only --timeout"));
    }
    if (const int status = in.attach())
        return status;
    ControlBlock &block = in.control().block();
    // On the manual and virtual clocks only a command brings a cycle: a
    // wait alone would sit out its timeout.
    const std::uint32_t clock = block.clock.load(std::memory_order_acquire);
    if (clock == ClockManual)
        return fail(ExitUsage, QStringLiteral("wait idle on the manual clock would never end: no "
                                              "cycle comes by itself; run cycle --until-idle"));
    if (clock == ClockVirtual)
        return fail(ExitUsage, QStringLiteral("wait idle on the virtual clock would never end: "
                                              "time stands still; run cycle --until-idle or "
                                              "clock advance"));
    // A cycle that starts after this point saw every edit and request made
    // before it.
    const std::uint64_t started = block.cycles.load(std::memory_order_acquire);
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
    // Each pass reads the whole file again and counts from 0. Matches that a clear or a new run
    // removed between two passes therefore no longer count.
    for (;;) {
        QVector<QJsonObject> entries;
        // A file that cannot be opened ends the wait at once; it is not waited for.
        if (const int status = readJournalFile(in.parser.value(fileOption), &entries))
            return status;
        int found = 0;
        for (const QJsonObject &entry : entries) {
            // The order of the tests matters: found goes up only for an entry that passed the
            // first two. With wanted at 2, the first match makes it 1 and is skipped, and the
            // second makes it 2 and is printed.
            if (entry[QStringLiteral("seq")].toDouble() <= double(filter.since)
                || !filter.matches(entry) || ++found < wanted)
                continue;
            return printOut(in.parser.isSet(jsonOption)
                                ? QString::fromUtf8(QJsonDocument(entry).toJson(
                                      QJsonDocument::Compact)) + QLatin1Char('\n')
                                : journalTextLine(entry));
        }
        // Tested after the read, so even a timeout of 0 looks at the file once.
        if (deadline.passed())
            return fail(ExitFailed, QStringLiteral("no matching request within %1 s")
                                        .arg(timeout / 1000.0));
        // A session cancels its waits at the end of input and then joins their threads, so this
        // loop has to notice.
        if (waitsCancelled())
            return fail(ExitFailed, QStringLiteral("cancelled"));
        // Sleeps 50 ms, or less when less time is left: with 20 ms to go it sleeps 20 and then
        // takes a last look.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::min<std::int64_t>(deadline.left(), 50000)));
    }
}

} // namespace

int runWait(Invocation &in)
{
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
    if (const int status = parseFilter(in, &filter, true, "wait"))
        return status;
    int wanted = 1;
    if (const int status = parseCountOption(in, waitCountOption, 1, &wanted))
        return status;
    if (in.parser.isSet(newOption) && in.parser.isSet(sinceOption))
        return fail(ExitUsage, QStringLiteral("--new and --since do not go together"));
    const Deadline deadline(timeout);
    if (in.parser.isSet(fileOption)) {
        if (in.parser.isSet(newOption))
            return fail(ExitUsage, QStringLiteral("--new does not go with --file"));
        return waitInFile(in, filter, wanted, deadline, timeout);
    }

    if (const int status = in.attach())
        return status;
    ControlBlock &block = in.control().block();
    // By default every request since the last clear counts, so that asking
    // after the client acted never misses a fast client.
    std::uint64_t next = in.parser.isSet(newOption)
                             ? block.head.load() + 1
                             : firstKept(block, sinceAtMostHead(block, filter.since));
    int found = 0;
    JournalEntry match{};
    const auto look = [&] {
        scan(block, &next, [&](const JournalEntry &entry) {
            if (!filter.matches(entry) || ++found < wanted)
                return true;
            std::memcpy(static_cast<void *>(&match), &entry, sizeof match);
            return false;
        });
        return found >= wanted;
    };
    const WaitResult result =
        waitUntil(block, block.journalTick, deadline, look, &block.journalWaiters);
    if (result != WaitResult::Done)
        return waitFailed(result, QStringLiteral("no matching request within %1 s")
                                      .arg(timeout / 1000.0));
    return printOut(in.parser.isSet(jsonOption) ? jsonLine(match) : entryLine(match));
}
