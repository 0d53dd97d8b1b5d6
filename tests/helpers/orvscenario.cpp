// Runs one scenario through the exported functions, in a process of its own,
// and prints each call's result on standard output after the library's own
// lines. Commands, in order:
//   init | terminate | exit
//   subscribe-new|subscribe-info|subscribe-log <cb|null> <userData>
//   request-info|request-log <ip> <hostname> <modelname>   ("null": no text)
//   delete                     OrvDiscoveryDeleteBuffer on three buffers
//   use-next                   next.xml becomes printers.xml
//   header <min> <max>         writes the delays and re-announces record 0
//   wait-cleared               waits until a cycle has cleared every isNew
//   probe                      the segment's size, delays and first host name
//   wait-log                   waits for a log file answer and prints it
#include "fauxprint.h"
#include "fieldtext.h"
#include "printertable.h"
#include "sharedsegment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSharedMemory>
#include <QtCore/QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The two empty callbacks only have to exist: main prints their addresses, and subscribing needs a
// function to pass.
void onNewPrinter(void *, const char *, int) {}
void onInformation(void *, const char *, unsigned long) {}
// Guards logAnswer, which onLogFile writes while main may be polling it in wait-log.
std::mutex logMutex;
QByteArray logAnswer;   // the first log file answer
void onLogFile(void *, const char *document, unsigned long length)
{
    std::lock_guard<std::mutex> lock(logMutex);
    // Null means that no answer has come yet. An answer of length 0 is stored as empty but not
    // null, so it still ends the wait; later answers are dropped.
    if (logAnswer.isNull())
        logAnswer = QByteArray(document, int(length));
}

void *pointer(const char *text)
{
    // Base 16, with or without 0x: "ff" and "0xff" both give address 255, and text with no hex
    // digits gives a null pointer.
    return reinterpret_cast<void *>(std::strtoull(text, nullptr, 16));
}

const char *text(const char *argument)
{
    // An empty argument stays an empty string, distinct from no text. The result points into argv,
    // so nobody has to free it.
    return std::strcmp(argument, "null") == 0 ? nullptr : argument;
}

// Attaches a handle of its own, as the control window does.
template <typename Use>
bool withSegment(Use use)
{
    // The handle lives for one call and detaches on return. If attaching fails, use is not called
    // and the result is false.
    QSharedMemory memory(QString::fromLatin1(SharedMemoryKey));
    if (!attachExisting(memory))
        return false;
    // Static, so the polling loops don't allocate a table on every pass. Its content never carries
    // over: it is zeroed and filled again each time.
    static std::unique_ptr<PrinterTable> table(new PrinterTable());
    // The segment's size can differ from the table's. The smaller one bounds both copies, and
    // table bytes beyond a shorter segment read as zero.
    const std::size_t bytes = qMin(std::size_t(memory.size()), sizeof(PrinterTable));
    std::memset(table.get(), 0, sizeof(PrinterTable));
    memory.lock();
    std::memcpy(table.get(), memory.constData(), bytes);
    // The lock spans the copy out, use and the copy back, so that a change is not written over
    // someone else's update. use gets the segment's real size, not the capped one.
    const bool changed = use(*table, memory.size());
    // The whole copied range goes back, not just the changed fields. A use that only reads returns
    // false and leaves the segment as it was.
    if (changed)
        std::memcpy(memory.data(), table.get(), bytes);
    memory.unlock();
    return true;
}

void report(const char *what, int result)
{
    std::printf("%s %d\n", what, result);
    // Output to a pipe or file is block buffered; without the flush a parent waiting for this line
    // would not see it yet.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    std::printf("callbacks %p %p %p\n", reinterpret_cast<void *>(&onNewPrinter),
                reinterpret_cast<void *>(&onInformation), reinterpret_cast<void *>(&onLogFile));
    std::fflush(stdout);
    for (int i = 1; i < argc; ++i) {
        const QByteArray command = argv[i];
        // Moves i on to the argument it returns, so the loop's own ++i lands on the next command.
        // In "header 2 5 probe" the two calls leave i at 5 and probe follows. Past the end it
        // gives "", which reads as 0 or a null pointer.
        const auto take = [&] { return i + 1 < argc ? argv[++i] : const_cast<char *>(""); };
        if (command == "init") {
            report("init", OrvDiscoveryInit());
        } else if (command == "terminate") {
            report("terminate", OrvDiscoveryTerminate());
        } else if (command == "exit") {
            return 0;
        } else if (command.startsWith("subscribe-")) {
            const bool real = QByteArray(take()) == "cb";
            void *userData = pointer(take());
            int result = -1;
            if (command == "subscribe-new")
                result = OrvDiscoverySubscribe(real ? onNewPrinter : nullptr, userData);
            else if (command == "subscribe-info")
                result = OrvPrinterInformationSubscribe(real ? onInformation : nullptr, userData);
            else
                result = OrvPrinterLogFileSubscribe(real ? onLogFile : nullptr, userData);
            report("subscribe", result);
        } else if (command.startsWith("request-")) {
            // One statement for each argument: the order in which a call's arguments are evaluated
            // is unspecified, and the texts could be swapped.
            const char *ip = text(take());
            const char *hostname = text(take());
            const char *modelname = text(take());
            report("request", command == "request-info"
                                  ? OrvDiscoveryGetPrinterInformation(ip, hostname, modelname)
                                  : OrvDiscoveryGetPrinterLogFile(ip, hostname, modelname));
        } else if (command == "delete") {
            char *empty = nullptr;
            char *owned = new char[8];
            report("delete", OrvDiscoveryDeleteBuffer(nullptr));
            report("delete", OrvDiscoveryDeleteBuffer(&empty) + (empty ? 10 : 0));
            report("delete", OrvDiscoveryDeleteBuffer(&owned) + (owned ? 10 : 0));
        } else if (command == "use-next") {
            // QFile::rename does not overwrite an existing file, so the old one has to go first.
            QFile::remove(QStringLiteral("printers.xml"));
            QFile::rename(QStringLiteral("next.xml"), QStringLiteral("printers.xml"));
        } else if (command == "header") {
            const int minimum = std::atoi(take());
            const int maximum = std::atoi(take());
            withSegment([&](PrinterTable &t, int) {
                t.minSeconds = minimum;
                t.maxSeconds = maximum;
                t.records[0].isNew = 1;
                return true;
            });
        } else if (command == "wait-cleared") {
            bool cleared = false;
            // At most 3000 passes with 10 ms sleeps, about 30 seconds or a little more. While no
            // segment can be attached, cleared stays false and the wait goes on. The sleep comes
            // after withSegment has unlocked, so that others can change the table meanwhile.
            for (int wait = 0; wait < 3000 && !cleared; ++wait) {
                withSegment([&](PrinterTable &t, int) {
                    cleared = std::none_of(std::begin(t.records), std::end(t.records),
                                           [](const PrinterRecord &r) { return r.isNew != 0; });
                    return false;
                });
                if (!cleared)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::puts(cleared ? "cleared" : "not cleared");
            std::fflush(stdout);
        } else if (command == "wait-log") {
            QByteArray answer;
            for (int wait = 0; wait < 3000 && answer.isNull(); ++wait) {
                {
                    // Held only for the copy: sleeping with it locked would block onLogFile from
                    // storing the answer.
                    std::lock_guard<std::mutex> lock(logMutex);
                    answer = logAnswer;
                }
                if (answer.isNull())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::printf("log %s\n", answer.isNull() ? "none" : answer.constData());
            std::fflush(stdout);
        } else if (command == "probe") {
            const bool found = withSegment([](PrinterTable &t, int size) {
                std::printf("segment %d %d %d %s %d\n", size, t.minSeconds, t.maxSeconds,
                            fieldBytes(t.records[0].hostname).constData(), int(t.records[1].inUse));
                return false;
            });
            if (!found)
                std::puts("segment absent");
            std::fflush(stdout);
        } else {
            // An unknown command stops the run with status 2; the commands before it have already
            // taken effect.
            return 2;
        }
    }
    return 0;
}
