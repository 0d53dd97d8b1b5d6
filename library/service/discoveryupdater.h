// Subscribers, request queues and the update cycle. Internal to the library.
#ifndef FAUXPRINT_DISCOVERYUPDATER_H
#define FAUXPRINT_DISCOVERYUPDATER_H

#include "fauxprint.h"
#include "cycleobserver.h"
#include "adaptivemutex.h"
#include "requestcombiner.h"
#include "requestpool.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

class DiscoveryData;
class PrinterLookup;
struct PrinterTable;

// Tells an update thread's owner, without a false alarm, whether the thread
// is inside a subscriber's callback: the thread enters one only through the
// gate, and not once it is closed.
struct CallbackGate
{
    std::mutex mutex;
    bool closed = false;
    bool inCallback = false;

    // Closes the gate; true when the thread is inside a callback now.
    bool close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        return inCallback;
    }
};

class DiscoveryUpdater : public QObject
{
    Q_OBJECT
public:
    using printerIdentification = RequestTexts;

    // Requests, cycles and answers are told to observer, and every answer
    // passes through the fault policy it gives.
    explicit DiscoveryUpdater(CycleObserver &observer, QObject *parent = nullptr);
    ~DiscoveryUpdater() override;

    bool init();
    // One update cycle, on the update thread. It holds the updater mutex only
    // to take over the queues and to read a subscriber before each delivery;
    // every callback runs with no lock of the library's held, so a callback
    // may call any exported function. Requests queued from here on wait for
    // the next cycle; a subscription counts from the next delivery on.
    void runCycle();
    // From now on nothing is delivered; the cycle in progress ends early.
    // The subscribers go, so that a new start can subscribe again. The
    // requests still queued are set apart for restart to drop; those made
    // after the stop wait for the new start's first cycle. With
    // unloading (exit, or the library unloaded) not even an answer already
    // delivered is journaled: the control segment may be gone.
    void stop(bool unloading = false);
    // A new start after stop: an update thread may run cycles again. The
    // requests that were queued at the stop are dropped; returns how many.
    int restart();
    // After stop, once the update thread has ended: the observer leaves
    // (CycleObserver::leave) while no request can reach it.
    void leaveControl();
    // Drops the requests queued and the answers held back; returns how
    // many requests. Update thread only (a reset between cycles).
    int dropWaiting();
    // The calling thread enters every callback through gate.
    static void useGate(CallbackGate *gate);

    bool newSubscriberToNewPrinter(OrvNewPrinterCallback callback, void *userData);
    bool newSubscriberToPrinterInformation(OrvPrinterInformationCallback callback, void *userData);
    bool newSubscriberToPrinterLogFile(OrvPrinterLogFileCallback callback, void *userData);

    // False, and nothing queued, when MaxWaitingRequests of the kind wait.
    bool requestPrinterInformation(QString ip, QString hostname, QString modelname);
    bool requestPrinterLogFile(QString ip, QString hostname, QString modelname);
    // The same from a client's C texts (read as UTF-8), in an entry used
    // before when one is kept. Throws std::bad_alloc for a text too large.
    bool requestPrinterInformation(const char *ip, const char *hostname, const char *modelname);
    bool requestPrinterLogFile(const char *ip, const char *hostname, const char *modelname);
    // A client that floods the library faster than cycles answer would
    // otherwise grow the queues without end.
    static constexpr std::size_t MaxWaitingRequests = 100000;

private:
    // Hands document to callback unless run has ended; true when it did.
    template <typename Length, typename Callback>
    bool deliver(Callback callback, void *userData, const QByteArray &document,
                 std::uint64_t run);
    // Whether the cycle of run must end: stopped, or a later start began.
    bool halted(std::uint64_t run) const { return stopped || run_ != run; }
    template <typename Callback>
    bool currentSubscriber(const Callback &field, void *const &userDataField, Callback &callback,
                           void *&userData);

    // The updater mutex: guards the subscriber fields and the two queues.
    // On a line of its own, as every request call takes it; the fields that
    // every answer reads start the next one.
    alignas(64) AdaptiveMutex updaterMutex;
    alignas(64) std::atomic<bool> stopped;
    std::atomic<bool> unloading_;
    // Counts the stops: a cycle that began before one delivers nothing more.
    std::atomic<std::uint64_t> run_;
    bool ready;
    OrvNewPrinterCallback newPrinterCallback;
    void *newPrinterUserData;
    OrvPrinterInformationCallback printerInformationCallback;
    void *printerInformationUserData;
    OrvPrinterLogFileCallback printerLogFileCallback;
    void *printerLogFileUserData;
    DiscoveryData *discoveryData;
    // Lists, so that a request is made outside the mutex and linked in
    // under it without any allocation or copy.
    using Requests = RequestPool::Requests;
    // Whether a request of queue's kind is refused now, as append would
    // refuse it; counts the refusal.
    bool refusing(const Requests &queue);
    // Links request (one entry) in, and journals it under the mutex, so that
    // the journal lists requests in queue order and a request is queued by
    // the time its entry can be read: through the combiner, whose turns under
    // the mutex link in the requests of every thread waiting then.
    bool append(Requests &queue, JournalKind kind, Requests &request);
    // append's work under the mutex; false when the queue is full.
    bool link(Requests &queue, JournalKind kind, Requests &request);
    // A request call: refused at once when too many wait, else the entry
    // make() returns linked in.
    template <typename Make>
    bool queueRequest(Requests &queue, JournalKind kind, Make make);
    // Answered entries, filled again by the next requests; its lines apart
    // from the fields before it.
    alignas(64) RequestPool pool_;
    RequestCombiner combiner_;
    // Requests refused since the last cycle said so; a line of its own, as
    // a flood's refused calls count here from every client thread.
    alignas(64) std::atomic<std::uint64_t> refused;
    Requests printerInformationRequests;
    Requests printerLogFileRequests;
    // The queues' lengths, written under the mutex whenever they change and
    // read without it: a flood's refused calls never wait for the mutex
    // that the update thread needs to take the queues.
    alignas(64) std::atomic<std::size_t> informationWaiting_;
    std::atomic<std::size_t> logFileWaiting_;
    // Under the mutex, after a queue changed.
    void queuesChanged();
    // What the run before a stop left queued, until restart drops it.
    Requests leftInformationRequests;
    Requests leftLogFileRequests;

    // Phases 2 and 3 of a cycle: the requests taken over, looked up in
    // snapshot, each answer passed through the faults.
    void answerRequests(Requests &informationRequests, Requests &logFileRequests,
                        const PrinterTable &snapshot, std::uint64_t cycle, std::uint64_t run);
    // Fills a missed request's nearest printer into its answer.
    void addNearest(Answer &answer, const PrinterLookup &lookup, const PrinterTable &snapshot);
    // Hands an answer held back by a late fault to its kind's subscriber.
    void deliverHeld(const Answer &answer, std::uint64_t cycle, std::uint64_t run);
    // Tells the observer of a delivered answer; not while unloading (at exit
    // what it writes to may be gone).
    void journalAnswer(const Answer &answer, std::uint64_t cycle);
    CycleObserver &observer_;
    // Used by the update thread only.
    const std::unique_ptr<FaultPolicy> faults;
};

#endif // FAUXPRINT_DISCOVERYUPDATER_H
