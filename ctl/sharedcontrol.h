// The control tool's side of the control segment: attach to the one that a
// running simulator created, check its layout, and wait on its words.
#ifndef FAUXPRINT_CTL_SHAREDCONTROL_H
#define FAUXPRINT_CTL_SHAREDCONTROL_H

#include "controllayout.h"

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
    // control segment.
    int attach();
    // The same, but quiet and without failing: false when there is none.
    bool attachQuietly();

    ControlBlock &block() { return *static_cast<ControlBlock *>(memory_.data()); }
    QSharedMemory &memory() { return memory_; }
    QString errorString() const { return memory_.errorString(); }

private:
    bool attached();

    QSharedMemory memory_;
};

// Seconds with at most three decimals ("0.05", "2"), 0 or more, into
// milliseconds. False for anything else.
bool parseSeconds(const QString &text, std::int64_t *millis);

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

// Waits on word until done() holds or the deadline passes; done is checked
// after every wake-up. When waiters is given, it counts this process among
// the sleepers, so that a writer that only wakes known sleepers wakes it.
bool waitUntil(std::atomic<std::uint32_t> &word, const Deadline &deadline,
               const std::function<bool()> &done,
               std::atomic<std::uint32_t> *waiters = nullptr);

#endif // FAUXPRINT_CTL_SHAREDCONTROL_H
