#include "sharedcontrol.h"

#include "controlaccess.h"
#include "controlowner.h"
#include "attachments.h"
#include "output.h"
#include "sharedtable.h"

#include <algorithm>

SharedControl::SharedControl() = default;

// The client's attachment keeps what a simulator that ended left behind.
SharedControl::~SharedControl() = default;

bool SharedControl::attached()
{
    return client_.attachSegment() == ControlAttach::Attached;
}

bool SharedControl::attachQuietly()
{
    return attached();
}

int SharedControl::attachLive()
{
    if (const int status = attach())
        return status;
    if (!hostAlive(block()))
        return fail(ExitNoSimulator, QStringLiteral("the simulator ended"));
    return ExitOk;
}

int SharedControl::attach()
{
    if (attached())
        return ExitOk;
    if (client_.lastAttach() == ControlAttach::Refused)
        return fail(ExitFailed, client_.refusal());
    if (client_.lastAttach() == ControlAttach::OtherLayout)
        return fail(ExitFailed,
                    QStringLiteral("the simulator's control segment \"%1\" has another layout; "
                                   "are its library and this tool from the same release?")
                        .arg(QLatin1String(ControlMemoryKey)));
    // Without a table segment there is no simulator at all. Only looked
    // at: while this tool held it, every other would take the table for a
    // live simulator's.
    SharedTable table;
    if (const int status = lookAt(table))
        return status;
    // A host that is ending detaches from the control segment before the
    // table; one that could not create it said so on its console.
    return fail(ExitNoSimulator,
                QStringLiteral("no simulator found: no control segment \"%1\" beside the table "
                               "(the simulator is ending, or could not create it: see its "
                               "console)")
                    .arg(QLatin1String(ControlMemoryKey)));
}

Deadline::Deadline(std::int64_t millis)
    : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(millis))
{
}

std::int64_t Deadline::left() const
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? left.count() : 0;
}

namespace {

std::atomic<bool> cancelled(false);
std::atomic<std::uint32_t> cancelTick(0);

// The longest single sleep: how soon a killed host is noticed.
constexpr std::int64_t SliceMicros = 50000;

} // namespace

void cancelWaits()
{
    cancelled = true;
    cancelTick.fetch_add(1);
}

bool waitsCancelled()
{
    return cancelled;
}

WaitResult waitUntil(const ControlBlock &block, std::atomic<std::uint32_t> &word,
                     const Deadline &deadline, const std::function<bool()> &done,
                     std::atomic<std::uint32_t> *waiters)
{
    for (;;) {
        if (waiters)
            waiters->fetch_add(1, std::memory_order_seq_cst);
        const std::uint32_t seen = word.load(std::memory_order_seq_cst);
        const bool finished = done();
        const bool alive = finished || hostAlive(block);
        if (!finished && alive && !cancelled && !deadline.passed())
            futexWait(word, seen, std::min<std::int64_t>(deadline.left(), SliceMicros));
        // A library that starts afresh zeroes the segment, waiters included:
        // never take the count below zero.
        if (waiters) {
            std::uint32_t n = waiters->load(std::memory_order_relaxed);
            while (n > 0 && !waiters->compare_exchange_weak(n, n - 1)) {
            }
        }
        if (finished)
            return WaitResult::Done;
        if (!alive)
            return done() ? WaitResult::Done : WaitResult::Ended;
        if (cancelled)
            return WaitResult::Cancelled;
        if (deadline.passed())
            return done() ? WaitResult::Done : WaitResult::TimedOut;
    }
}

int waitFailed(WaitResult result, const QString &timedOut)
{
    switch (result) {
    case WaitResult::Ended:
        return fail(ExitNoSimulator, QStringLiteral("the simulator ended"));
    case WaitResult::Cancelled:
        return fail(ExitFailed, QStringLiteral("cancelled"));
    case WaitResult::TimedOut:
    case WaitResult::Done:
        break;
    }
    return fail(ExitFailed, timedOut);
}
