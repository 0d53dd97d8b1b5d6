// The client side of the updater: requests queued from any thread, refused
// when too many of their kind wait; and the queues dropped or kept across a
// stop.
#include "discoveryupdater.h"

#include <utility>

// A cheap test without the mutex, made before an entry is built. The count may be slightly out of
// date, so link() checks the real size again. The counter is chosen by the queue's address: pass
// one of the two member queues, never a copy.
bool DiscoveryUpdater::refusing(const Requests &queue)
{
    const std::atomic<std::size_t> &waiting =
        &queue == &printerInformationRequests ? informationWaiting_ : logFileWaiting_;
    if (waiting.load(std::memory_order_relaxed) < MaxWaitingRequests)
        return false;
    // Also counted in append(), but a request refused here never gets there, so it counts once.
    ++refused;
    observer_.requestRefused();
    return true;
}

bool DiscoveryUpdater::link(Requests &queue, JournalKind kind, Requests &request)
{
    if (queue.size() >= MaxWaitingRequests)
        return false;
    // Moves the list node without copying its texts and leaves request empty, so the observer is
    // given the texts from queue.back(). A full queue returns earlier, with the entry still in
    // request.
    queue.splice(queue.end(), request);
    queuesChanged();
    const printerIdentification &queued = queue.back();
    observer_.requestQueued(kind, queued.ip, queued.hostname, queued.modelname);
    return true;
}

bool DiscoveryUpdater::append(Requests &queue, JournalKind kind, Requests &request)
{
    if (combiner_.run(updaterMutex, queue, kind, request,
                      [this](Requests &into, JournalKind of, Requests &entry) {
                          return link(into, of, entry);
                      }))
        return true;
    ++refused;
    observer_.requestRefused();
    // A refused entry was never spliced, so front() is still valid.
    RequestPool::trim(request.front());
    pool_.giveBack(request);
    return false;
}

// Call after every change to either queue, under updaterMutex. Missed after a drop, the old counts
// would make refusing() turn requests away from an empty queue.
void DiscoveryUpdater::queuesChanged()
{
    informationWaiting_.store(printerInformationRequests.size(), std::memory_order_relaxed);
    logFileWaiting_.store(printerLogFileRequests.size(), std::memory_order_relaxed);
}

template <typename Make>
bool DiscoveryUpdater::queueRequest(Requests &queue, JournalKind kind, Make make)
{
    if (refusing(queue))
        return false;
    // make() runs only past the first test, so a flood of refused requests costs no entries.
    Requests request = make();
    return append(queue, kind, request);
}

namespace {

// Moves the texts out of the caller's variables, so it can be used once per request.
RequestPool::Requests entryOf(QString &ip, QString &hostname, QString &modelname)
{
    RequestPool::Requests request;
    request.push_back({ std::move(ip), std::move(hostname), std::move(modelname) });
    return request;
}

} // namespace

bool DiscoveryUpdater::requestPrinterInformation(QString ip, QString hostname, QString modelname)
{
    return queueRequest(printerInformationRequests, KindInformationRequest,
                        [&] { return entryOf(ip, hostname, modelname); });
}

bool DiscoveryUpdater::requestPrinterLogFile(QString ip, QString hostname, QString modelname)
{
    return queueRequest(printerLogFileRequests, KindLogFileRequest,
                        [&] { return entryOf(ip, hostname, modelname); });
}

// Differs from the QString form in taking its entry from pool_.
bool DiscoveryUpdater::requestPrinterInformation(const char *ip, const char *hostname,
                                                 const char *modelname)
{
    return queueRequest(printerInformationRequests, KindInformationRequest,
                        [&] { return pool_.take(ip, hostname, modelname); });
}

bool DiscoveryUpdater::requestPrinterLogFile(const char *ip, const char *hostname,
                                             const char *modelname)
{
    return queueRequest(printerLogFileRequests, KindLogFileRequest,
                        [&] { return pool_.take(ip, hostname, modelname); });
}

int DiscoveryUpdater::restart()
{
    // Swapped out under the lock but destroyed after it, so that freeing many entries does not
    // hold up client threads.
    Requests information;
    Requests logFiles;
    {
        std::lock_guard<AdaptiveMutex> lock(updaterMutex);
        information.swap(leftInformationRequests);
        logFiles.swap(leftLogFileRequests);
        stopped = false;
    }
    return int(information.size() + logFiles.size());
}

void DiscoveryUpdater::leaveControl()
{
    std::lock_guard<AdaptiveMutex> lock(updaterMutex);
    observer_.leave();
}

// The result counts requests only, not the held answers dropped first. Those belong to the fault
// policy, which is for the update thread only.
int DiscoveryUpdater::dropWaiting()
{
    faults->dropHeld();
    Requests information;
    Requests logFiles;
    {
        std::lock_guard<AdaptiveMutex> lock(updaterMutex);
        information.swap(printerInformationRequests);
        logFiles.swap(printerLogFileRequests);
        queuesChanged();
    }
    return int(information.size() + logFiles.size());
}
