// The update thread's pace: the waits on each clock (the virtual clock's in
// virtualclock.cpp), the delays, the seeded random numbers.
#include "cycleclock.h"

#include "controlaccess.h"
#include "hostenvironment.h"
#include "scenariohost.h"
#include "segmentclaim.h"
#include "updatedelay.h"

#include <algorithm>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

std::int64_t microsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
}

// A whole number from 0 to 2^64 - 1, in decimal, after any white space.
bool parseSeed(const char *text, std::uint64_t *seed)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (*text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    *seed = std::strtoull(text, &end, 10);
    return *end == 0 && errno == 0;
}

// The seeded generator is xorshift64* (Vigna), its state spread from the seed
// by one step of splitmix64 so that no seed leaves it at zero. Small, and
// fully determined by the seed on every build (the standard engines would
// also leak their template code into the library's exported symbols).
std::uint64_t seededState(std::uint64_t seed)
{
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z ? z : 1;
}

std::uint32_t nextRandom(std::uint64_t &state)
{
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return std::uint32_t((state * 0x2545F4914F6CDD1Dull) >> 32);
}

} // namespace

CycleClock::CycleClock(const SegmentClaim &claim)
    : claim_(claim), localWake_(0), stopping_(false), hostClock_(ClockAuto),
      hostDelaysSet_(false), hostMinMillis_(0), hostMaxMillis_(0), served_(0), cycleServed_(0),
      resetsSeen_(0), virtualStartsSeen_(0), advancesSeen_(0), dueDrawn_(false), longestMs_(0),
      generator_(1), seed_(0), seeded_(false), seedRequestsSeen_(0), environmentSeedSet_(false),
      environmentSeed_(0)
{
}

ControlBlock *CycleClock::block() const
{
    return claim_.block();
}

void CycleClock::readSeed()
{
    std::uint64_t seed = 0;
    const char *seedText = std::getenv("FAUXPRINT_SEED");
    if (seedText && *seedText) {
        if (parseSeed(seedText, &seed)) {
            environmentSeed_ = seed;
            environmentSeedSet_ = true;
        } else {
            consolePrint(" [SIM] WARNING FAUXPRINT_SEED is \"%s\", not a whole number from 0 "
                         "to 18446744073709551615: ignored\n", seedText);
        }
    }
}

void CycleClock::segmentMade()
{
    localWake_.fetch_add(1, std::memory_order_release);
    futexWakeAll(localWake_);
}

std::uint32_t CycleClock::takeReset()
{
    if (const ControlBlock *b = block())
        resetsSeen_ = b->resetRequests.load(std::memory_order_acquire);
    return resetsSeen_;
}

void CycleClock::leave()
{
    stopping_ = false;
    served_ = cycleServed_ = resetsSeen_ = seedRequestsSeen_ = 0;
    seeded_ = false;
}

void CycleClock::readHostTiming()
{
    const HostTiming timing = hostTiming();
    if (timing.clockGiven)
        hostClock_ = timing.virtualClock ? ClockVirtual
                     : timing.manualClock ? ClockManual : ClockAuto;
    if (timing.delaysGiven) {
        hostMinMillis_ = timing.minMillis;
        hostMaxMillis_ = timing.maxMillis;
        hostDelaysSet_ = true;
    }
}

void CycleClock::poke()
{
    if (ControlBlock *b = block()) {
        b->wake.fetch_add(1, std::memory_order_release);
        futexWakeAll(b->wake);
    }
}

bool CycleClock::manualClock() const
{
    // Without a segment nobody could ask for a cycle: the clock stays
    // automatic then.
    const ControlBlock *b = block();
    return b && b->clock.load(std::memory_order_acquire) == ClockManual;
}

bool CycleClock::takeRequest()
{
    for (;;) {
        ControlBlock *b = block();
        if (!b)
            return false;
        const std::uint32_t seen = b->wake.load(std::memory_order_acquire);
        if (stopping_ || b->clock.load(std::memory_order_acquire) != ClockManual
            || resetAsked())
            return false;
        if (b->cycleRequests.load(std::memory_order_acquire) != served_) {
            cycleServed_ = ++served_;
            return true;
        }
        futexWait(b->wake, seen, -1);
    }
}

bool CycleClock::resetAsked() const
{
    const ControlBlock *b = block();
    return b && b->resetRequests.load(std::memory_order_acquire) != resetsSeen_;
}

void CycleClock::loopBegins()
{
    if (ControlBlock *b = block())
        served_ = b->cycleRequests.load(std::memory_order_acquire);
    cycleServed_ = served_;
}

std::uint64_t CycleClock::beginCycle()
{
    ControlBlock *b = block();
    if (!b) {
        cycleStart_ = std::chrono::steady_clock::now();
        return 0;
    }
    const std::uint64_t cycle = b->cycles.fetch_add(1, std::memory_order_acq_rel) + 1;
    // A scenario's steps due by now go first: the cycle sees what they did.
    ScenarioHost::hold(*b, cycle, nowMs(), stopping_);
    cycleStart_ = std::chrono::steady_clock::now();
    return cycle;
}

void CycleClock::endCycle(std::uint64_t cycle, bool idle)
{
    ControlBlock *b = block();
    if (!b)
        return;
    b->lastCycleMicros.store(std::uint64_t(microsSince(cycleStart_)), std::memory_order_relaxed);
    if (idle)
        b->lastIdleCycle.store(cycle, std::memory_order_relaxed);
    b->idle.store(idle ? 1 : 0, std::memory_order_relaxed);
    b->doneRequests.store(cycleServed_, std::memory_order_relaxed);
    b->cyclesDone.fetch_add(1, std::memory_order_release);
    futexWakeAll(b->cyclesDone);
}

void CycleClock::sleep(std::int64_t micros, const std::function<std::int64_t()> &longest)
{
    const auto start = std::chrono::steady_clock::now();
    struct Slept
    {
        CycleClock &clock;
        std::chrono::steady_clock::time_point start;
        ~Slept()
        {
            if (ControlBlock *b = clock.block())
                b->lastSleepMicros.store(std::uint32_t(microsSince(start)),
                                         std::memory_order_relaxed);
        }
    } slept{ *this, start };
    for (;;) {
        // A sleep that began before the segment existed goes on, for the
        // time left, on the segment's word, where the tool can reach it.
        ControlBlock *b = block();
        std::atomic<std::uint32_t> &word = b && !stopping_ ? b->wake : localWake_;
        // Read before the checks: a request made after them changes the word
        // and the wait below returns at once.
        const std::uint32_t seen = word.load(std::memory_order_acquire);
        if (stopping_)
            return;
        if (b && (b->cycleRequests.load(std::memory_order_acquire) != served_
                  || b->clock.load(std::memory_order_acquire) != ClockAuto || resetAsked()))
            return;
        const std::int64_t left = micros - microsSince(start);
        if (left <= 0)
            return;
        futexWait(word, seen, left);
        // Stopping: nothing more to touch, not even the store (at exit it
        // may be gone).
        if (stopping_)
            return;
        // Woken: the delays may have changed. What is left of the sleep
        // never outlasts the longest delay from now on.
        if (longest && word.load(std::memory_order_acquire) != seen) {
            const std::int64_t elapsed = microsSince(start);
            micros = std::min(micros, elapsed + std::max<std::int64_t>(longest(), 0));
        }
    }
}

void CycleClock::wakeUp()
{
    stopping_ = true;
    localWake_.fetch_add(1, std::memory_order_release);
    futexWakeAll(localWake_);
    if (ControlBlock *b = block()) {
        b->wake.fetch_add(1, std::memory_order_release);
        futexWakeAll(b->wake);
    }
}

bool CycleClock::delayLimits(int minimumSeconds, int maximumSeconds,
                                 std::int64_t *minimum, std::int64_t *maximum) const
{
    ControlBlock *b = block();
    if (b && b->delaysSet.load(std::memory_order_acquire)) {
        // The tool writes under the segment's lock with the version odd;
        // a read that meets a write in progress falls back to the header.
        const std::uint32_t before = b->delaysVersion.load(std::memory_order_acquire);
        *minimum = b->minMillis.load(std::memory_order_relaxed);
        *maximum = b->maxMillis.load(std::memory_order_relaxed);
        const std::int32_t minSeconds = b->minSecondsWritten.load(std::memory_order_relaxed);
        const std::int32_t maxSeconds = b->maxSecondsWritten.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (before % 2 == 0 && before == b->delaysVersion.load(std::memory_order_relaxed)
            && minSeconds == minimumSeconds && maxSeconds == maximumSeconds)
            return true;
    }
    // The host's own delays also hold while Init has made the segment but
    // not written them into it yet.
    if (hostDelaysSet_ && (!b || !b->delaysSet.load(std::memory_order_acquire))) {
        *minimum = hostMinMillis_;
        *maximum = hostMaxMillis_;
        return true;
    }
    return false;
}

std::int64_t CycleClock::delayMicros(int minimumSeconds, int maximumSeconds)
{
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    if (delayLimits(minimumSeconds, maximumSeconds, &minimum, &maximum))
        return updateDelayMicros(minimum, maximum, draw());
    return std::int64_t(updateDelay(minimumSeconds, maximumSeconds, draw())) * 1000000;
}

std::int64_t CycleClock::longestDelayMicros(int minimumSeconds, int maximumSeconds) const
{
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    if (delayLimits(minimumSeconds, maximumSeconds, &minimum, &maximum))
        return std::max(minimum, maximum) * 1000;
    return std::int64_t(std::max(minimumSeconds, maximumSeconds)) * 1000000;
}

void CycleClock::takeSeed(bool again)
{
    if (environmentSeedSet_.exchange(false)) {
        seed_ = environmentSeed_;
        generator_ = seededState(seed_);
        seeded_ = true;
    }
    if (ControlBlock *b = block()) {
        const std::uint32_t requests = b->seedRequests.load(std::memory_order_acquire);
        if (requests != seedRequestsSeen_) {
            seedRequestsSeen_ = requests;
            seed_ = b->seedValue.load(std::memory_order_relaxed);
            generator_ = seededState(seed_);
            seeded_ = true;
        }
    }
    if (again && seeded_)
        generator_ = seededState(seed_);
}

std::uint32_t CycleClock::draw()
{
    takeSeed(false);
    return seeded_ ? nextRandom(generator_) : std::uint32_t(std::rand());
}
