// Time on demand: cycle, seed, and the control segment's side of delays and
// status.
#include "commands.h"

#include "controlaccess.h"
#include "sharedcontrol.h"
#include "sharedsegment.h"

#include <QtCore/QJsonObject>

#include <algorithm>
#include <climits>

const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                       QStringLiteral("Give up after S seconds (default 30)."),
                                       QStringLiteral("S"));

// The result is an exit status, zero for success, so callers can test it and return it as it is;
// the time goes out through millis.
int parseTimeout(Invocation &in, std::int64_t *millis)
{
    *millis = 30000;
    // parseSeconds() runs only when the option was given, so an absent option leaves the default
    // of 30000 in place.
    if (!in.parser.isSet(timeoutOption) || parseSeconds(in.parser.value(timeoutOption), millis))
        return ExitOk;
    return fail(ExitUsage, QStringLiteral("--timeout takes seconds, 0 or more, with at most "
                                          "three decimals, not \"%1\"")
                               .arg(in.parser.value(timeoutOption)));
}

namespace {

const QCommandLineOption waitOption(QStringLiteral("wait"),
                                    QStringLiteral("Return when the cycle's last callback has "
                                                   "returned."));

} // namespace

void cycleOptions(QCommandLineParser &parser)
{
    parser.addOptions({ waitOption, timeoutOption });
}

// Raises the segment's wake word, which ends the update thread's sleep, and with --wait blocks
// until a cycle that began after this request has ended. The timeout is parsed first, so a
// mistyped one is reported before a cycle is set off.
int runCycle(Invocation &in)
{
    std::int64_t timeout = 0;
    if (const int status = parseTimeout(in, &timeout))
        return status;
    SharedControl control;
    if (const int status = control.attach())
        return status;
    ControlBlock &block = control.block();
    // Every cycle stores the wake-up count it read at its start; one that
    // read this request's count or a later one started after it.
    const std::uint32_t request = block.wake.fetch_add(1, std::memory_order_acq_rel) + 1;
    // The increment stops a thread that is about to sleep, since it finds the word changed; this
    // call is for one that sleeps already.
    futexWakeAll(block.wake);
    // Without --wait, success means that the request was posted, not that a cycle has run.
    if (!in.parser.isSet(waitOption))
        return ExitOk;
    const auto done = [&] {
        // The signed difference keeps working when the 32-bit count wraps. For request 5, a
        // doneWake of 4 gives -1 and waits on, while 5 or 6 is done; for request 0 after a wrap,
        // 0xFFFFFFFF also gives -1.
        return std::int32_t(block.doneWake.load(std::memory_order_acquire) - request) >= 0;
    };
    // The wait is on cyclesDone but the test is on doneWake: endCycle() stores doneWake before it
    // raises cyclesDone, so a waiter that sees the new count also sees the matching value.
    if (waitUntil(block.cyclesDone, Deadline(timeout), done))
        return ExitOk;
    return fail(ExitFailed, QStringLiteral("no cycle ended within %1 s").arg(timeout / 1000.0));
}

int runSeed(Invocation &in)
{
    bool ok = false;
    const QString text = in.arguments.value(0);
    const qulonglong seed = text.toULongLong(&ok);
    // A leading plus is refused by a test of its own, whatever the conversion makes of it.
    if (!ok || text.startsWith(QLatin1Char('+')))
        return fail(ExitUsage, QStringLiteral("the seed is a whole number from 0 to %1, not \"%2\"")
                                   .arg(ULLONG_MAX).arg(text));
    SharedControl control;
    if (const int status = control.attach())
        return status;
    ControlBlock &block = control.block();
    // The value goes in before the count is raised with release order, and draw() reads them the
    // other way round, so a new count brings its seed with it. Sending the same seed again still
    // restarts the sequence, because the count changes.
    block.seedValue.store(seed, std::memory_order_relaxed);
    block.seedRequests.fetch_add(1, std::memory_order_release);
    return ExitOk;
}

// On false, *delays may be partly filled and must not be used.
bool parseDelays(const QString &minimum, const QString &maximum, Delays *delays)
{
    if (!parseSeconds(minimum, &delays->minMillis) || !parseSeconds(maximum, &delays->maxMillis))
        return false;
    // Half a second and more rounds up.
    const std::int64_t minSeconds = (delays->minMillis + 500) / 1000;
    // 1499 ms becomes 1 s and 1500 ms becomes 2 s.
    const std::int64_t maxSeconds = (delays->maxMillis + 500) / 1000;
    if (maxSeconds > INT_MAX)
        return false;
    delays->minSeconds = int(minSeconds);
    delays->maxSeconds = int(maxSeconds);
    return true;
}

// Stores the exact milliseconds together with the whole seconds they round to. delayMicros() uses
// the milliseconds only while those seconds equal the table header's, so a later change of the
// header alone overrides them.
bool storeDelays(const Delays &delays)
{
    SharedControl control;
    if (!control.attachQuietly())
        return false;
    SegmentLock hold(control.memory());
    if (!hold.isLocked())
        return false;
    ControlBlock &block = control.block();
    // Odd while writing: the update thread then takes the header's seconds.
    block.delaysVersion.fetch_add(1, std::memory_order_acq_rel);
    // Keeps the stores below from becoming visible ahead of the odd version.
    std::atomic_thread_fence(std::memory_order_release);
    block.minMillis.store(delays.minMillis, std::memory_order_relaxed);
    block.maxMillis.store(delays.maxMillis, std::memory_order_relaxed);
    block.minSecondsWritten.store(delays.minSeconds, std::memory_order_relaxed);
    block.maxSecondsWritten.store(delays.maxSeconds, std::memory_order_relaxed);
    block.delaysSet.store(1, std::memory_order_relaxed);
    // Makes the version even again, say 4, 5, then 6. A reader that saw 4 before its copy and
    // finds 5 or 6 after it drops the copy.
    block.delaysVersion.fetch_add(1, std::memory_order_release);
    return true;
}

// Adds nothing to status when the control segment cannot be attached.
void addControlStatus(QJsonObject &status, int minSeconds, int maxSeconds)
{
    SharedControl control;
    if (!control.attachQuietly())
        return;
    ControlBlock &b = control.block();
    double minimum = minSeconds;
    double maximum = maxSeconds;
    {
        // The lock keeps storeDelays() from changing the delays between these reads; the braces
        // release it before the counters are gathered.
        SegmentLock hold(control.memory());
        // With 1500 ms stored as 2 s, a header of 2 reports 1.5; a header since changed to 5
        // reports 5.
        if (hold.isLocked() && b.delaysSet.load() && b.minSecondsWritten.load() == minSeconds
            && b.maxSecondsWritten.load() == maxSeconds) {
            minimum = double(b.minMillis.load()) / 1000;
            maximum = double(b.maxMillis.load()) / 1000;
        }
    }
    const auto n = [](const std::atomic<std::uint64_t> &counter) { return double(counter.load()); };
    status.insert(QStringLiteral("delays"),
                  QJsonObject{ { QStringLiteral("min"), minimum },
                               { QStringLiteral("max"), maximum } });
    // The counters are read one after another without the lock, so they may belong to slightly
    // different moments. A negative number of waiting requests is shown as 0.
    status.insert(QStringLiteral("counters"), QJsonObject{
        { QStringLiteral("cycles"), n(b.cycles) },
        { QStringLiteral("announcements"), n(b.announcements) },
        { QStringLiteral("answers"), QJsonObject{
              { QStringLiteral("information"), QJsonObject{
                    { QStringLiteral("OK"), n(b.informationOk) },
                    { QStringLiteral("Unreachable"), n(b.informationUnreachable) },
                    { QStringLiteral("PRINTER_NOT_FOUND"), n(b.informationNotFound) } } },
              { QStringLiteral("logfile"), QJsonObject{
                    { QStringLiteral("OK"), n(b.logFileOk) },
                    { QStringLiteral("PRINTER_NOT_FOUND"), n(b.logFileNotFound) } } } } },
        { QStringLiteral("requestsWaiting"), double(std::max<std::int64_t>(
                                                 b.requestsWaiting.load(), 0)) },
        { QStringLiteral("journalOverflow"), n(b.overflow) },
    });
}
