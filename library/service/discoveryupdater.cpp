#include "discoveryupdater.h"

#include "answermemo.h"
#include "discoverydata.h"
#include "documents.h"
#include "hostenvironment.h"
#include "printertable.h"

#include <cstdio>
#include <cxxabi.h>
#include <memory>
#include <utility>

namespace {

// Bumped under the updater mutex of whichever updater changes a subscriber
// field, and at every updater's construction: a copy of a field made at one
// value is a copy of what the field holds while the value stays.
std::atomic<std::uint64_t> subscribersVersion(1);

// The message is printed on every call, accepted or refused.
template <typename Callback>
bool subscribe(AdaptiveMutex &mutex, const char *format, Callback &field, void *&userDataField,
               Callback callback, void *userData)
{
    consolePrint(format, reinterpret_cast<void *>(callback), userData);
    std::lock_guard<AdaptiveMutex> lock(mutex);
    if (field)
        return false;
    field = callback;
    userDataField = userData;
    subscribersVersion.fetch_add(1, std::memory_order_release);
    return true;
}

// Runs one delivery. Whatever it throws (an allocation that fails for a huge
// request text, a host's callback) ends neither the cycle nor the update
// thread: the request gets one console line instead of its answer.
template <typename Step>
void guarded(const char *line, Step step)
{
    try {
        step();
    } catch (abi::__forced_unwind &) {
        throw;   // thread cancellation must unwind
    } catch (...) {
        consolePrint("%s\n", line);
    }
}

// One pointer per thread, null until useGate() sets it. The gate is not owned: it must outlive the
// thread's last delivery, because leaving a callback locks it again.
thread_local CallbackGate *callbackGate = nullptr;

// An answered request's entry gives long texts up, however its turn ends.
struct Trimmed
{
    RequestTexts &texts;
    ~Trimmed() { RequestPool::trim(texts); }
};

// The cycle's view of the table, kept from one cycle to the next so that a
// cycle copies only the records in use. One per update thread: a thread
// that a Terminate from a callback left behind finishes its callback on its
// own while the next run's thread refreshes its own. 1.7 MB: on the heap,
// never on the thread's stack.
const PrinterTable &refreshedSnapshot(DiscoveryData &data)
{
    thread_local const std::unique_ptr<PrinterTable> snapshot(new PrinterTable());
    data.refreshPrinterTable(*snapshot);
    return *snapshot;
}

// The lookup of that view, kept as long as the view's printers stay what
// they were.
const PrinterLookup &currentLookup(const PrinterTable &snapshot)
{
    thread_local std::unique_ptr<const PrinterLookup> lookup;
    if (!lookup || !lookup->describes(snapshot))
        lookup.reset(new PrinterLookup(snapshot));
    return *lookup;
}

} // namespace

DiscoveryUpdater::DiscoveryUpdater(CycleObserver &observer, QObject *parent)
    : QObject(parent), stopped(false), unloading_(false), run_(0), ready(false),
      newPrinterCallback(nullptr), newPrinterUserData(nullptr),
      printerInformationCallback(nullptr), printerInformationUserData(nullptr),
      printerLogFileCallback(nullptr), printerLogFileUserData(nullptr), discoveryData(nullptr),
      refused(0), informationWaiting_(0), logFileWaiting_(0), observer_(observer),
      faults(observer.newFaultPolicy())
{
    subscribersVersion.fetch_add(1, std::memory_order_release);
}

DiscoveryUpdater::~DiscoveryUpdater() = default;

bool DiscoveryUpdater::init()
{
    // runCycle() does nothing while this is false, which keeps it from using discoveryData before
    // it is set.
    ready = false;
    discoveryData = DiscoveryData::getInstance();
    ready = true;
    return true;
}

// The document's bytes are NUL-terminated, and live until the callback has
// returned; the length leaves the NUL out. Nothing is delivered once stop()
// has begun: OrvDiscoveryTerminate counts on seeing either the stop here or
// the delivery in progress (both flags are sequentially consistent).
template <typename Length, typename Callback>
bool DiscoveryUpdater::deliver(Callback callback, void *userData, const QByteArray &document,
                               std::uint64_t run)
{
    // Length is the template's first parameter so that callers name only it, as in deliver<int>,
    // and Callback is deduced.
    CallbackGate *gate = callbackGate;
    if (gate) {
        // The check and the mark share one lock. A close() that comes first makes this return
        // false; one that comes later sees inCallback set. The lock ends before the callback runs.
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (gate->closed || halted(run))
            return false;
        gate->inCallback = true;
    } else if (halted(run)) {
        // Without a gate only the stop flags are checked.
        return false;
    }
    struct Leave
    {
        CallbackGate *gate;
        ~Leave()   // also when the callback throws
        {
            if (gate) {
                std::lock_guard<std::mutex> lock(gate->mutex);
                gate->inCallback = false;
            }
        }
    } leave{ gate };
    // The size is converted to the length type of this kind's callback: int for announcements,
    // unsigned long for answers.
    callback(userData, document.constData(), Length(document.size()));
    return true;
}

void DiscoveryUpdater::useGate(CallbackGate *gate)
{
    callbackGate = gate;
}

// Reads one subscriber field: false when the kind has no subscriber. The
// update thread keeps its own copy of each field and takes the updater mutex
// only when a subscriber came or went since, so that answering a request
// does not contend with the clients that queue the next ones.
template <typename Callback>
bool DiscoveryUpdater::currentSubscriber(const Callback &field, void *const &userDataField,
                                         Callback &callback, void *&userData)
{
    struct Copy {
        const void *field = nullptr;
        std::uint64_t version = 0;
        Callback callback = nullptr;
        void *userData = nullptr;
    };
    // Two of the three kinds share a callback type: a copy for each field.
    thread_local Copy copies[3];
    Copy &copy = copies[&field == reinterpret_cast<const void *>(&newPrinterCallback) ? 0
                        : &field == reinterpret_cast<const void *>(&printerInformationCallback)
                            ? 1 : 2];
    const std::uint64_t version = subscribersVersion.load(std::memory_order_acquire);
    if (copy.field != &field || copy.version != version) {
        std::lock_guard<AdaptiveMutex> lock(updaterMutex);
        copy.field = &field;
        copy.version = subscribersVersion.load(std::memory_order_relaxed);
        copy.callback = field;
        copy.userData = userDataField;
    }
    callback = copy.callback;
    userData = copy.userData;
    return callback != nullptr;
}

void DiscoveryUpdater::stop(bool unloading)
{
    if (unloading)
        unloading_ = true;
    stopped = true;
    ++run_;
    std::lock_guard<AdaptiveMutex> lock(updaterMutex);
    // What this run leaves queued is set apart: requests made from here on
    // are for the next start.
    if (ready) {
        leftInformationRequests.splice(leftInformationRequests.end(), printerInformationRequests);
        leftLogFileRequests.splice(leftLogFileRequests.end(), printerLogFileRequests);
        queuesChanged();
    }
    newPrinterCallback = nullptr;
    newPrinterUserData = nullptr;
    printerInformationCallback = nullptr;
    printerInformationUserData = nullptr;
    printerLogFileCallback = nullptr;
    printerLogFileUserData = nullptr;
    subscribersVersion.fetch_add(1, std::memory_order_release);
}

void DiscoveryUpdater::runCycle()
{
    const std::uint64_t run = run_;
    if (!ready || halted(run))
        return;
    CycleObserver &observer = observer_;
    const std::uint64_t cycle = observer.beginCycle();
    faults->beginCycle(cycle);

    // Requests that arrive from here on belong to the next cycle, whose
    // snapshot is taken after them.
    Requests informationRequests;
    Requests logFileRequests;
    std::uint64_t refusedNow = 0;
    {
        std::lock_guard<AdaptiveMutex> lock(updaterMutex);
        // Once stopped, the queues hold the next start's requests.
        if (halted(run))
            return;
        informationRequests.swap(printerInformationRequests);
        logFileRequests.swap(printerLogFileRequests);
        queuesChanged();
        refusedNow = refused.exchange(0);
    }
    observer.requestsTaken(int(informationRequests.size() + logFileRequests.size()));
    if (refusedNow > 0)
        consolePrint(" [DiscoveryUpdater] WARNING %llu requests refused: %zu of a kind were "
                     "waiting already\n", static_cast<unsigned long long>(refusedNow),
                     MaxWaitingRequests);

    // A cycle with no request, no fault and no printer marked new announces
    // and answers nothing: it needs no copy of the table (on the virtual
    // clock an advance runs a thousand of them).
    const bool nothingToDo = informationRequests.empty() && logFileRequests.empty()
                             && !faults->active() && !discoveryData->hasNewPrinters();
    const PrinterTable *snapshot = nothingToDo ? nullptr : &refreshedSnapshot(*discoveryData);

    bool announcing = false;
    for (int slot = 0; snapshot && slot < PrinterSlots; ++slot) {
        const PrinterRecord &record = snapshot->records[slot];
        OrvNewPrinterCallback callback;
        void *userData;
        if (halted(run))
            return;
        if (!record.inUse || !(record.isNew || faults->repeats(slot, record)))
            continue;
        announcing = true;
        if (!currentSubscriber(newPrinterCallback, newPrinterUserData, callback, userData))
            continue;
        guarded(" [DiscoveryUpdater] ERROR cannot announce a printer", [&] {
            const QByteArray document = announcementDocument(record);
            consolePrint("[DiscoveryUpdater] invoking callback %s\n", document.constData());
            if (deliver<int>(callback, userData, document, run) && !unloading_)
                observer.announced(slot, cycle, std::size_t(document.size()), record);
        });
    }

    for (const Answer &answer : faults->takeDue()) {
        if (halted(run))
            return;
        guarded(" [DiscoveryUpdater] ERROR cannot deliver a late answer",
                [&] { deliverHeld(answer, cycle, run); });
    }
    if (!informationRequests.empty() || !logFileRequests.empty())
        answerRequests(informationRequests, logFileRequests, *snapshot, cycle, run);
    if (halted(run))
        return;
    pool_.giveBack(informationRequests);
    pool_.giveBack(logFileRequests);

    bool waiting = false;
    {
        std::lock_guard<AdaptiveMutex> lock(updaterMutex);
        waiting = !printerInformationRequests.empty() || !printerLogFileRequests.empty();
    }
    observer.endCycle(cycle, !announcing && !waiting && !faults->holding());
}

void DiscoveryUpdater::answerRequests(Requests &informationRequests, Requests &logFileRequests,
                                      const PrinterTable &snapshot, std::uint64_t cycle,
                                      std::uint64_t run)
{
    const PrinterLookup &lookup = currentLookup(snapshot);
    AnswerMemo memo;
    const bool nearest = observer_.wantsNearest();

    for (printerIdentification &entry : informationRequests) {
        const printerIdentification &request = entry;
        const Trimmed trimmed{ entry };
        OrvPrinterInformationCallback callback;
        void *userData;
        if (halted(run))
            return;
        if (!currentSubscriber(printerInformationCallback, printerInformationUserData, callback,
                               userData))
            continue;
        guarded(" [DiscoveryUpdater] ERROR cannot answer a printer information request", [&] {
            Answer answer = memo.answer(request.ip, request.hostname, request.modelname,
                                        nearest, [&] {
                const int slot = lookup.find(request.ip, request.hostname, request.modelname);
                const PrinterRecord *record = slot >= 0 ? &snapshot.records[slot] : nullptr;
                Answer made{ KindInformation, slot, StatusPrinterNotFound,
                             informationDocument(request.hostname, record),
                             request.ip, request.hostname, request.modelname };
                if (record)
                    made.status = sameText(record->status, StatusWidth, "Unreachable")
                                      ? StatusUnreachable : StatusOk;
                else if (nearest)
                    addNearest(made, lookup, snapshot);
                return made;
            });
            if (!faults->apply(answer))
                return;
            if (deliver<unsigned long>(callback, userData, answer.document, run))
                journalAnswer(answer, cycle);
        });
    }

    for (printerIdentification &entry : logFileRequests) {
        const printerIdentification &request = entry;
        const Trimmed trimmed{ entry };
        OrvPrinterLogFileCallback callback;
        void *userData;
        if (halted(run))
            return;
        if (!currentSubscriber(printerLogFileCallback, printerLogFileUserData, callback, userData))
            continue;
        guarded(" [DiscoveryUpdater] ERROR cannot answer a printer log file request", [&] {
            const int slot = lookup.find(request.ip, request.hostname, request.modelname);
            const bool found = slot >= 0;
            const qint64 timestamp = observer_.nowMs();
            const QString fileName = logFileName(request.hostname, timestamp);
            // The answer stays "OK" (clients know no other), but the failure is told.
            if (found && !writeLogFile(fileName)) {
                const QByteArray path = (logDirectory() + fileName).toUtf8();
                consolePrint(" [DiscoveryUpdater] ERROR cannot write log file %s\n",
                             path.constData());
            }
            Answer answer{ KindLogFile, slot, found ? StatusOk : StatusPrinterNotFound,
                           logFileDocument(request.hostname, found, fileName, timestamp),
                           request.ip, request.hostname, request.modelname };
            if (!found)
                addNearest(answer, lookup, snapshot);
            if (!faults->apply(answer))
                return;
            if (deliver<unsigned long>(callback, userData, answer.document, run))
                journalAnswer(answer, cycle);
        });
    }
}

void DiscoveryUpdater::addNearest(Answer &answer, const PrinterLookup &lookup,
                                  const PrinterTable &snapshot)
{
    // Only the journal shows it; without one it costs nothing.
    if (!observer_.wantsNearest())
        return;
    const PrinterLookup::NearMiss near =
        lookup.nearest(answer.ip, answer.hostname, answer.modelname);
    answer.nearestSlot = near.slot;
    answer.nearDiffers = near.differs;
    if (near.slot < 0)
        return;
    const PrinterRecord &record = snapshot.records[near.slot];
    if (near.differs & NearIp)
        answer.nearestIp = QString::fromUtf8(recordText(record.ip));
    if (near.differs & NearHostname)
        answer.nearestHostname = QString::fromUtf8(recordText(record.hostname));
    if (near.differs & NearModelname)
        answer.nearestModelname = QString::fromUtf8(recordText(record.modelname));
}

void DiscoveryUpdater::deliverHeld(const Answer &answer, std::uint64_t cycle,
                                   std::uint64_t run)
{
    // Goes to whoever subscribes now, not to the subscriber at the time of the request. The faults
    // are not applied a second time. Without a subscriber, or after a stop, the answer is neither
    // delivered nor journaled.
    if (answer.kind == KindInformation) {
        OrvPrinterInformationCallback callback;
        void *userData;
        if (!currentSubscriber(printerInformationCallback, printerInformationUserData, callback,
                               userData))
            return;
        if (!deliver<unsigned long>(callback, userData, answer.document, run))
            return;
    } else {
        OrvPrinterLogFileCallback callback;
        void *userData;
        if (!currentSubscriber(printerLogFileCallback, printerLogFileUserData, callback, userData))
            return;
        if (!deliver<unsigned long>(callback, userData, answer.document, run))
            return;
    }
    journalAnswer(answer, cycle);
}

void DiscoveryUpdater::journalAnswer(const Answer &answer, std::uint64_t cycle)
{
    if (unloading_)
        return;
    observer_.delivered(answer, cycle);
}

bool DiscoveryUpdater::newSubscriberToNewPrinter(OrvNewPrinterCallback callback, void *userData)
{
    // The format must take two pointers, the callback first and then the user data.
    return subscribe(updaterMutex,
                     "[DiscoveryUpdater] New subscriber to New Printer callback: %p userData: %p \n",
                     newPrinterCallback, newPrinterUserData, callback, userData);
}

bool DiscoveryUpdater::newSubscriberToPrinterInformation(OrvPrinterInformationCallback callback,
                                                         void *userData)
{
    return subscribe(updaterMutex,
                     "[DiscoveryUpdater] New subscriber to Printer Information callback: %p "
                     "userData: %p \n",
                     printerInformationCallback, printerInformationUserData, callback, userData);
}

bool DiscoveryUpdater::newSubscriberToPrinterLogFile(OrvPrinterLogFileCallback callback,
                                                     void *userData)
{
    return subscribe(updaterMutex,
                     "[DiscoveryUpdater] New subscriber to Printer Log File callback: %p "
                     "userData: %p \n",
                     printerLogFileCallback, printerLogFileUserData, callback, userData);
}
