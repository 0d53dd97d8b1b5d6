// Working on the control segment from either side: the futex wait and wake
// on its words, and the sequence-locked copy of journal entries.
#ifndef FAUXPRINT_CONTROLACCESS_H
#define FAUXPRINT_CONTROLACCESS_H

#include "controllayout.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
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
// it, the caller fills its fields, end stamps it. Writers are serialised by
// the caller; readers never hold anything up.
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
