// The library's side of the stress and crash-recovery tests: a client process
// that loads libfauxprint, runs update cycles back to back and queues
// requests from several threads.
//
//   stressclient <threads> <most requests per thread>
//
// Subscribes to all three events, initialises from ./printers.xml, sets both
// delays to 0 through a locked edit and prints "ready". Then each thread t
// queues requests n = 0, 1, ...: information requests for even n, log file
// requests for odd n, each for the unknown host "c<t>-<n>", keeping at most
// a few unanswered, until a line arrives on standard input (or the most is
// reached). Then it waits for every answer, terminates the library and
// prints what arrived, in order of arrival, and the final table:
//   new <document> | info <document> | log <document>
//   queued <t> <count>
//   final <slot> <isNew> <hostname>     (every slot in use)
//   done
#include "fauxprint.h"
#include "fieldtext.h"
#include "printertable.h"
#include "sharedsegment.h"

#include <QtCore/QByteArray>
#include <QtCore/QSharedMemory>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int MostClients = 64;
constexpr int Unanswered = 4;   // per client thread

// Written by the update thread only; read once it has ended.
std::vector<std::string> deliveries;
std::atomic<long> answers[MostClients];

// Counts the answer for the client thread named in the host name "c<t>-<n>".
void countAnswer(const char *document)
{
    const char *name = std::strstr(document, "hostname");
    const char *client = name ? std::strstr(name, "\"c") : nullptr;
    if (client) {
        const int t = std::atoi(client + 2);
        if (t >= 0 && t < MostClients)
            ++answers[t];
    }
}

void onNewPrinter(void *, const char *document, int length)
{
    deliveries.push_back("new " + std::string(document, size_t(length)));
}

void onInformation(void *, const char *document, unsigned long length)
{
    deliveries.push_back("info " + std::string(document, length));
    countAnswer(document);
}

void onLogFile(void *, const char *document, unsigned long length)
{
    deliveries.push_back("log " + std::string(document, length));
    countAnswer(document);
}

template <typename Use>
bool withSegment(Use use)
{
    QSharedMemory memory(QString::fromLatin1(SharedMemoryKey));
    if (!memory.attach())
        return false;
    std::unique_ptr<PrinterTable> table(new PrinterTable());
    SegmentLock lock(memory);
    if (!lock.isLocked())
        return false;
    copyFromSegment(*table, memory);
    if (use(*table))
        copyToSegment(memory, *table);
    return true;
}

void say(const char *line)
{
    std::puts(line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const int threads = std::atoi(argv[1]);
    const int most = std::atoi(argv[2]);
    if (threads < 1 || threads > MostClients || most < 1)
        return 2;

    if (OrvDiscoverySubscribe(onNewPrinter, nullptr) != 0
        || OrvPrinterInformationSubscribe(onInformation, nullptr) != 0
        || OrvPrinterLogFileSubscribe(onLogFile, nullptr) != 0 || OrvDiscoveryInit() != 0)
        return 1;
    const bool delaysSet = withSegment([](PrinterTable &table) {
        table.minSeconds = 0;
        table.maxSeconds = 0;
        return true;
    });
    if (!delaysSet)
        return 1;
    say("ready");

    // Every wait is bounded: a wedged update thread ends the run instead of
    // hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    const auto beforeDeadline = [&] { return std::chrono::steady_clock::now() < deadline; };
    std::atomic<bool> stop(false);
    std::atomic<int> refused(0);
    std::vector<long> queued(size_t(threads), 0);
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t) {
        clients.emplace_back([&, t] {
            for (long n = 0; n < most && !stop; ++n) {
                const QByteArray hostname = "c" + QByteArray::number(t) + "-" + QByteArray::number(qlonglong(n));
                const int result = n % 2 == 0
                    ? OrvDiscoveryGetPrinterInformation("10.9.9.9", hostname.constData(), "m")
                    : OrvDiscoveryGetPrinterLogFile("10.9.9.9", hostname.constData(), "m");
                if (result != 0)
                    ++refused;
                queued[size_t(t)] = n + 1;
                while (answers[t] <= n - Unanswered && !stop && beforeDeadline())
                    std::this_thread::yield();
            }
        });
    }

    char line[64];
    const bool finish = std::fgets(line, sizeof line, stdin) != nullptr;
    stop = true;
    for (std::thread &client : clients)
        client.join();
    for (int t = 0; t < threads; ++t) {
        while (answers[t] < queued[size_t(t)] && beforeDeadline())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The table before Terminate, which takes the segment with it.
    const bool read = withSegment([](PrinterTable &table) {
        for (int slot = 0; slot < PrinterSlots; ++slot) {
            const PrinterRecord &record = table.records[slot];
            if (record.inUse)
                std::printf("final %d %d %s\n", slot, int(record.isNew),
                            fieldBytes(record.hostname).constData());
        }
        return false;
    });
    OrvDiscoveryTerminate();

    for (const std::string &delivery : deliveries)
        std::printf("%s\n", delivery.c_str());
    for (int t = 0; t < threads; ++t)
        std::printf("queued %d %ld\n", t, queued[size_t(t)]);
    say(read ? "done" : "no segment");
    return read && finish && refused == 0 ? 0 : 1;
}
