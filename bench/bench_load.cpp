// The library under load, as a client process sees it: update cycles back to
// back (both delays 0), 8 client threads queuing information requests as fast
// as they can, and a pacer that waits for one answer at a time to count
// cycles while the resident memory is read. Prints figures; checks nothing.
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

std::atomic<long> answered(0);

void onInformation(void *, const char *, unsigned long)
{
    ++answered;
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

const char *const samples[][3] = {
    {"192.168.10.11", "plotter-a1", "Orv Plotter A1"},
    {"192.168.10.12", "plotter-b2", "Orv Plotter B2"},
    {"192.168.10.13", "sheetfeed-c3", "Orv Sheetfeed C3"},
    {"10.1.1.1", "unknown", "Unknown"},
};

} // namespace

int main()
{
    QTemporaryDir work;
    if (!work.isValid() || !QFile::copy(QStringLiteral(EXAMPLE_PRINTERS), work.filePath("printers.xml"))
        || !QDir::setCurrent(work.path()))
        return 1;
    // The library's own lines would drown the figures.
    std::fflush(stdout);
    std::FILE *figures = fdopen(dup(fileno(stdout)), "w");
    if (!figures || !std::freopen("/dev/null", "w", stdout))
        return 1;

    OrvPrinterInformationSubscribe(onInformation, nullptr);
    if (OrvDiscoveryInit() != 0 || !setDelaysToZero())
        return 1;
    runCycles(10);   // the first cycle waits for the sleep that was running

    constexpr int Clients = 8;
    constexpr auto Duration = std::chrono::seconds(5);
    std::atomic<bool> stop(false);
    std::vector<long> queued(Clients, 0);
    std::vector<Clock::duration> longest(Clients, Clock::duration::zero());
    std::vector<std::thread> clients;
    const long answeredBefore = answered;
    const Clock::time_point start = Clock::now();
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&, c] {
            for (long n = 0; !stop; ++n) {
                const char *const *sample = samples[(n + c) % 4];
                const Clock::time_point before = Clock::now();
                OrvDiscoveryGetPrinterInformation(sample[0], sample[1], sample[2]);
                longest[c] = std::max(longest[c], Clock::now() - before);
                ++queued[c];
            }
        });
    }
    std::this_thread::sleep_for(Duration);
    stop = true;
    for (std::thread &client : clients)
        client.join();
    long total = 0;
    for (long q : queued)
        total += q;
    while (answered - answeredBefore < total)
        std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto worst = *std::max_element(longest.begin(), longest.end());

    std::fprintf(figures, "load: %d client threads, delays 0, %.1f s\n", Clients, seconds);
    std::fprintf(figures, "  requests answered: %ld (%.0f per second)\n", total, total / seconds);
    std::fprintf(figures, "  longest wait of a client thread for the mutex: %.1f ms\n",
                 std::chrono::duration<double, std::milli>(worst).count());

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
