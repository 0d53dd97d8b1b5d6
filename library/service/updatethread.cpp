// The update thread: its owner, its loop, and the library's global objects.
#include "updatethread.h"

#include "discoverydata.h"
#include "discoveryupdater.h"
#include "hostenvironment.h"
#include "printertable.h"
#include "updatecontrol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cxxabi.h>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// What one update thread shares with the threads that stop it. Each start
// has its own, on the heap: freed by the owner once it joined the thread,
// or by a thread left inside a host's callback (a new start came before
// that callback returned) when it ends. One left behind at exit is never
// freed: the thread may still return into it.
struct ThreadState
{
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool detached = false;   // the thread frees this when it ends
    std::atomic<bool> stop{ false };
    CallbackGate gate;
};

// Owns the update thread. It starts one at load and one at each restart
// (OrvDiscoveryInit after OrvDiscoveryTerminate). Its destructor runs when
// the library is unloaded or the process exits and stops the thread
// without waiting for it for good.
class UpdaterThread
{
public:
    UpdaterThread(UpdateControl &control, void (*body)(ThreadState &, UpdateControl &));
    ~UpdaterThread();

    // Starts a new thread. One still inside a callback of the run before is
    // left to end when that callback returns; it delivers nothing more.
    void start();
    // Sets the stop flag and ends the sleep in progress. Then waits until the
    // thread has ended, but never for a callback: not on the update thread
    // itself, and not while the thread is inside a callback (it delivers
    // nothing more and ends when that callback returns). True when the
    // thread has ended.
    bool stop();
    // Whether the thread of the last start has ended (a stopped one left
    // inside a callback ends when that callback returns).
    bool ended();
    // Sleeps the update thread; returns early when the thread is stopped,
    // or when the control tool asks for a cycle.
    void sleep(std::int64_t micros, const std::function<std::int64_t()> &longest);

private:
    void requestStop();

    UpdateControl &control;
    void (*body)(ThreadState &, UpdateControl &);
    ThreadState *state = nullptr;
    std::mutex joinMutex;
    std::thread thread;
};

// Set on every update thread: a restart from a callback is refused.
thread_local bool onUpdateThreadFlag = false;

void runUpdateLoop(ThreadState &state, UpdateControl &control);

} // namespace

// Defined in this unit, before the thread's owner, so that they are made
// before it and outlive it.
// The store first, then the update control, which is destroyed before it.
DiscoveryData *const discoveryData_ = DiscoveryData::getInstance();
UpdateControl &updateControl_ = hostUpdateControl();
DiscoveryUpdater &discoveryUpdater_ = *new DiscoveryUpdater(updateControl_.observer());
std::atomic<bool> exitCommand(false);
std::atomic<bool> initialized(false);

namespace {

// Last, so that it is destroyed, and the thread stopped, before the objects
// above. The store's singleton and the update control's, both made above,
// outlive it as well.
UpdaterThread updaterThread_(updateControl_, runUpdateLoop);

UpdaterThread::UpdaterThread(UpdateControl &hostControl,
                             void (*threadBody)(ThreadState &, UpdateControl &))
    : control(hostControl), body(threadBody)
{
    // The clock and delays hold from the first sleep on.
    readHostEnvironment(true);
    control.readHostTiming();
    start();
}

void UpdaterThread::start()
{
    std::lock_guard<std::mutex> lock(joinMutex);
    if (thread.joinable()) {
        std::unique_lock<std::mutex> stateLock(state->mutex);
        if (state->ended) {
            stateLock.unlock();
            thread.join();
            delete state;
        } else {
            state->detached = true;
            stateLock.unlock();
            thread.detach();
        }
    } else {
        delete state;
    }
    state = new ThreadState;
    // Through a lambda of this unit: a plain function pointer would export
    // std::thread's state type for it.
    thread = std::thread([run = body, &threadState = *state, &control = control] {
        onUpdateThreadFlag = true;
        DiscoveryUpdater::useGate(&threadState.gate);
        run(threadState, control);
        std::unique_lock<std::mutex> ended(threadState.mutex);
        threadState.ended = true;
        threadState.changed.notify_all();
        if (threadState.detached) {
            ended.unlock();
            delete &threadState;
        }
    });
}

// A host may exit, or unload the library, while the update thread is inside
// one of its callbacks and cannot return (a Node.js layer waits there for
// the JavaScript thread, which is the one exiting). Joining would hang the
// exit. So the thread gets a bounded time to end; after that it is left
// alone, detached, with what it still needs (the updater and ThreadState)
// never freed. Once stopped it touches nothing else, and the process ends
// it when it exits.
UpdaterThread::~UpdaterThread()
{
    std::lock_guard<std::mutex> lock(joinMutex);
    control.ended();
    discoveryUpdater_.stop(true);
    if (!thread.joinable())
        return;
    requestStop();
    // A callback that ends the process runs this on the update thread itself.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        return;
    }
    std::unique_lock<std::mutex> stateLock(state->mutex);
    const bool ended = state->changed.wait_for(stateLock, std::chrono::seconds(1),
                                               [this] { return state->ended; });
    stateLock.unlock();
    if (ended)
        thread.join();
    else
        thread.detach();
}

void UpdaterThread::requestStop()
{
    discoveryUpdater_.stop();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        exitCommand = true;
        state->stop = true;
        state->changed.notify_all();
    }
    control.wakeUp();
}

bool UpdaterThread::stop()
{
    std::lock_guard<std::mutex> lock(joinMutex);
    requestStop();
    if (state->gate.close())
        return false;
    if (thread.get_id() == std::this_thread::get_id())
        return false;
    if (thread.joinable())
        thread.join();
    return true;
}

bool UpdaterThread::ended()
{
    std::lock_guard<std::mutex> lock(joinMutex);
    if (!state)
        return true;
    std::lock_guard<std::mutex> stateLock(state->mutex);
    return state->ended;
}

// The update control's wait, which another process can end;
// requestStop ends it as well.
void UpdaterThread::sleep(std::int64_t micros, const std::function<std::int64_t()> &longest)
{
    control.sleep(micros, longest);
}

// Back to the start, between two cycles: the printers reloaded, requests
// and held answers dropped, and the update control's part.
void resetSimulator(UpdateControl &control)
{
    const bool reloaded = discoveryData_->init();
    const int dropped = discoveryUpdater_.dropWaiting();
    control.reset(dropped, reloaded);
}

void runUpdateLoop(ThreadState &state, UpdateControl &control)
{
    std::srand(unsigned(std::time(nullptr)));
    // The wait before the next cycle as the delays stand now (µs), and the
    // longest of them.
    const auto nextDelay = [&control](std::int64_t *longest) {
        int lowest = 0;
        int highest = 0;
        discoveryData_->readDelays(&lowest, &highest);
        *longest = control.longestDelayMicros(lowest, highest);
        return control.delayMicros(lowest, highest);
    };
    int minimum = discoveryData_->getMinSeconds();
    int maximum = discoveryData_->getMaxSeconds();
    bool sleepFirst = false;
    while (!state.stop) {
        // Read once: OrvDiscoveryInit on another thread may set it meanwhile.
        const bool running = initialized;
        if (running && control.resetAsked()) {
            resetSimulator(control);
            minimum = discoveryData_->getMinSeconds();
            maximum = discoveryData_->getMaxSeconds();
            sleepFirst = true;
            continue;
        }
        if (sleepFirst) {
            sleepFirst = false;
            // The virtual clock draws its delays when it waits for a cycle:
            // no sleep, and no draw that would shift its sequence.
            if (running && control.clockMode() == ClockVirtual)
                continue;
            // The limits as the store has them now: a sleep drawn from what
            // the thread read at its start, before Init loaded the printers,
            // would not be the delays FAUXPRINT_DELAYS gave. (Without the
            // store's lock: waiting for it while Init loads would move this
            // draw behind Init's seed, and shift a seeded run's sequence.)
            minimum = discoveryData_->getMinSeconds();
            maximum = discoveryData_->getMaxSeconds();
            const std::int64_t delay = control.delayMicros(minimum, maximum);
            // A change of the delays wakes the sleep: it then ends within
            // the new longest delay.
            if (delay > 0)
                updaterThread_.sleep(delay, [&control] {
                    int lowest = 0;
                    int highest = 0;
                    discoveryData_->readDelays(&lowest, &highest);
                    return control.longestDelayMicros(lowest, highest);
                });
            continue;
        }
        // On the manual clock a cycle runs only when the control tool asks
        // for one, and the thread waits for that instead of sleeping; on the
        // virtual clock it waits for that or for an advance of the clock that
        // reaches the next cycle's instant. When the clock turns automatic, a
        // delay comes before the next cycle.
        const ClockMode clock = running ? control.clockMode() : ClockAuto;
        const bool manual = clock == ClockManual;
        if (clock == ClockVirtual && !control.takeVirtualCycle(nextDelay)) {
            sleepFirst = !state.stop && control.clockMode() == ClockAuto;
            if (sleepFirst)
                discoveryData_->readDelays(&minimum, &maximum);
            continue;
        }
        if (manual && !control.takeRequest()) {
            // The delays may have changed since the last cycle read them.
            if (!state.stop && !control.manualClock()) {
                // 1.7 MB: on the heap, never on this thread's stack.
                std::unique_ptr<PrinterTable>(new PrinterTable(discoveryData_->getPrinterTable(false)));
                minimum = discoveryData_->getMinSeconds();
                maximum = discoveryData_->getMaxSeconds();
            }
            sleepFirst = true;
            continue;
        }
        // The cycle below serves the requests made so far. Before the
        // library runs (the update control made, Init not yet done) no
        // cycle runs, and a request made meanwhile waits for the first one
        // that does: taken here, it would never be answered.
        if (clock == ClockAuto && running)
            control.loopBegins();
        if (running) {
            try {
                discoveryUpdater_.runCycle();
            } catch (abi::__forced_unwind &) {
                throw;
            } catch (...) {
                // Each answer has its own guard; this is for the snapshot.
                consolePrint(" [DiscoveryUpdater] ERROR update cycle failed\n");
            }
            // Stopped: nothing more to touch, not even the store (at exit it
            // may be gone).
            if (state.stop)
                break;
            minimum = discoveryData_->getMinSeconds();
            maximum = discoveryData_->getMaxSeconds();
        }
        sleepFirst = clock == ClockAuto;
    }
}

} // namespace

bool onUpdateThread()
{
    return onUpdateThreadFlag;
}

void startUpdateThread()
{
    updaterThread_.start();
}

bool stopUpdateThread()
{
    return updaterThread_.stop();
}

bool updateThreadEnded()
{
    return updaterThread_.ended();
}

bool startHost(UpdateControl &control)
{
    if (!control.claim())
        return false;
    if (discoveryData_->init() && discoveryUpdater_.init())
        return true;
    control.ended();
    return false;
}

