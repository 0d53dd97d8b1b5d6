// play: a scenario's steps, each run as its command when its instant or
// cycle comes. The update thread holds before a cycle (and, on the virtual
// clock, at a step's instant within an advance) until the steps due have
// run, so that every cycle sees the steps that precede it; the protocol is
// in scenariogate.h.
#include "commands.h"
#include "dispatch.h"

#include "controlaccess.h"
#include "scenariofile.h"
#include "scenariogate.h"
#include "sharedsegment.h"
#include "virtualtime.h"

#include <algorithm>
#include <csignal>
#include <unistd.h>
#include <vector>

namespace {

const QCommandLineOption hostStartOption(
    QStringLiteral("host-start"),
    QStringLiteral("Play from the start of the simulator's run, again at every reload and reset, "
                   "until the simulator ends: how the library plays FAUXPRINT_SCENARIO."));

const QCommandLineOption checkOption(
    QStringLiteral("check"),
    QStringLiteral("Only check the file, without a simulator: exit status 0 when it would play, "
                   "2 with the step and the reason when not."));

// The slice of a wait between looks at the simulator.
constexpr std::int64_t SliceMicros = 50000;

class Player
{
public:
    Player(ControlBlock &block, const QList<ScenarioStep> &steps, bool hostStart)
        : block_(block), steps_(steps), hostStart_(hostStart)
    {
        // Each kind is in the order it runs (the file is refused otherwise):
        // a cursor per kind finds the steps due.
        for (int i = 0; i < steps.size(); ++i)
            (steps[i].byCycle ? byCycle_ : byTime_).push_back(i);
    }

    int run();
    void leave();

private:
    std::int64_t clockMs() const
    {
        return block_.clock.load(std::memory_order_acquire) == ClockVirtual
                   ? block_.virtualMs.load(std::memory_order_acquire)
                   : wallMillis();
    }
    bool due(const ScenarioStep &step, std::int64_t now, std::uint64_t cycle) const
    {
        return step.byCycle ? baseCycle_ + step.cycle <= cycle : baseMs_ + step.atMs <= now;
    }
    // Runs the steps due; false when one failed, *status its exit status.
    bool runDue(std::int64_t now, std::uint64_t cycle, int *status);
    void publishNext();
    bool allPlayed() const
    {
        return nextByTime_ == byTime_.size() && nextByCycle_ == byCycle_.size();
    }
    void restart() { nextByTime_ = nextByCycle_ = 0; }

    ControlBlock &block_;
    const QList<ScenarioStep> &steps_;
    std::vector<int> byTime_;
    std::vector<int> byCycle_;
    std::size_t nextByTime_ = 0;
    std::size_t nextByCycle_ = 0;
    const bool hostStart_;
    bool started_ = false;
    std::int64_t baseMs_ = 0;
    std::uint64_t baseCycle_ = 0;
    std::uint32_t startsSeen_ = 0;
    std::uint32_t holdsServed_ = 0;
    bool printing_ = true;
};

bool Player::runDue(std::int64_t now, std::uint64_t cycle, int *status)
{
    // The steps due of both kinds, in the file's order.
    std::vector<int> due;
    while (nextByTime_ < byTime_.size() && this->due(steps_[byTime_[nextByTime_]], now, cycle))
        due.push_back(byTime_[nextByTime_++]);
    while (nextByCycle_ < byCycle_.size()
           && this->due(steps_[byCycle_[nextByCycle_]], now, cycle))
        due.push_back(byCycle_[nextByCycle_++]);
    std::sort(due.begin(), due.end());
    for (const int i : due) {
        const ScenarioStep &step = steps_[i];
        CapturedOutput captured;
        captureOutput(&captured);
        const int result = runCommandLine(QStringList{ QStringLiteral("fauxprint-ctl") } + step.args,
                                          false);
        captureOutput(nullptr);
        for (const QString &warning : captured.warnings)
            warn(QStringLiteral("step %1 (%2): %3").arg(step.number).arg(step.when, warning));
        if (result != ExitOk) {
            *status = fail(result, QStringLiteral("step %1 (%2, %3) failed: %4")
                                       .arg(step.number)
                                       .arg(step.when, step.args.join(QLatin1Char(' ')),
                                            captured.error));
            return false;
        }
        // The lines are for whoever watches: a reader that has gone does
        // not stop the scenario (said once).
        if (printing_ && printOut(QStringLiteral("step %1 (%2): %3\n")
                                      .arg(step.number)
                                      .arg(step.when, escaped(step.args.join(QLatin1Char(' ')))))
                             != ExitOk)
            printing_ = false;
    }
    return true;
}

void Player::publishNext()
{
    std::int64_t nextMs = NoDueMs;
    std::uint64_t nextCycle = NoDueCycle;
    if (started_ && nextByTime_ < byTime_.size())
        nextMs = baseMs_ + steps_[byTime_[nextByTime_]].atMs;
    if (started_ && nextByCycle_ < byCycle_.size())
        nextCycle = baseCycle_ + steps_[byCycle_[nextByCycle_]].cycle;
    block_.playerDueMs.store(nextMs, std::memory_order_release);
    block_.playerDueCycle.store(nextCycle, std::memory_order_release);
}

int Player::run()
{
    holdsServed_ = block_.holdsAsked.load(std::memory_order_acquire);
    if (!hostStart_) {
        baseMs_ = clockMs();
        baseCycle_ = block_.cycles.load(std::memory_order_acquire);
        started_ = true;
    } else {
        startsSeen_ = block_.scenarioStartsPlayed.load(std::memory_order_acquire);
    }
    for (;;) {
        const std::uint32_t seen = block_.playerWord.load(std::memory_order_acquire);
        if (!hostAlive(block_)) {
            if (hostStart_ || allPlayed())
                return ExitOk;
            return fail(ExitNoSimulator, QStringLiteral("the simulator ended before the scenario's "
                                                        "last step"));
        }
        bool startAsked = false;
        if (hostStart_) {
            const std::uint32_t starts = block_.scenarioStarts.load(std::memory_order_acquire);
            if (starts != startsSeen_) {
                startsSeen_ = starts;
                baseMs_ = block_.scenarioStartMs.load(std::memory_order_acquire);
                baseCycle_ = block_.scenarioStartCycle.load(std::memory_order_acquire);
                restart();
                started_ = true;
                startAsked = true;
            }
        }
        const std::uint32_t asked = block_.holdsAsked.load(std::memory_order_acquire);
        const bool held = asked != holdsServed_;
        const std::int64_t now = held ? block_.heldMs.load(std::memory_order_acquire) : clockMs();
        const std::uint64_t cycle = held ? block_.heldCycle.load(std::memory_order_acquire)
                                         : block_.cycles.load(std::memory_order_acquire);
        int status = ExitOk;
        if (started_ && !runDue(now, cycle, &status))
            return status;
        publishNext();
        if (startAsked) {
            block_.scenarioStartsPlayed.store(startsSeen_, std::memory_order_release);
            futexWakeAll(block_.scenarioStartsPlayed);
        }
        if (held) {
            holdsServed_ = asked;
            block_.holdsDone.store(asked, std::memory_order_release);
            futexWakeAll(block_.holdsDone);
        }
        if (!hostStart_ && allPlayed())
            return ExitOk;
        // On a clock that runs by itself, the next step's instant comes
        // without the host: the wait ends then.
        std::int64_t wait = SliceMicros;
        const std::int64_t next = block_.playerDueMs.load(std::memory_order_relaxed);
        if (block_.clock.load(std::memory_order_acquire) != ClockVirtual && next != NoDueMs)
            wait = std::clamp<std::int64_t>((next - wallMillis()) * 1000, 0, SliceMicros);
        if (wait > 0)
            futexWait(block_.playerWord, seen, wait);
    }
}

void Player::leave()
{
    std::int32_t self = std::int32_t(::getpid());
    block_.playerPid.compare_exchange_strong(self, 0, std::memory_order_acq_rel);
    // A host holding for this player goes on.
    futexWakeAll(block_.holdsDone);
}

} // namespace

void playOptions(QCommandLineParser &parser)
{
    parser.addOption(hostStartOption);
    parser.addOption(checkOption);
}

int runPlay(Invocation &in)
{
    QList<ScenarioStep> steps;
    if (const int status = readScenario(in.arguments.value(0), &steps))
        return status;
    if (in.parser.isSet(checkOption))
        return ExitOk;
    if (const int status = in.attach(NeedsLiveSimulator))
        return status;
    ControlBlock &block = in.control().block();
    if (block.playerGate.load(std::memory_order_acquire) != 1)
        return fail(ExitFailed, QStringLiteral("the simulator cannot play a scenario: its library "
                                               "is older than this tool"));
    {
        SegmentLock hold(in.control().memory());
        if (!hold.isLocked())
            return fail(ExitFailed, QStringLiteral("cannot lock the control segment: %1")
                                        .arg(in.control().errorString()));
        if (playerAlive(block))
            return fail(ExitFailed, QStringLiteral("a scenario is playing already (process %1)")
                                        .arg(block.playerPid.load()));
        block.playerDueMs.store(NoDueMs, std::memory_order_relaxed);
        block.playerDueCycle.store(NoDueCycle, std::memory_order_relaxed);
        block.playerStartTime.store(processStartTime(int(::getpid())), std::memory_order_relaxed);
        block.playerPid.store(std::int32_t(::getpid()), std::memory_order_release);
    }
    // Standard output gone (a closed pipe) fails its writes instead.
    ::signal(SIGPIPE, SIG_IGN);
    Player player(block, steps, in.parser.isSet(hostStartOption));
    const int status = player.run();
    player.leave();
    return status;
}
