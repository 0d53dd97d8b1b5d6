// The control segment's time on demand, through the C interface in a
// process of its own (plain output, no Google Benchmark):
//
// - a forced cycle on an idle simulator: from the wake-up on the futex to the
//   end of the cycle's last callback, as a control tool's "cycle --wait"
//   sees it, median and worst over 1000 rounds, in all and beside the
//   cycle's own work (its snapshot); the same for a cycle that answers one
//   information request;
// - delays 0, one client thread: a request call to its answer's callback;
// - sub-second delays: the wait between cycles against the 50 ms asked.
#include "benchhost.h"
#include "controlaccess.h"
#include "fauxprint.h"
#include "printertable.h"

#include <QtCore/QSharedMemory>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

bool setHeader(int minSeconds, int maxSeconds)
{
    QSharedMemory memory(QString::fromLatin1(SharedMemoryKey));
    if (!memory.attach() || !memory.lock())
        return false;
    auto *table = static_cast<PrinterTable *>(memory.data());
    table->minSeconds = minSeconds;
    table->maxSeconds = maxSeconds;
    memory.unlock();
    return true;
}

// As "fauxprint-ctl delays": the exact delays, then the header's seconds.
void setDelays(ControlBlock &block, std::int64_t minMillis, std::int64_t maxMillis)
{
    writeDelays(block, minMillis, maxMillis);
    setHeader(roundedSeconds(minMillis), roundedSeconds(maxMillis));
}

// As "fauxprint-ctl cycle --wait".
void forcedCycle(ControlBlock &block)
{
    const std::uint32_t request = block.cycleRequests.fetch_add(1) + 1;
    block.wake.fetch_add(1);
    futexWakeAll(block.wake);
    for (;;) {
        const std::uint32_t done = block.cyclesDone.load();
        if (std::int32_t(block.doneRequests.load() - request) >= 0)
            return;
        futexWait(block.cyclesDone, done, 1000000);
    }
}

void report(std::FILE *out, const char *what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::fprintf(out, "  %-44s median %8.1f us, worst %8.1f us\n", what, values[values.size() / 2],
                 values.back());
}

void onNewPrinter(void *, const char *, int) {}

std::atomic<std::uint32_t> answers(0);

void onInformation(void *, const char *, unsigned long)
{
    answers.fetch_add(1);
    futexWakeAll(answers);
}

bool askForInformation()
{
    return OrvDiscoveryGetPrinterInformation("192.168.10.11", "plotter-a1", "Orv Plotter A1") == 0;
}

} // namespace

int main()
{
    QTemporaryDir work;
    std::FILE *figures = benchInScratchDirectory(work, QStringLiteral(EXAMPLE_PRINTERS));
    if (!figures)
        return 1;

    OrvDiscoverySubscribe(onNewPrinter, nullptr);
    OrvPrinterInformationSubscribe(onInformation, nullptr);
    if (OrvDiscoveryInit() != 0)
        return 1;
    QSharedMemory control(QString::fromLatin1(ControlMemoryKey));
    if (!control.attach())
        return 1;
    ControlBlock &block = *static_cast<ControlBlock *>(control.data());
    setDelays(block, 3600000, 3600000);
    forcedCycle(block);   // announces the printers; from now on the simulator is idle

    constexpr int Rounds = 1000;
    // Forced cycles, each after before(): wake-up to the last callback's
    // return, in all and beside the cycle's own work.
    const auto forcedCycles = [&](const char *what, const auto &before) {
        std::vector<double> total, beside;
        for (int i = 0; i < Rounds; ++i) {
            if (!before())
                return false;
            const Clock::time_point start = Clock::now();
            forcedCycle(block);
            const double us = micros(Clock::now() - start);
            total.push_back(us);
            beside.push_back(us - double(block.lastCycleMicros.load()));
        }
        std::fprintf(figures, "cycle --wait %s, %d rounds:\n", what, Rounds);
        report(figures, "wake-up to the last callback's return", total);
        report(figures, "the same beside the cycle's own work", beside);
        return true;
    };
    if (!forcedCycles("on an idle simulator", [] { return true; })
        || !forcedCycles("answering one information request", askForInformation))
        return 1;

    // Delays 0: cycles back to back, one client thread asking and waiting
    // for each answer.
    setDelays(block, 0, 0);
    forcedCycle(block);
    std::vector<double> trips;
    for (int i = 0; i < Rounds; ++i) {
        const std::uint32_t before = answers.load();
        const Clock::time_point start = Clock::now();
        if (!askForInformation())
            return 1;
        while (answers.load() == before)
            futexWait(answers, before, 1000000);
        trips.push_back(micros(Clock::now() - start));
    }
    std::fprintf(figures, "delays 0, one client thread, %d requests:\n", Rounds);
    report(figures, "request call to its answer's callback", trips);

    // Delays of 50 ms: each sleep as the update thread measured it, read
    // after the cycle that followed it.
    constexpr int Cycles = 200;
    setDelays(block, 50, 50);
    forcedCycle(block);
    std::vector<double> waits, errors;
    std::uint32_t seen = block.cyclesDone.load();
    while (int(waits.size()) < Cycles) {
        futexWait(block.cyclesDone, seen, 1000000);
        const std::uint32_t now = block.cyclesDone.load();
        if (now == seen)
            continue;
        const double wait = block.lastSleepMicros.load();
        waits.push_back(wait / 1000);
        errors.push_back(std::abs(wait - 50000));
        seen = now;
    }
    std::sort(waits.begin(), waits.end());
    std::fprintf(figures, "delays 0.05 0.05, %d cycles: wait between cycles median %.2f ms, "
                 "shortest %.2f ms, longest %.2f ms\n",
                 Cycles, waits[waits.size() / 2], waits.front(), waits.back());
    report(figures, "distance from the 50 ms asked", errors);
    std::fflush(figures);
    OrvDiscoveryTerminate();
    return 0;
}
