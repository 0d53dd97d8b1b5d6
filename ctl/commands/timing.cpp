// Time on demand: cycle, clock (advancing the virtual one), reset and seed.
#include "commands.h"

#include "controlaccess.h"
#include "controlstatus.h"
#include "journalformat.h"
#include "sharedcontrol.h"
#include "timeout.h"
#include "virtualtime.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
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

// The request must be the number requestCycle returned for this block. The wait sleeps on
// cyclesDone, but what ends it is that this request is done, not that some cycle ended.
WaitResult waitForCycle(ControlBlock &block, std::uint32_t request, const Deadline &deadline)
{
    return waitUntil(block, block.cyclesDone, deadline,
                     [&] { return cycleDone(block, request); });
}

// The number alone on a line, or an object with "cycles" for --json. The status is that of the
// writing.
int printCycles(Invocation &in, int cycles)
{
    if (in.parser.isSet(jsonOption))
        return printJson(QJsonDocument(QJsonObject{ { QStringLiteral("cycles"), cycles } }));
    return printOut(QStringLiteral("%1\n").arg(cycles));
}

const QCommandLineOption atOption(
    QStringLiteral("at"),
    QStringLiteral("With \"virtual\": start the clock at TIME, an ISO 8601 time with its "
                   "offset from UTC (2026-01-01T00:00:00Z) or milliseconds since the epoch. "
                   "Default: FAUXPRINT_EPOCH, else the wall time; a clock that is virtual "
                   "already keeps its time."),
    QStringLiteral("TIME"));

// Moves the virtual clock to target: the update thread runs every cycle due
// up to it, each at its own instant, then sets the time there. *ran: the
// cycles that ran meanwhile. Returns an exit status, having said why when
// the time could not get there.
int advanceTo(ControlBlock &block, std::int64_t target, const Deadline &deadline,
              std::int64_t timeout, std::uint64_t *ran)
{
    // Read before the request is made, so that cycles the update thread starts at once are counted
    // too. Cycles that another process asks for in the meantime are included.
    const std::uint64_t before = block.cycles.load(std::memory_order_acquire);
    const std::uint32_t request = requestAdvance(block, target);
    const WaitResult result = waitUntil(block, block.cyclesDone, deadline,
                                        [&] { return advanceDone(block, request); });
    if (result == WaitResult::TimedOut) {
        // The thread stops where it stands: no time left for the rest.
        block.virtualTargetMs.store(0, std::memory_order_release);
        // Follows the store, so that the thread finds the target already withdrawn when it wakes.
        wakeUpdater(block);
    }
    *ran += block.cycles.load(std::memory_order_acquire) - before;
    // By now *ran has been raised, on failure as well. It is added to, not set, because untilIdle
    // sums the cycles of several advances in one variable.
    if (result != WaitResult::Done)
        return waitFailed(result, QStringLiteral("the clock did not reach %1 within %2 s; it "
                                                 "stands at %3 (is the update thread held in "
                                                 "a callback?)")
                                      .arg(instantText(target)).arg(timeout / 1000.0)
                                      .arg(instantText(block.virtualMs.load())));
    // The wait can end as done without the time having arrived: with both delays 0 the next cycle
    // is always due at the same instant, so the thread gives up and sets this flag instead.
    if (block.advanceFailed.load(std::memory_order_acquire))
        return fail(ExitFailed, QStringLiteral("the delays are 0 and 0: every cycle falls due "
                                               "at once and virtual time cannot pass; set "
                                               "longer delays first"));
    return ExitOk;
}

// An answer held for a time comes out in the first cycle at or after its
// due time; cycles before it would only use up the maximum. Waits for the
// earliest one, within the deadline; on the virtual clock, advances the
// clock to it instead (*ran: the cycles due meanwhile).
int waitForHeldAnswer(ControlBlock &block, const Deadline &deadline, std::int64_t timeout,
                      std::uint64_t *ran)
{
    // A value of 0 or less means that no answer is held. Otherwise it is an instant on whichever
    // clock is in use, which is why the two clocks part ways below.
    const std::int64_t due = block.heldDueMs.load(std::memory_order_acquire);
    // On the virtual clock sleeping would achieve nothing, as its time moves only when advanced.
    // An answer whose time has come already needs no advance: the next cycle delivers it.
    if (due > 0 && block.clock.load(std::memory_order_acquire) == ClockVirtual)
        return due > block.virtualMs.load(std::memory_order_acquire)
                   ? advanceTo(block, due, deadline, timeout, ran) : int(ExitOk);
    // The shorter of the time until the answer is due and the time left before the deadline. The
    // division drops a remainder and the 1 makes up for it: 2500 left gives 3, so the wait does
    // not stop just short of the deadline.
    const std::int64_t millis = std::min(due - wallMillis(), deadline.left() / 1000 + 1);
    if (due <= 0 || millis <= 0)
        return ExitOk;
    // The condition is the wall time, so a cycle that happens to end in between does not cut the
    // wait short.
    const WaitResult result = waitUntil(block, block.cyclesDone, Deadline(millis),
                                        [due] { return wallMillis() >= due; });
    // Running out of time is the normal end here, since the wait was given just the time needed.
    // It may also mean that the overall deadline came first; untilIdle tells the two apart
    // afterwards.
    return result == WaitResult::TimedOut || result == WaitResult::Done
               ? int(ExitOk) : waitFailed(result, QString());
}

// Cycles until one that started after the call ends idle: it saw every
// edit and request made before it, and left nothing to do.
int untilIdle(Invocation &in, ControlBlock &block, std::int64_t timeout)
{
    int maximum = 100;
    if (const int status = parseCountOption(in, maxOption, 100, &maximum))
        return status;
    // One deadline covers the whole command, cycles and waits for held answers together. It does
    // not start anew with each cycle.
    const Deadline deadline(timeout);
    // Cycles run by advances of the virtual clock.
    std::uint64_t advanced = 0;
    for (int ran = 1; ran <= maximum; ++ran) {
        // Taken before the request, to tell a cycle that was already under way from one that
        // started later. With 41 cycles begun, cycle 41 ending idle is not enough, as it may have
        // missed the latest edits; 42 is.
        const std::uint64_t begun = block.cycles.load(std::memory_order_acquire);
        const WaitResult result = waitForCycle(block, requestCycle(block), deadline);
        if (result != WaitResult::Done)
            return waitFailed(result, QStringLiteral("no cycle ended within %1 s")
                                          .arg(timeout / 1000.0));
        // Two counts make up the total: cycles requested by this loop and cycles that ran because
        // the virtual clock was advanced. An idle end in the third round after advances that ran 2
        // cycles prints 5.
        if (block.lastIdleCycle.load(std::memory_order_acquire) > begun)
            return printCycles(in, ran + int(advanced));
        // Without this wait the loop would spend its maximum on cycles that find the answer still
        // held.
        if (const int status = waitForHeldAnswer(block, deadline, timeout, &advanced))
            return status;
        // waitForHeldAnswer also returns ExitOk when the deadline cut it short. Caught here, the
        // message can name the held answer; the next round would only report that no cycle ended.
        if (deadline.passed() && block.heldDueMs.load(std::memory_order_acquire) > 0)
            return waitFailed(WaitResult::TimedOut,
                              QStringLiteral("no idle cycle within %1 s: an answer is held "
                                             "for a time beyond it")
                                  .arg(timeout / 1000.0));
    }
    // The count is printed before the failure is reported, so the caller learns how many cycles
    // ran. It can be above the maximum, which limits only the cycles this loop requests.
    if (const int status = printCycles(in, maximum + int(advanced)))
        return status;
    return fail(ExitFailed, QStringLiteral("no idle cycle in %1 cycles").arg(maximum));
}

} // namespace

void cycleOptions(QCommandLineParser &parser)
{
    parser.addOptions({ waitOption, untilIdleOption, maxOption, timeoutOption, jsonOption });
}

// Works in three ways: request a cycle and return, request one and wait for its end, or repeat
// until a cycle ends idle. Options that contradict each other are refused before attaching, so a
// usage error shows even without a simulator.
int runCycle(Invocation &in)
{
    std::int64_t timeout = 0;
    // Read in all three ways, so a malformed timeout is refused even where nothing will be waited
    // for.
    if (const int status = parseTimeout(in, &timeout))
        return status;
    const bool idle = in.parser.isSet(untilIdleOption);
    if (in.parser.isSet(maxOption) && !idle)
        return fail(ExitUsage, QStringLiteral("--max goes with --until-idle"));
    if (idle && in.parser.isSet(waitOption))
        return fail(ExitUsage, QStringLiteral("--until-idle waits already; leave out --wait"));
    if (const int status = in.attach())
        return status;
    ControlBlock &block = in.control().block();
    if (idle)
        return untilIdle(in, block, timeout);
    const std::uint32_t request = requestCycle(block);
    // Without --wait the 1 stands for the cycle asked for, which may not have started yet.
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
    if (const int status = in.attach())
        return status;
    ControlBlock &block = in.control().block();
    // fetch_add returns the count before the addition, so adding 1 gives this request's own
    // number. Two resets sent at the same time get different numbers, and each waits for its own.
    const std::uint32_t request = block.resetRequests.fetch_add(1, std::memory_order_acq_rel) + 1;
    wakeUpdater(block);
    const WaitResult result = waitUntil(block, block.cyclesDone, Deadline(timeout), [&] {
        // The signed difference keeps working when the 32-bit counters wrap. For request 5, a
        // count of 4 gives -1 and the wait goes on, while 5 or 7 end it; for request 4294967295, a
        // count that has wrapped to 0 gives 1 and ends it as well.
        return std::int32_t(block.resetsDone.load(std::memory_order_acquire) - request) >= 0;
    });
    if (result != WaitResult::Done)
        return waitFailed(result, QStringLiteral("the simulator did not reset within %1 s (is "
                                                 "its update thread held in a callback?)")
                                      .arg(timeout / 1000.0));
    // Looked at only after the wait has succeeded, as the flag tells how the finished reset went.
    // The reset itself has taken place even when this fails.
    if (block.resetFailed.load(std::memory_order_acquire))
        return fail(ExitFailed, QStringLiteral("the simulator reset, but could not load its "
                                               "printer definition file again (see its console)"));
    return ExitOk;
}

void clockOptions(QCommandLineParser &parser)
{
    parser.addOptions({ atOption, timeoutOption, jsonOption });
}

namespace {

// clock virtual [--at TIME]: the clock turns virtual, at TIME when given.
int chooseVirtual(Invocation &in, ControlBlock &block)
{
    // The start time is settled and checked in full before the block is touched, so a bad time
    // leaves the clock as it was.
    std::int64_t start = 0;
    const bool given = in.parser.isSet(atOption);
    if (given && !parseInstant(in.parser.value(atOption), &start))
        return fail(ExitUsage, QStringLiteral("--at takes an ISO 8601 time with its offset from "
                                              "UTC or milliseconds since the epoch, not \"%1\"")
                                   .arg(in.parser.value(atOption)));
    bool unreadable = false;
    // The environment is consulted only without --at, so an unreadable FAUXPRINT_EPOCH does not
    // stand in the way of an explicit time.
    if (!given)
        start = virtualStart(&unreadable);
    if (unreadable)
        return fail(ExitUsage, QStringLiteral("FAUXPRINT_EPOCH is \"%1\", not an ISO 8601 time "
                                              "with its offset from UTC or milliseconds since "
                                              "the epoch")
                                   .arg(qEnvironmentVariable("FAUXPRINT_EPOCH")));
    // "clock virtual" on a clock that is virtual already changes neither its time nor the count of
    // starts, so repeating it does no harm. With --at the time is set anew, and it may go
    // backwards.
    if (given || block.clock.load(std::memory_order_acquire) != ClockVirtual) {
        // The time first, so that no stamp of the new clock takes the old.
        block.virtualMs.store(start, std::memory_order_release);
        // Raised after the time is stored: whoever sees the new count with an acquiring load also
        // sees the time that belongs to it.
        block.virtualStarts.fetch_add(1, std::memory_order_acq_rel);
    }
    // Stored last, so that the change to virtual publishes the start time along with it.
    block.clock.store(ClockVirtual, std::memory_order_release);
    wakeUpdater(block);
    return ExitOk;
}

int printClock(Invocation &in, ControlBlock &block)
{
    // Loaded once and used for both the name and the choice below, so a change by another process
    // cannot pair one clock's name with another's times.
    const std::uint32_t clock = block.clock.load(std::memory_order_acquire);
    QJsonObject object{ { QStringLiteral("clock"), clockName(clock) } };
    QString text = clockName(clock);
    if (clock == ClockVirtual) {
        const QString time = instantText(block.virtualMs.load(std::memory_order_acquire));
        object.insert(QStringLiteral("time"), time);
        // The instant the next cycle is due appears only in the JSON form; the text form stops at
        // the current time.
        object.insert(QStringLiteral("next"),
                      instantText(block.virtualDueMs.load(std::memory_order_acquire)));
        text += QLatin1Char(' ') + time;
    }
    if (in.parser.isSet(jsonOption))
        return printJson(QJsonDocument(object));
    return printOut(text + QLatin1Char('\n'));
}

// clock advance SPAN: every cycle due within the span, in order, then the
// time at its end.
int advance(Invocation &in, ControlBlock &block, std::int64_t span, std::int64_t timeout)
{
    const std::uint32_t clock = block.clock.load(std::memory_order_acquire);
    // Refused here because on the other clocks the update thread does not go by virtualMs, and the
    // target computed from it would mean nothing.
    if (clock != ClockVirtual)
        return fail(ExitFailed, QStringLiteral("the clock is %1, not virtual; \"clock virtual\" "
                                               "makes it so")
                                    .arg(clockName(clock)));
    std::uint64_t ran = 0;
    // The request carries an absolute instant, not a span: a clock at 1000 ms advanced by 2s gets
    // the target 3000.
    const std::int64_t target = block.virtualMs.load(std::memory_order_acquire) + span;
    if (const int status = advanceTo(block, target, Deadline(timeout), timeout, &ran))
        return status;
    // Read again after the advance, so the output shows where the clock stands now rather than
    // where it was sent.
    const QString time = instantText(block.virtualMs.load(std::memory_order_acquire));
    // The 64-bit count goes into the JSON as a double, which is exact up to 2^53.
    if (in.parser.isSet(jsonOption))
        return printJson(QJsonDocument(QJsonObject{
            { QStringLiteral("cycles"), double(ran) },
            { QStringLiteral("time"), time },
            { QStringLiteral("next"),
              instantText(block.virtualDueMs.load(std::memory_order_acquire)) } }));
    return printOut(QStringLiteral("%1 %2, time %3\n")
                        .arg(ran)
                        .arg(ran == 1 ? QStringLiteral("cycle") : QStringLiteral("cycles"))
                        .arg(time));
}

} // namespace

// clock [manual|auto|virtual|advance SPAN]: sets or moves the clock, or
// prints it.
int runClock(Invocation &in)
{
    // An empty mode means that the clock is only printed. The arguments are checked completely
    // before attaching, so a mistake in them is reported first and changes nothing.
    const QString mode = in.arguments.value(0);
    const bool moving = mode == QLatin1String("advance");
    if (!mode.isEmpty() && mode != QLatin1String("manual") && mode != QLatin1String("auto")
        && mode != QLatin1String("virtual") && !moving)
        return fail(ExitUsage, QStringLiteral("the clock is \"manual\", \"auto\" or "
                                              "\"virtual\", or moves with \"advance\", not "
                                              "\"%1\"")
                                   .arg(mode));
    std::int64_t span = 0;
    if (moving && !parseSpan(in.arguments.value(1), &span))
        return fail(ExitUsage, QStringLiteral("advance takes a time such as 300ms, 2s, 1.5s, 1m "
                                              "or 1h, not \"%1\"")
                                   .arg(in.arguments.value(1)));
    if (!moving && in.arguments.size() > 1)
        return fail(ExitUsage, QStringLiteral("only advance takes a time; see \"fauxprint-ctl "
                                              "clock --help\""));
    if (in.parser.isSet(atOption) && mode != QLatin1String("virtual"))
        return fail(ExitUsage, QStringLiteral("--at goes with \"clock virtual\""));
    std::int64_t timeout = 0;
    if (const int status = parseTimeout(in, &timeout))
        return status;
    if (const int status = in.attach())
        return status;
    ControlBlock &block = in.control().block();
    // advance prints its own result, with the number of cycles, and so returns before the printing
    // at the end.
    if (moving)
        return advance(in, block, span, timeout);
    if (mode == QLatin1String("virtual")) {
        if (const int status = chooseVirtual(in, block))
            return status;
    } else if (!mode.isEmpty()) {
        // Only the choice of clock changes. The virtual time stays in the block, but a later
        // "clock virtual" starts from a fresh time, since the clock is then no longer virtual.
        block.clock.store(mode == QLatin1String("manual") ? ClockManual : ClockAuto,
                          std::memory_order_release);
        // Not a cycle request: the update thread only looks at the clock.
        wakeUpdater(block);
    }
    // Changing the clock is silent in the text form; with --json the new state is printed as if it
    // had been asked for.
    if (mode.isEmpty() || in.parser.isSet(jsonOption))
        return printClock(in, block);
    return ExitOk;
}

int runSeed(Invocation &in)
{
    bool ok = false;
    const QString text = in.arguments.value(0);
    const qulonglong seed = text.toULongLong(&ok);
    // The flag is needed because 0 is a valid seed and also what a failed conversion returns. Qt
    // accepts a leading plus sign, so that is turned away separately; a minus sign, an empty text
    // or a number too large already fails the conversion.
    if (!ok || text.startsWith(QLatin1Char('+')))
        return fail(ExitUsage, QStringLiteral("the seed is a whole number from 0 to %1, not \"%2\"")
                                   .arg(ULLONG_MAX).arg(text));
    if (const int status = in.attach())
        return status;
    ControlBlock &block = in.control().block();
    // The seed is stored first and the count raised after it with release order, so a thread that
    // sees the new count with an acquiring load also sees this seed. Swapping the two could pair a
    // new request with the old seed. The count also makes the same seed given twice two separate
    // requests.
    block.seedValue.store(seed, std::memory_order_relaxed);
    block.seedRequests.fetch_add(1, std::memory_order_release);
    return ExitOk;
}
