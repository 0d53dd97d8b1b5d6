// Working on the control segment from either side: the futex wait and wake
// on its words, the fault table's edits, cycle requests, and the
// sequence-locked copy of journal entries.
#ifndef FAUXPRINT_CONTROLACCESS_H
#define FAUXPRINT_CONTROLACCESS_H

#include "controllayout.h"
#include "updatedelay.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Sleeps while word holds expected, at most timeoutMicros (negative: no
// limit). Returns early when woken, when the word has changed already, or on
// a signal; callers check their condition again. Without FUTEX_PRIVATE_FLAG,
// so a process that maps the same segment can wake it.
inline void futexWait(std::atomic<std::uint32_t> &word, std::uint32_t expected,
                      std::int64_t timeoutMicros)
{
    timespec timeout{};
    timeout.tv_sec = time_t(timeoutMicros / 1000000);
    timeout.tv_nsec = long(timeoutMicros % 1000000) * 1000;
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT, expected,
            timeoutMicros < 0 ? nullptr : &timeout, nullptr, 0);
}

inline void futexWakeAll(std::atomic<std::uint32_t> &word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE, INT_MAX, nullptr,
            nullptr, 0);
}

// The start time of process pid in clock ticks after boot (field 22 of
// /proc/PID/stat), and its state letter; 0 when there is no such process.
// Together with the id it names one process: ids are reused, start times
// are not. Async-signal-safe: plain system calls only.
inline std::uint64_t processStartTime(int pid, char *state = nullptr)
{
    char path[48];
    char stat[1024];
    if (pid <= 0)
        return 0;
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    stat[n] = 0;
    // The command name may hold anything, ")" included: fields follow the
    // last ")".
    const char *p = std::strrchr(stat, ')');
    if (!p || p[1] != ' ')
        return 0;
    p += 2;
    if (state)
        *state = *p;
    // p is at field 3; the start time is field 22.
    for (int field = 3; field < 22; ++field) {
        p = std::strchr(p, ' ');
        if (!p)
            return 0;
        ++p;
    }
    return std::strtoull(p, nullptr, 10);
}

// Whether the simulator that block names still runs: it has not ended, and
// its process exists, is the same one, and is not a zombie.
inline bool hostAlive(const ControlBlock &block)
{
    if (block.state.load(std::memory_order_acquire) != HostRunning)
        return false;
    char state = 0;
    const std::uint64_t started = processStartTime(block.ownerPid, &state);
    return started != 0 && started == block.ownerStartTime && state != 'Z' && state != 'X';
}

// Stores delays in milliseconds together with the whole seconds that the
// table header gets for them (rounded, half up): the update thread takes the
// milliseconds while the header holds exactly those seconds. The caller
// holds the segment's lock; the version is odd while writing, so that the
// update thread, which reads without the lock, never takes half of them.
inline void writeDelays(ControlBlock &block, std::int64_t minMillis, std::int64_t maxMillis)
{
    block.delaysVersion.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_release);
    block.minMillis.store(minMillis, std::memory_order_relaxed);
    block.maxMillis.store(maxMillis, std::memory_order_relaxed);
    block.minSecondsWritten.store(roundedSeconds(minMillis), std::memory_order_relaxed);
    block.maxSecondsWritten.store(roundedSeconds(maxMillis), std::memory_order_relaxed);
    block.delaysSet.store(1, std::memory_order_relaxed);
    block.delaysVersion.fetch_add(1, std::memory_order_release);
}

// Draws the update thread's attention: it looks again at its requests and
// delays (a sleep in progress ends within the longest delay then).
inline void wakeUpdater(ControlBlock &block)
{
    block.wake.fetch_add(1, std::memory_order_acq_rel);
    futexWakeAll(block.wake);
}

// Whether a slot's fault needs the library still: set, or cleared with its
// printer and not journaled yet. `faultsSet` counts these slots. A fault
// cleared with its printer leaves its reason (ClearReason) and the mode it
// had in the first two reserved bytes until the library journals it.
inline bool faultPending(const SlotFault &fault)
{
    return fault.mode != FaultNone || fault.clearedReason != ClearNone;
}

// Makes step the one in force of fault's answer sequence: its mode and
// delays go where the cycle reads a fault's, with no use made of it yet.
inline void takeStep(SlotFault &fault, const FaultStep &step)
{
    fault.mode = step.mode;
    fault.lateCycles = step.lateCycles;
    fault.lateMillis = step.lateMillis;
    fault.stepUses = 0;
}

// Removes slot's fault together with its printer (reason: how the printer
// went) and leaves the mark that the library journals at its next cycle.
// The caller holds the segment's lock. False when the slot had no fault.
inline bool clearFaultWithPrinter(ControlBlock &block, int slot, ClearReason reason)
{
    if (slot < 0 || slot >= FaultSlots || block.faults[slot].mode == FaultNone)
        return false;
    SlotFault &fault = block.faults[slot];
    const std::uint8_t mode = fault.mode;
    fault = SlotFault{};
    fault.clearedReason = reason;
    fault.clearedMode = mode;
    // Pending before and after: the count stays.
    return true;
}

// Sets or clears one fault, keeping the count of set faults right; an
// answer sequence's steps (fault.steps of them) with it. The caller holds
// the segment's lock.
inline void storeFault(ControlBlock &block, int slot, const SlotFault &fault,
                       const FaultStep *steps = nullptr)
{
    if (steps)
        std::copy(steps, steps + fault.steps, block.steps[slot]);
    SlotFault &current = block.faults[slot];
    // A clear that the library has still to journal stays marked.
    SlotFault next = fault;
    next.clearedReason = current.clearedReason;
    next.clearedMode = current.clearedMode;
    if (!faultPending(current) && faultPending(next))
        block.faultsSet.fetch_add(1, std::memory_order_acq_rel);
    else if (faultPending(current) && !faultPending(next))
        block.faultsSet.fetch_sub(1, std::memory_order_acq_rel);
    current = next;
}

// Asks for one cycle and returns the request's number: every cycle that
// took this number or a later one started after the request.
inline std::uint32_t requestCycle(ControlBlock &block)
{
    const std::uint32_t request = block.cycleRequests.fetch_add(1, std::memory_order_acq_rel) + 1;
    wakeUpdater(block);
    return request;
}

// Whether the cycle that answers request has returned its last callback.
inline bool cycleDone(const ControlBlock &block, std::uint32_t request)
{
    return std::int32_t(block.doneRequests.load(std::memory_order_acquire) - request) >= 0;
}

// Asks the update thread to move the virtual clock to target, running every
// cycle due up to it, each at its own instant; returns the request's number.
inline std::uint32_t requestAdvance(ControlBlock &block, std::int64_t target)
{
    block.virtualTargetMs.store(target, std::memory_order_release);
    const std::uint32_t request =
        block.advanceRequests.fetch_add(1, std::memory_order_acq_rel) + 1;
    wakeUpdater(block);
    return request;
}

// Whether the advance that request asked for has ended.
inline bool advanceDone(const ControlBlock &block, std::uint32_t request)
{
    return std::int32_t(block.advancesDone.load(std::memory_order_acquire) - request) >= 0;
}

// The ring index of sequence number seq (from 1).
inline JournalEntry &journalSlot(ControlBlock &block, std::uint64_t seq)
{
    return block.journal[(seq - 1) % JournalEntries];
}

// Copies entry seq into out. False when it is no longer (or not yet) in the
// ring, or was being overwritten during the copy.
inline bool readJournalEntry(ControlBlock &block, std::uint64_t seq, JournalEntry &out)
{
    JournalEntry &entry = journalSlot(block, seq);
    if (entry.stamp.load(std::memory_order_acquire) != seq)
        return false;
    std::memcpy(reinterpret_cast<char *>(&out) + sizeof out.stamp,
                reinterpret_cast<const char *>(&entry) + sizeof entry.stamp,
                sizeof entry - sizeof entry.stamp);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (entry.stamp.load(std::memory_order_relaxed) != seq)
        return false;
    out.stamp.store(seq, std::memory_order_relaxed);
    return true;
}

// Writing entry seq in place: begin clears its stamp, so that readers skip
// it, the caller fills its fields, end stamps it. Each writer has begun a
// sequence number of its own (ControlBlock::journalBegun) and moves the
// head over it in order; readers never hold anything up.
inline JournalEntry &beginJournalEntry(ControlBlock &block, std::uint64_t seq)
{
    JournalEntry &target = journalSlot(block, seq);
    target.stamp.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    return target;
}

inline void endJournalEntry(JournalEntry &entry, std::uint64_t seq)
{
    entry.stamp.store(seq, std::memory_order_release);
}

#endif // FAUXPRINT_CONTROLACCESS_H
