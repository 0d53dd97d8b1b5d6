// A minimal host of the library for the control tool's tests: it runs the
// simulator in the directory given on the command line (with "--no-init"
// after it: not before the "init" command), prints every
// announcement and information answer on a line of its own, and queues the
// information requests it reads from standard input.
//
//   stdin:  "info IP|HOSTNAME|MODELNAME", "log IP|HOSTNAME|MODELNAME";
//           "slow MS": from now on each information callback takes MS
//           milliseconds before it prints;
//           "hold": the next information callback blocks until "release";
//           "terminate": OrvDiscoveryTerminate, and go on reading;
//           "init": OrvDiscoveryInit again (prints "ready" or "init failed");
//           "flood N": N information requests for "flood|flood|flood";
//           "threads T N": T threads at once, thread t making N information
//           requests for "thread-t|K|flood" with K from 1 to N;
//           "exit": end without OrvDiscoveryTerminate;
//           "quit" or the end of input: OrvDiscoveryTerminate, then end
//   stdout: "ready" or "init failed", "new DOCUMENT", "info DOCUMENT",
//           "log DOCUMENT"; each document exactly as long as its callback
//           said; "held" when a held callback begins to block
#include "fauxprint.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

std::atomic<int> informationMillis{ 0 };

// The document's bytes as they are, a NUL among them included.
void print(const char *tag, const char *document, unsigned long length)
{
    std::printf("%s ", tag);
    std::fwrite(document, 1, length, stdout);
    std::putchar('\n');
    std::fflush(stdout);
}

void newPrinter(void *, const char *document, int length)
{
    print("new", document, (unsigned long)length);
}

// Never destroyed: at exit the update thread may still wait on it, and
// destroying a condition variable with a waiter blocks.
struct Hold
{
    std::mutex mutex;
    std::condition_variable released;
    bool on = false;
};
Hold &hold = *new Hold;

void information(void *, const char *document, unsigned long length)
{
    std::unique_lock<std::mutex> lock(hold.mutex);
    if (hold.on) {
        print("held", "", 0);
        hold.released.wait(lock, [] { return !hold.on; });
    }
    lock.unlock();
    // A host that is slow to handle an answer, on the library's thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(informationMillis.load()));
    print("info", document, length);
}

void setHold(bool on)
{
    std::lock_guard<std::mutex> lock(hold.mutex);
    hold.on = on;
    hold.released.notify_all();
}

void logFile(void *, const char *document, unsigned long length)
{
    print("log", document, length);
}

} // namespace

int main(int argc, char *argv[])
{
    const bool lateInit = argc == 3 && std::string(argv[2]) == "--no-init";
    if ((argc != 2 && !lateInit) || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: simhost DIRECTORY [--no-init]\n");
        return 2;
    }
    OrvDiscoverySubscribe(newPrinter, nullptr);
    OrvPrinterInformationSubscribe(information, nullptr);
    OrvPrinterLogFileSubscribe(logFile, nullptr);
    const auto init = [] { print(OrvDiscoveryInit() == 0 ? "ready" : "init failed", "", 0); };
    if (!lateInit)
        init();

    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line.compare(0, 5, "slow ") == 0) {
            informationMillis = std::stoi(line.substr(5));
            continue;
        }
        if (line == "hold" || line == "release") {
            setHold(line == "hold");
            continue;
        }
        if (line == "terminate") {
            OrvDiscoveryTerminate();
            continue;
        }
        if (line == "init") {
            init();
            continue;
        }
        if (line.compare(0, 8, "threads ") == 0) {
            const auto space = line.find(' ', 8);
            const int threads = std::stoi(line.substr(8, space - 8));
            const int each = std::stoi(line.substr(space + 1));
            std::vector<std::thread> clients;
            for (int t = 1; t <= threads; ++t) {
                clients.emplace_back([t, each] {
                    const std::string ip = "thread-" + std::to_string(t);
                    for (int k = 1; k <= each; ++k)
                        OrvDiscoveryGetPrinterInformation(ip.c_str(), std::to_string(k).c_str(),
                                                          "flood");
                });
            }
            for (std::thread &client : clients)
                client.join();
            continue;
        }
        if (line.compare(0, 6, "flood ") == 0) {
            for (int i = std::stoi(line.substr(6)); i > 0; --i)
                OrvDiscoveryGetPrinterInformation("flood", "flood", "flood");
            continue;
        }
        // Static destructors run; a callback still held is left behind.
        if (line == "exit")
            return 0;
        const bool info = line.compare(0, 5, "info ") == 0;
        if (!info && line.compare(0, 4, "log ") != 0)
            continue;
        const std::string request = line.substr(info ? 5 : 4);
        const auto a = request.find('|');
        const auto b = request.find('|', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        (info ? OrvDiscoveryGetPrinterInformation : OrvDiscoveryGetPrinterLogFile)(
            request.substr(0, a).c_str(), request.substr(a + 1, b - a - 1).c_str(),
            request.substr(b + 1).c_str());
    }
    OrvDiscoveryTerminate();
    return 0;
}
