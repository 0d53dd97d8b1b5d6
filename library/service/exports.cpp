// The exported functions: the C interface over the update thread's objects.
#include "fauxprint.h"

#include "discoverydata.h"
#include "discoveryupdater.h"
#include "hostenvironment.h"
#include "updatecontrol.h"
#include "updatethread.h"

#include <QtCore/QString>

#include <cxxabi.h>
#include <mutex>

namespace {

// Keeps OrvDiscoveryInit and OrvDiscoveryTerminate calls apart.
std::mutex initMutex;

// At Terminate, once the update thread has ended: both segments are left,
// and go unless another process holds them, so that the next start meets
// those of the TMPDIR in force then. A thread left inside a callback may
// still journal what it delivered: the segments then stay until the next
// start finds it ended, or the process ends.
void leaveSegments()
{
    discoveryUpdater_.leaveControl();
    discoveryData_->leaveSegment();
}

} // namespace

int OrvDiscoveryInit(void)
{
    readHostEnvironment();
    consolePrint("\n");
    consolePrint(" [SIM] Initializing\n");

    // The thread of the run that ended cannot start the next one.
    if (exitCommand && onUpdateThread()) {
        consolePrint(" [SIM] ERROR OrvDiscoveryInit after OrvDiscoveryTerminate cannot be "
                     "called from a callback\n");
        return 1;
    }
    std::lock_guard<std::mutex> initLock(initMutex);
    try {
        if (exitCommand) {
            // A new start: what the run before left queued dropped (counted
            // off its segment while that is still held; the requests made
            // since are kept), the printers loaded again, a new update
            // thread.
            const int dropped = discoveryUpdater_.restart();
            updateControl_.observer().requestsTaken(dropped);
            // Segments that Terminate kept for a thread inside a callback
            // go now, if that thread has ended meanwhile.
            if (updateThreadEnded())
                leaveSegments();
            if (!startHost(updateControl_))
                return 1;
            if (!updateControl_.initialised(true, dropped))
                return 1;
            initialized = true;
            exitCommand = false;
            startUpdateThread();
            return 0;
        }
        if (initialized) {
            // A reload. The store swaps its table under its own lock, so a
            // cycle in progress finishes from the snapshot it took.
            if (!discoveryData_->init() || !updateControl_.initialised())
                return 1;
            return 0;
        }
        if (!startHost(updateControl_) || !updateControl_.initialised())
            return 1;
    } catch (abi::__forced_unwind &) {
        throw;   // a cancelled thread unwinds on (the journal file's write)
    } catch (...) {
        consolePrint(" [DiscoveryData] ERROR out of memory\n");
        return 1;
    }
    initialized = true;
    return 0;
}

int OrvDiscoverySubscribe(OrvNewPrinterCallback callback, void *userData)
{
    return discoveryUpdater_.newSubscriberToNewPrinter(callback, userData) ? 0 : 1;
}

int OrvPrinterInformationSubscribe(OrvPrinterInformationCallback callback, void *userData)
{
    return discoveryUpdater_.newSubscriberToPrinterInformation(callback, userData) ? 0 : 1;
}

int OrvPrinterLogFileSubscribe(OrvPrinterLogFileCallback callback, void *userData)
{
    return discoveryUpdater_.newSubscriberToPrinterLogFile(callback, userData) ? 0 : 1;
}

namespace {

using CRequest = bool (DiscoveryUpdater::*)(const char *, const char *, const char *);

int queueRequest(CRequest request, const char *ip, const char *hostname, const char *modelname)
{
    if (!ip || !hostname || !modelname)
        return 1;
    // A text too large to copy is refused, never thrown at a C caller. A
    // thread cancelled in the journal file's write unwinds on: swallowing
    // its unwinding would end the process.
    try {
        return (discoveryUpdater_.*request)(ip, hostname, modelname) ? 0 : 1;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        return 1;
    }
}

} // namespace

int OrvDiscoveryGetPrinterInformation(const char *ip, const char *hostname, const char *modelname)
{
    return queueRequest(static_cast<CRequest>(&DiscoveryUpdater::requestPrinterInformation), ip,
                        hostname, modelname);
}

int OrvDiscoveryGetPrinterLogFile(const char *ip, const char *hostname, const char *modelname)
{
    return queueRequest(static_cast<CRequest>(&DiscoveryUpdater::requestPrinterLogFile), ip,
                        hostname, modelname);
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
    // From a callback it must not wait for initMutex: an OrvDiscoveryInit
    // holding it may be waiting for nothing, but keep the callback free.
    if (onUpdateThread()) {
        if (!exitCommand) {
            updateControl_.terminating();
            stopUpdateThread();
        }
        return 0;
    }
    std::lock_guard<std::mutex> initLock(initMutex);
    if (exitCommand)
        return 0;
    updateControl_.terminating();
    if (stopUpdateThread())
        leaveSegments();
    return 0;
}
