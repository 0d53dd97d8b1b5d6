// The control tool's side of the control segment: the client's attachment
// (controlclient.h) with the tool's errors and exit statuses, and the waits
// on the segment's words.
#ifndef FAUXPRINT_CTL_SHAREDCONTROL_H
#define FAUXPRINT_CTL_SHAREDCONTROL_H

#include "controlclient.h"
#include "controllayout.h"
#include "controlowner.h"

#include <QtCore/QSharedMemory>
#include <QtCore/QString>

#include <chrono>
#include <cstdint>
#include <functional>

class SharedControl
{
public:
    SharedControl();
    ~SharedControl();
    SharedControl(const SharedControl &) = delete;
    SharedControl &operator=(const SharedControl &) = delete;

    // Attaches read-write to the simulator's control segment and checks its
    // magic, version and size. Returns an exit status, having printed the
    // error line: 3 without simulator, 1 when the simulator has no usable
    // control segment or it is not this user's own (see foreignObjects in
    // sharedsegment.h).
    int attach();
    // The same, and the simulator must be running: exit status 3 and "the
    // simulator ended" when it has terminated, exited or been killed.
    int attachLive();
    // The same as attach, but quiet and without failing: false when there
    // is none.
    bool attachQuietly();

    ControlBlock &block() { return *static_cast<ControlBlock *>(client_.memory().data()); }
    QSharedMemory &memory() { return client_.memory(); }
    QString errorString() const { return client_.errorString(); }

private:
    bool attached();

    ControlClient client_;
};

// A point in time that a wait must not pass.
class Deadline
{
public:
    explicit Deadline(std::int64_t millis);
    // Microseconds left, at least 0.
    std::int64_t left() const;
    bool passed() const { return left() <= 0; }

private:
    std::chrono::steady_clock::time_point end_;
};

enum class WaitResult {
    Done,        // done() held
    TimedOut,    // the deadline passed first
    Ended,       // the simulator ended (terminated, exited or killed) first
    Cancelled,   // cancelWaits() was called (the session's input ended)
};

// Waits on a word of block until done() holds, the deadline passes, the
// simulator that block belongs to ends, or the waits are cancelled; done is
// checked after every wake-up. An ending host wakes its waiters; one that
// was killed is noticed within a twentieth of a second. When waiters is
// given, it counts this process among the sleepers, so that a writer that
// only wakes known sleepers wakes it.
WaitResult waitUntil(const ControlBlock &block, std::atomic<std::uint32_t> &word,
                     const Deadline &deadline, const std::function<bool()> &done,
                     std::atomic<std::uint32_t> *waiters = nullptr);
// Ends every wait of this process, now and from now on.
void cancelWaits();
bool waitsCancelled();
// The error for a wait that did not end in Done: exit 3 and "the simulator
// ended", 1 and timedOut for a timeout, 1 and "cancelled".
int waitFailed(WaitResult result, const QString &timedOut);

#endif // FAUXPRINT_CTL_SHAREDCONTROL_H
