// The library under load, as a client process sees it: update cycles back to
// back (both delays 0), 8 client threads queuing information requests as fast
// as they can (the same four requests in turn, then no two alike), and a
// pacer that waits for one answer at a time to count cycles while the
// resident memory is read; then the wait of request calls while cycles run
// with a 20 us callback. Prints figures; checks nothing.
#include "benchhost.h"
#include "fauxprint.h"
#include "printertable.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSharedMemory>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char *const samples[][3] = {
    {"192.168.10.11", "plotter-a1", "Orv Plotter A1"},
    {"192.168.10.12", "plotter-b2", "Orv Plotter B2"},
    {"192.168.10.13", "sheetfeed-c3", "Orv Sheetfeed C3"},
    {"10.1.1.1", "unknown", "Unknown"},
};


std::atomic<long> answered(0);
// How long each callback works, as a host's would: 0 or 20 us.
std::atomic<long> callbackNanoseconds(0);

void onInformation(void *, const char *, unsigned long)
{
    const Clock::time_point until = Clock::now() + std::chrono::nanoseconds(callbackNanoseconds);
    while (Clock::now() < until) {
    }
    ++answered;
}

// Client call latency while cycles run back to back with a 20 us callback:
// 2 client threads each make a request call every 100 us and time it.
void measureLatency(std::FILE *figures)
{
    callbackNanoseconds = 20000;
    constexpr int Clients = 2;
    constexpr auto Duration = std::chrono::seconds(3);
    std::vector<std::vector<double>> waits(Clients);
    std::vector<std::thread> clients;
    const Clock::time_point end = Clock::now() + Duration;
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&, c] {
            for (long n = 0; Clock::now() < end; ++n) {
                const char *const *sample = samples[(n + c) % 4];
                const Clock::time_point before = Clock::now();
                OrvDiscoveryGetPrinterInformation(sample[0], sample[1], sample[2]);
                waits[c].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - before).count());
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    for (std::thread &client : clients)
        client.join();
    std::vector<double> all;
    for (const std::vector<double> &w : waits)
        all.insert(all.end(), w.begin(), w.end());
    std::sort(all.begin(), all.end());
    const double p999 = all[std::size_t(double(all.size() - 1) * 0.999)];
    std::fprintf(figures, "latency: %d client threads, a request call every 100 us each, "
                 "20 us callback, delays 0\n", Clients);
    std::fprintf(figures, "  request calls: %zu; worst wait %.1f us, 99.9th percentile %.1f us, "
                 "median %.1f us\n", all.size(), all.back(), p999, all[all.size() / 2]);
    callbackNanoseconds = 0;
}

bool setDelaysToZero()
{
    QSharedMemory memory(QString::fromLatin1(SharedMemoryKey));
    if (!memory.attach() || !memory.lock())
        return false;
    auto *table = static_cast<PrinterTable *>(memory.data());
    table->minSeconds = 0;
    table->maxSeconds = 0;
    memory.unlock();
    return true;
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Requests one answer at a time: each answer needs one more cycle.
void runCycles(long cycles)
{
    for (long i = 0; i < cycles; ++i) {
        const long before = answered;
        OrvDiscoveryGetPrinterInformation("192.168.10.11", "plotter-a1", "Orv Plotter A1");
        while (answered == before)
            std::this_thread::yield();
    }
}

// The open loop: 8 client threads queue information requests as fast as
// they can for 5 s; then every request queued is waited for. distinct: no
// two requests have the same texts, so that no cycle answers one twice.
void openLoop(std::FILE *figures, bool distinct)
{
    constexpr int Clients = 8;
    constexpr auto Duration = std::chrono::seconds(5);
    std::atomic<bool> stop(false);
    std::vector<long> queued(Clients, 0);
    // Calls refused because 100,000 requests of their kind were waiting:
    // never answered, so not waited for below.
    std::vector<long> refused(Clients, 0);
    std::vector<Clock::duration> longest(Clients, Clock::duration::zero());
    std::vector<std::thread> clients;
    const long answeredBefore = answered;
    const Clock::time_point start = Clock::now();
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&, c] {
            // Distinct: the example printers' texts with a host name of
            // this thread and call's own, each a near miss.
            char hostname[64];
            for (long n = 0; !stop; ++n) {
                const char *const *sample = samples[(n + c) % 4];
                if (distinct)
                    std::snprintf(hostname, sizeof hostname, "%s-%d-%ld", sample[1], c, n);
                const Clock::time_point before = Clock::now();
                const int result = OrvDiscoveryGetPrinterInformation(
                    sample[0], distinct ? hostname : sample[1], sample[2]);
                longest[c] = std::max(longest[c], Clock::now() - before);
                ++(result == 0 ? queued : refused)[c];
            }
        });
    }
    std::this_thread::sleep_for(Duration);
    stop = true;
    for (std::thread &client : clients)
        client.join();
    long total = 0;
    long refusals = 0;
    for (int c = 0; c < Clients; ++c) {
        total += queued[c];
        refusals += refused[c];
    }
    while (answered - answeredBefore < total)
        std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto worst = *std::max_element(longest.begin(), longest.end());

    std::fprintf(figures, "load: %d client threads, delays 0, %s, %.1f s\n", Clients,
                 distinct ? "no two requests alike" : "the same four requests in turn", seconds);
    std::fprintf(figures, "  requests answered: %ld (%.0f per second); calls refused with 100,000 "
                 "waiting: %ld\n", total, total / seconds, refusals);
    std::fprintf(figures, "  longest request call: %.1f ms\n",
                 std::chrono::duration<double, std::milli>(worst).count());
}

} // namespace

int main()
{
    QTemporaryDir work;
    std::FILE *figures = benchInScratchDirectory(work, QStringLiteral(EXAMPLE_PRINTERS));
    if (!figures)
        return 1;

    OrvPrinterInformationSubscribe(onInformation, nullptr);
    if (OrvDiscoveryInit() != 0 || !setDelaysToZero())
        return 1;
    runCycles(10);   // the first cycle waits for the sleep that was running

    openLoop(figures, false);
    openLoop(figures, true);
    measureLatency(figures);
    // Let the latency run's queue drain before counting cycles.
    runCycles(10);

    constexpr long Cycles = 2000;
    runCycles(Cycles);
    const long afterN = residentKiB();
    runCycles(9 * Cycles);
    const long after10N = residentKiB();
    std::fprintf(figures, "memory: resident %ld KiB after %ld cycles, %ld KiB after %ld cycles\n",
                 afterN, Cycles, after10N, 10 * Cycles);
    std::fflush(figures);
    OrvDiscoveryTerminate();
    return 0;
}
