#include "sharedcontrol.h"

#include "controlaccess.h"
#include "invocation.h"
#include "sharedsegment.h"
#include "sharedtable.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

SharedControl::SharedControl() : memory_(QString::fromLatin1(ControlMemoryKey)) {}

SharedControl::~SharedControl()
{
    if (memory_.isAttached())
        memory_.detach();
}

bool SharedControl::attached()
{
    if (!attachExisting(memory_))
        return false;
    if (std::size_t(memory_.size()) < sizeof(ControlBlock))
        return false;
    const ControlBlock &b = block();
    std::atomic_thread_fence(std::memory_order_acquire);
    return b.magic == ControlMagic && b.version == ControlVersion && b.size == sizeof(ControlBlock);
}

bool SharedControl::attachQuietly()
{
    return attached();
}

int SharedControl::attach()
{
    if (attached())
        return ExitOk;
    // Without a table segment there is no simulator at all.
    SharedTable table;
    if (const int status = attachTo(table))
        return status;
    return fail(ExitFailed,
                QStringLiteral("the simulator has no usable control segment \"%1\" (%2); "
                               "is its library as recent as this tool?")
                    .arg(QLatin1String(ControlMemoryKey),
                         memory_.isAttached() ? QStringLiteral("another layout")
                                              : memory_.errorString()));
}

bool parseSeconds(const QString &text, std::int64_t *millis)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,10})(?:\\.([0-9]{1,3}))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    const std::int64_t whole = match.captured(1).toLongLong();
    const QString fraction = match.captured(2).leftJustified(3, QLatin1Char('0'));
    if (whole > 2147483647)
        return false;
    *millis = whole * 1000 + fraction.toLongLong();
    return true;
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

bool waitUntil(std::atomic<std::uint32_t> &word, const Deadline &deadline,
               const std::function<bool()> &done, std::atomic<std::uint32_t> *waiters)
{
    for (;;) {
        if (waiters)
            waiters->fetch_add(1, std::memory_order_seq_cst);
        const std::uint32_t seen = word.load(std::memory_order_seq_cst);
        const bool finished = done();
        // A library that starts afresh zeroes the segment, waiters included:
        // never take the count below zero.
        if (!finished && !deadline.passed())
            // Bounded, so a wake-up lost to a restarting library costs a second.
            futexWait(word, seen, std::min<std::int64_t>(deadline.left(), 1000000));
        if (waiters) {
            std::uint32_t n = waiters->load(std::memory_order_relaxed);
            while (n > 0 && !waiters->compare_exchange_weak(n, n - 1)) {
            }
        }
        if (finished)
            return true;
        if (deadline.passed())
            return done();
    }
}
