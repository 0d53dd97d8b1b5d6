// The library's side of the stress and crash-recovery tests: a client process
// that loads libfauxprint, runs update cycles back to back and queues
// requests from several threads.
//
//   stressclient <threads> <requests per thread>
//
// Subscribes to all three events, initialises from ./printers.xml, sets both
// delays to 0 through a locked edit and prints "ready". Then each thread t
// queues its requests n = 0, 1, ...: information requests for even n, log
// file requests for odd n, each for the unknown host "c<t>-<n>". After a line
// on standard input it waits for every answer, terminates the library and
// prints what arrived, in order of arrival, and the final table:
//   new <document> | info <document> | log <document>
//   final <slot> <isNew> <hostname>     (every slot in use)
//   done
#include "fauxprint.h"
#include "fieldtext.h"
#include "printertable.h"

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

// Written by the update thread only; read once it has ended.
std::vector<std::string> deliveries;
std::atomic<int> answers(0);

void onNewPrinter(void *, const char *document, int length)
{
    deliveries.push_back("new " + std::string(document, size_t(length)));
}

void onInformation(void *, const char *document, unsigned long length)
{
    deliveries.push_back("info " + std::string(document, length));
    ++answers;
}

void onLogFile(void *, const char *document, unsigned long length)
{
    deliveries.push_back("log " + std::string(document, length));
    ++answers;
}

template <typename Use>
bool withSegment(Use use)
{
    QSharedMemory memory(QString::fromLatin1(SharedMemoryKey));
    if (!memory.attach())
        return false;
    std::unique_ptr<PrinterTable> table(new PrinterTable());
    const std::size_t bytes = qMin(std::size_t(memory.size()), sizeof(PrinterTable));
    if (!memory.lock())
        return false;
    std::memcpy(table.get(), memory.constData(), bytes);
    if (use(*table))
        std::memcpy(memory.data(), table.get(), bytes);
    memory.unlock();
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
    const int requests = std::atoi(argv[2]);
    deliveries.reserve(size_t(threads) * size_t(requests) + 4096);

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

    std::atomic<int> refused(0);
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t) {
        clients.emplace_back([t, requests, &refused] {
            for (int n = 0; n < requests; ++n) {
                const QByteArray hostname = "c" + QByteArray::number(t) + "-" + QByteArray::number(n);
                const int result = n % 2 == 0
                    ? OrvDiscoveryGetPrinterInformation("10.9.9.9", hostname.constData(), "m")
                    : OrvDiscoveryGetPrinterLogFile("10.9.9.9", hostname.constData(), "m");
                if (result != 0)
                    ++refused;
            }
        });
    }
    for (std::thread &client : clients)
        client.join();
    if (refused != 0)
        return 1;

    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    // Bounded: a wedged update thread ends the run instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (answers < threads * requests && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    OrvDiscoveryTerminate();

    for (const std::string &delivery : deliveries)
        std::printf("%s\n", delivery.c_str());
    const bool read = withSegment([](PrinterTable &table) {
        for (int slot = 0; slot < PrinterSlots; ++slot) {
            const PrinterRecord &record = table.records[slot];
            if (record.inUse)
                std::printf("final %d %d %s\n", slot, int(record.isNew),
                            fieldBytes(record.hostname).constData());
        }
        return false;
    });
    say(read ? "done" : "no segment");
    return read ? 0 : 1;
}
