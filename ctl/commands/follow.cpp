#include "follow.h"

#include "controlaccess.h"
#include "invocation.h"
#include "journalformat.h"
#include "sharedcontrol.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

volatile std::sig_atomic_t interrupted = 0;

void stopFollowing(int)
{
    interrupted = 1;
}

class Follower
{
public:
    Follower(std::unique_ptr<SharedControl> control,
             const std::function<bool(const JournalEntry &)> &matches, const FollowOptions &options)
        : control_(std::move(control)), matches_(matches), options_(options),
          next_(options.next), run_(block().run.load(std::memory_order_acquire)), lost_(0)
    {
    }

    int follow();

private:
    ControlBlock &block() { return control_->block(); }
    // Whether the simulator started its journal again since the last look:
    // another run, or a head below what was printed. A segment being set up
    // (its run still 0 after one was seen) is looked at again later.
    bool startedAgain();
    // Takes a new run: from its first entry still there.
    void followNewRun();
    // Prints what is there up to the head; ExitOk, or the error of a reader
    // that went away.
    int scan();
    int sayLost();
    int notice(const QString &text, const QJsonObject &object);
    // Until a simulator runs again in this TMPDIR; false when interrupted.
    bool waitForHost();

    std::unique_ptr<SharedControl> control_;
    std::function<bool(const JournalEntry &)> matches_;
    FollowOptions options_;
    std::uint64_t next_;
    std::uint64_t run_;
    std::uint64_t lost_;
};

bool Follower::startedAgain()
{
    ControlBlock &b = block();
    if (b.magic != ControlMagic)
        return false;
    const std::uint64_t run = b.run.load(std::memory_order_acquire);
    const std::uint64_t head = b.head.load(std::memory_order_acquire);
    if (run == 0 && run_ != 0)
        return false;
    return run != run_ || head + 1 < next_;
}

void Follower::followNewRun()
{
    run_ = block().run.load(std::memory_order_acquire);
    next_ = 1;
    lost_ = 0;
}

int Follower::notice(const QString &text, const QJsonObject &object)
{
    if (options_.json)
        return printOut(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))
                        + QLatin1Char('\n'));
    std::fprintf(stderr, "fauxprint-ctl: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
    return ExitOk;
}

int Follower::sayLost()
{
    if (lost_ == 0)
        return ExitOk;
    const std::uint64_t lost = lost_;
    lost_ = 0;
    return notice(QStringLiteral("%1 entries lost: the ring overwrote them").arg(lost),
                  QJsonObject{ { QStringLiteral("lost"), double(lost) } });
}

int Follower::scan()
{
    ControlBlock &b = block();
    if (startedAgain()) {
        followNewRun();
        const std::uint64_t from = std::max(b.cleared.load(std::memory_order_acquire) + 1,
                                            std::uint64_t(1));
        if (const int status = notice(
                QStringLiteral("the simulator started again: following its new run from entry %1")
                    .arg(from),
                QJsonObject{ { QStringLiteral("restarted"), double(from) } }))
            return status;
    }
    const std::uint64_t head = b.head.load(std::memory_order_acquire);
    const std::uint64_t oldest =
        head > std::uint64_t(JournalEntries) ? head - JournalEntries + 1 : 1;
    // Entries cleared are gone on purpose; entries overwritten are lost.
    next_ = std::max(next_, b.cleared.load(std::memory_order_acquire) + 1);
    if (next_ < oldest) {
        lost_ += oldest - next_;
        next_ = oldest;
    }
    for (; next_ <= head; ++next_) {
        JournalEntry entry{};
        if (!readJournalEntry(b, next_, entry)) {
            // Overwritten while this was reading, unless the journal
            // started again: the next scan takes that.
            if (startedAgain())
                return sayLost();
            ++lost_;
            continue;
        }
        if (!matches_(entry))
            continue;
        if (const int status = sayLost())
            return status;
        const QString line = options_.json ? QString::fromUtf8(journalJsonLine(entry))
                                           : journalTextLine(journalEntryJson(entry));
        if (const int status = printOut(line))
            return status;
    }
    return sayLost();
}

bool Follower::waitForHost()
{
    if (notice(QStringLiteral("the simulator ended: waiting for it to start again"),
               QJsonObject{ { QStringLiteral("ended"), true } }))
        return false;
    while (!interrupted) {
        // The host of this segment started again (OrvDiscoveryInit after
        // OrvDiscoveryTerminate, or a new process that took it over), or a
        // new segment under the same key.
        if (hostAlive(block()))
            return true;
        std::unique_ptr<SharedControl> fresh(new SharedControl);
        if (fresh->attachQuietly() && hostAlive(fresh->block())) {
            control_ = std::move(fresh);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int Follower::follow()
{
    const Deadline never(std::int64_t(1) << 40);
    while (!interrupted) {
        if (const int status = scan())
            return status;
        ControlBlock &b = block();
        const WaitResult result = waitUntil(
            b, b.journalTick, never,
            [&] {
                return interrupted || b.head.load() >= next_ || startedAgain();
            },
            &b.journalWaiters);
        if (result == WaitResult::Done)
            continue;
        // What came before the end is printed first.
        if (const int status = scan())
            return status;
        if (!options_.restarts || result != WaitResult::Ended)
            return waitFailed(result, QString());
        if (!waitForHost())
            break;
    }
    return ExitOk;
}

} // namespace

int followJournal(std::unique_ptr<SharedControl> control,
                  const std::function<bool(const JournalEntry &)> &matches,
                  const FollowOptions &options)
{
    // Interrupted, the wait returns (no SA_RESTART) and the count of
    // sleepers is put right before the program ends.
    struct sigaction action {};
    action.sa_handler = stopFollowing;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGPIPE, &action, nullptr);
    Follower follower(std::move(control), matches, options);
    return follower.follow();
}
