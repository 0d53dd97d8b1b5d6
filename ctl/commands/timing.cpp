// Time on demand: cycle, clock, reset and seed.
#include "commands.h"

#include "controlaccess.h"
#include "controlstatus.h"
#include "sharedcontrol.h"
#include "timeout.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <chrono>
#include <climits>

namespace {

const QCommandLineOption waitOption(QStringLiteral("wait"),
                                    QStringLiteral("Return when the cycle's last callback has "
                                                   "returned."));
const QCommandLineOption untilIdleOption(
    QStringLiteral("until-idle"),
    QStringLiteral("Run cycles back to back, each waited for, until one ends idle (nothing to "
                   "announce, no request left, no answer held); an answer held for a time is "
                   "waited for. Print how many ran. Exit status 1 when the maximum ran "
                   "without an idle one."));
const QCommandLineOption maxOption(QStringLiteral("max"),
                                   QStringLiteral("With --until-idle: at most N cycles "
                                                  "(default 100)."),
                                   QStringLiteral("N"));

// Asks for one cycle and returns the request's number: every cycle that
// took this number or a later one started after the request.
std::uint32_t requestCycle(ControlBlock &block)
{
    // fetch_add returns the count before this call, so with cycleRequests at 41 the caller's
    // number is 42. The count rises before the wake; otherwise the update thread could wake, see
    // nothing new and sleep again.
    const std::uint32_t request = block.cycleRequests.fetch_add(1, std::memory_order_acq_rel) + 1;
    wakeUpdater(block);
    return request;
}

// The signed difference keeps the comparison right when the counter wraps at 32 bits: with request
// 2 and doneRequests still 4294967295 it is -3 and the wait goes on, at 2 it is 0 and the wait
// ends. The two must stay less than 2^31 apart.
WaitResult waitForCycle(ControlBlock &block, std::uint32_t request, const Deadline &deadline)
{
    return waitUntil(block, block.cyclesDone, deadline, [&] {
        return std::int32_t(block.doneRequests.load(std::memory_order_acquire) - request) >= 0;
    });
}

int printCycles(Invocation &in, int cycles)
{
    if (in.parser.isSet(jsonOption))
        return printJson(QJsonDocument(QJsonObject{ { QStringLiteral("cycles"), cycles } }));
    return printOut(QStringLiteral("%1\n").arg(cycles));
}

std::int64_t wallMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An answer held for a time comes out in the first cycle at or after its
// due time; cycles before it would only use up the maximum. Waits for the
// earliest one, within the deadline.
WaitResult waitForHeldAnswer(ControlBlock &block, const Deadline &deadline)
{
    const std::int64_t due = block.heldDueMs.load(std::memory_order_acquire);
    // Dividing brings left() to the milliseconds Deadline takes, and the added 1 makes up for the
    // dropped rest: 2500 left gives 3, so this wait does not end before the outer deadline.
    const std::int64_t millis = std::min(due - wallMillis(), deadline.left() / 1000 + 1);
    // A due time of 0 or less means that no answer is held for a time; one already past needs no
    // wait.
    if (due <= 0 || millis <= 0)
        return WaitResult::Done;
    const WaitResult result = waitUntil(block, block.cyclesDone, Deadline(millis),
                                        [due] { return wallMillis() >= due; });
    // Running out of time is the expected end here, so it counts as done; untilIdle checks the
    // deadline itself.
    return result == WaitResult::TimedOut ? WaitResult::Done : result;
}

// Cycles until one that started after the call ends idle: it saw every
// edit and request made before it, and left nothing to do.
int untilIdle(Invocation &in, ControlBlock &block, std::int64_t timeout)
{
    int maximum = 100;
    if (const int status = parseCountOption(in, maxOption, 100, &maximum))
        return status;
    // One deadline covers the whole run, cycles and waits for held answers together.
    const Deadline deadline(timeout);
    for (int ran = 1; ran <= maximum; ++ran) {
        // Read before the request, so that an idle cycle from before cannot pass: with begun at 7,
        // a lastIdleCycle of 7 is refused and 8 accepted. Read after it, begun might already count
        // the requested cycle, and its idle end would be missed.
        const std::uint64_t begun = block.cycles.load(std::memory_order_acquire);
        const WaitResult result = waitForCycle(block, requestCycle(block), deadline);
        if (result != WaitResult::Done)
            return waitFailed(result, QStringLiteral("no cycle ended within %1 s")
                                          .arg(timeout / 1000.0));
        if (block.lastIdleCycle.load(std::memory_order_acquire) > begun)
            return printCycles(in, ran);
        const WaitResult held = waitForHeldAnswer(block, deadline);
        if (held != WaitResult::Done)
            return waitFailed(held, QString());
        // The deadline may have cut the held wait short. Stopping here gives the message that
        // names the held answer, where another round would report that no cycle ended.
        if (deadline.passed() && block.heldDueMs.load(std::memory_order_acquire) > 0)
            return waitFailed(WaitResult::TimedOut,
                              QStringLiteral("no idle cycle within %1 s: an answer is held "
                                             "for a time beyond it")
                                  .arg(timeout / 1000.0));
    }
    // The count is printed on failure too; a print error takes precedence over the failed status.
    if (const int status = printCycles(in, maximum))
        return status;
    return fail(ExitFailed, QStringLiteral("no idle cycle in %1 cycles").arg(maximum));
}

} // namespace

void cycleOptions(QCommandLineParser &parser)
{
    parser.addOptions({ waitOption, untilIdleOption, maxOption, timeoutOption, jsonOption });
}

int runCycle(Invocation &in)
{
    std::int64_t timeout = 0;
    if (const int status = parseTimeout(in, &timeout))
        return status;
    const bool idle = in.parser.isSet(untilIdleOption);
    if (in.parser.isSet(maxOption) && !idle)
        return fail(ExitUsage, QStringLiteral("--max goes with --until-idle"));
    if (idle && in.parser.isSet(waitOption))
        return fail(ExitUsage, QStringLiteral("--until-idle waits already; leave out --wait"));
    SharedControl control;
    if (const int status = control.attachLive())
        return status;
    ControlBlock &block = control.block();
    if (idle)
        return untilIdle(in, block, timeout);
    const std::uint32_t request = requestCycle(block);
    // Without --wait the command returns once the request is posted, so the 1 in the JSON counts a
    // cycle asked for, perhaps not yet run.
    if (!in.parser.isSet(waitOption))
        return in.parser.isSet(jsonOption) ? printCycles(in, 1) : int(ExitOk);
    const WaitResult result = waitForCycle(block, request, Deadline(timeout));
    if (result != WaitResult::Done)
        return waitFailed(result, QStringLiteral("no cycle ended within %1 s").arg(timeout / 1000.0));
    return in.parser.isSet(jsonOption) ? printCycles(in, 1) : int(ExitOk);
}

void resetOptions(QCommandLineParser &parser)
{
    parser.addOption(timeoutOption);
}

// reset: the simulator back to its start, done by its update thread between
// two cycles.
int runReset(Invocation &in)
{
    std::int64_t timeout = 0;
    if (const int status = parseTimeout(in, &timeout))
        return status;
    SharedControl control;
    if (const int status = control.attachLive())
        return status;
    ControlBlock &block = control.block();
    const std::uint32_t request = block.resetRequests.fetch_add(1, std::memory_order_acq_rel) + 1;
    wakeUpdater(block);
    // The wait is woken through cyclesDone but decided by resetsDone, so a cycle that ends before
    // the reset does not end it. The signed difference allows for wrapping as in waitForCycle.
    const WaitResult result = waitUntil(block, block.cyclesDone, Deadline(timeout), [&] {
        return std::int32_t(block.resetsDone.load(std::memory_order_acquire) - request) >= 0;
    });
    if (result != WaitResult::Done)
        return waitFailed(result, QStringLiteral("the simulator did not reset within %1 s (is "
                                                 "its update thread held in a callback?)")
                                      .arg(timeout / 1000.0));
    // Read after the wait, when this reset has been counted; sooner, the flag could still tell of
    // an earlier one.
    if (block.resetFailed.load(std::memory_order_acquire))
        return fail(ExitFailed, QStringLiteral("the simulator reset, but could not load its "
                                               "printer definition file again (see its console)"));
    return ExitOk;
}

void clockOptions(QCommandLineParser &parser)
{
    parser.addOption(jsonOption);
}

// clock [manual|auto]: sets the clock, or prints it.
int runClock(Invocation &in)
{
    const QString mode = in.arguments.value(0);
    if (!mode.isEmpty() && mode != QLatin1String("manual") && mode != QLatin1String("auto"))
        return fail(ExitUsage, QStringLiteral("the clock is \"manual\" or \"auto\", not \"%1\"")
                                   .arg(mode));
    SharedControl control;
    if (const int status = control.attachLive())
        return status;
    ControlBlock &block = control.block();
    if (!mode.isEmpty()) {
        block.clock.store(mode == QLatin1String("manual") ? ClockManual : ClockAuto,
                          std::memory_order_release);
        // Not a cycle request: the update thread only looks at the clock.
        wakeUpdater(block);
    }
    // Read back from the block, so setting and printing share one path; after setting, the name is
    // shown only with --json.
    const QString now = clockName(block.clock.load(std::memory_order_acquire));
    if (in.parser.isSet(jsonOption))
        return printJson(QJsonDocument(QJsonObject{ { QStringLiteral("clock"), now } }));
    return mode.isEmpty() ? printOut(now + QLatin1Char('\n')) : int(ExitOk);
}

int runSeed(Invocation &in)
{
    bool ok = false;
    const QString text = in.arguments.value(0);
    const qulonglong seed = text.toULongLong(&ok);
    // A missing argument, a negative number and one beyond 64 bits leave ok false. The conversion
    // accepts a leading plus, so that is refused separately.
    if (!ok || text.startsWith(QLatin1Char('+')))
        return fail(ExitUsage, QStringLiteral("the seed is a whole number from 0 to %1, not \"%2\"")
                                   .arg(ULLONG_MAX).arg(text));
    SharedControl control;
    if (const int status = control.attachLive())
        return status;
    ControlBlock &block = control.block();
    // The seed is stored before the counter rises with release order, so a thread that acquires
    // the new count also sees this seed; the other way round it could take the old one. The
    // command does not wait for that.
    block.seedValue.store(seed, std::memory_order_relaxed);
    block.seedRequests.fetch_add(1, std::memory_order_release);
    return ExitOk;
}
