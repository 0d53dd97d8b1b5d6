// The exported functions, the library's global objects and the update thread.
#include "fauxprint.h"

#include "discoverydata.h"
#include "discoveryupdater.h"
#include "hostenvironment.h"
#include "updatedelay.h"

#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

// Owns the update thread. Its destructor runs when the library is unloaded or
// the process exits: it ends the sleep in progress and joins the thread, so
// the thread never outlives the globals it uses.
class UpdaterThread
{
public:
    explicit UpdaterThread(void (*body)());
    ~UpdaterThread();

    // Waits until the thread has ended; at once when it already has.
    void join();
    // Sleeps the update thread; returns early only when the library goes away.
    void sleep(int seconds);

private:
    std::mutex joinMutex;
    std::mutex sleepMutex;
    std::condition_variable wakeUp;
    bool unloading = false;
    std::thread thread;   // last: starts once the members above exist
};

void update();

} // namespace

// Lock order: initMutex, updaterMutex_, DiscoveryData's segment mutex, the
// segment's lock.
DiscoveryUpdater discoveryUpdater_;
std::mutex updaterMutex_;
std::atomic<bool> exitCommand(false);
DiscoveryData *discoveryData_ = nullptr;

namespace {

std::atomic<bool> initialized(false);
// Keeps concurrent OrvDiscoveryInit calls apart.
std::mutex initMutex;

// Last, so that it is destroyed, and the thread joined, before the objects
// above. It reaches the store before starting the thread, so the store's
// singleton outlives the thread as well.
UpdaterThread updaterThread_(update);

UpdaterThread::UpdaterThread(void (*body)())
{
    DiscoveryData::getInstance();
    // Through a lambda of this unit: a plain function pointer would export
    // std::thread's state type for it.
    thread = std::thread([body] { body(); });
}

UpdaterThread::~UpdaterThread()
{
    exitCommand = true;
    {
        std::lock_guard<std::mutex> lock(sleepMutex);
        unloading = true;
    }
    wakeUp.notify_all();
    std::lock_guard<std::mutex> lock(joinMutex);
    if (!thread.joinable())
        return;
    // A callback that ends the process runs this on the update thread itself.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void UpdaterThread::join()
{
    std::lock_guard<std::mutex> lock(joinMutex);
    if (thread.joinable())
        thread.join();
}

void UpdaterThread::sleep(int seconds)
{
    std::unique_lock<std::mutex> lock(sleepMutex);
    wakeUp.wait_for(lock, std::chrono::seconds(seconds), [this] { return unloading; });
}

void update()
{
    std::srand(unsigned(std::time(nullptr)));
    int minimum = 1;
    int maximum = 5;
    while (!exitCommand) {
        if (initialized) {
            std::lock_guard<std::mutex> lock(updaterMutex_);
            discoveryUpdater_.update();
            minimum = discoveryData_->getMinSeconds();
            maximum = discoveryData_->getMaxSeconds();
        }
        const int delay = updateDelay(minimum, maximum, std::uint32_t(std::rand()));
        if (delay <= 0) {
            // Back-to-back cycles: let waiting client threads take the mutex.
            std::this_thread::yield();
            continue;
        }
        updaterThread_.sleep(delay);
    }
}

} // namespace

int OrvDiscoveryInit(void)
{
    readHostEnvironment();
    consolePrint("\n");
    consolePrint(" [SIM] Initializing\n");

    std::lock_guard<std::mutex> initLock(initMutex);
    discoveryData_ = DiscoveryData::getInstance();
    if (initialized) {
        // A reload: no cycle may run while the store republishes.
        std::lock_guard<std::mutex> lock(updaterMutex_);
        return discoveryData_->init() ? 0 : 1;
    }
    if (!discoveryData_->init())
        return 1;
    if (!discoveryUpdater_.init())
        return 1;
    initialized = true;
    return 0;
}

int OrvDiscoverySubscribe(OrvNewPrinterCallback callback, void *userData)
{
    std::lock_guard<std::mutex> lock(updaterMutex_);
    return discoveryUpdater_.newSubscriberToNewPrinter(callback, userData) ? 0 : 1;
}

int OrvPrinterInformationSubscribe(OrvPrinterInformationCallback callback, void *userData)
{
    std::lock_guard<std::mutex> lock(updaterMutex_);
    return discoveryUpdater_.newSubscriberToPrinterInformation(callback, userData) ? 0 : 1;
}

int OrvPrinterLogFileSubscribe(OrvPrinterLogFileCallback callback, void *userData)
{
    std::lock_guard<std::mutex> lock(updaterMutex_);
    return discoveryUpdater_.newSubscriberToPrinterLogFile(callback, userData) ? 0 : 1;
}

namespace {

int queueRequest(bool (DiscoveryUpdater::*request)(QString, QString, QString), const char *ip,
                 const char *hostname, const char *modelname)
{
    if (!ip || !hostname || !modelname)
        return 1;
    std::lock_guard<std::mutex> lock(updaterMutex_);
    (discoveryUpdater_.*request)(QString::fromUtf8(ip), QString::fromUtf8(hostname),
                                 QString::fromUtf8(modelname));
    return 0;
}

} // namespace

int OrvDiscoveryGetPrinterInformation(const char *ip, const char *hostname, const char *modelname)
{
    return queueRequest(&DiscoveryUpdater::requestPrinterInformation, ip, hostname, modelname);
}

int OrvDiscoveryGetPrinterLogFile(const char *ip, const char *hostname, const char *modelname)
{
    return queueRequest(&DiscoveryUpdater::requestPrinterLogFile, ip, hostname, modelname);
}

int OrvDiscoveryDeleteBuffer(char **buffer)
{
    if (buffer) {
        delete[] *buffer;
        *buffer = nullptr;
    }
    return 0;
}

int OrvDiscoveryTerminate(void)
{
    {
        std::lock_guard<std::mutex> lock(updaterMutex_);
        exitCommand = true;
    }
    updaterThread_.join();
    return 0;
}
