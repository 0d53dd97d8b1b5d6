// Request calls that each need a short turn under the updater mutex, made
// by many client threads at once. A caller posts its request in a slot; the
// thread that holds the mutex links in every request posted by then, in one
// turn. A flood then passes the mutex on once for many requests instead of
// once for each, and the queue's and the journal's lines stay with the
// thread that holds it. Each request is still linked in and journaled under
// the mutex, so the journal lists requests in queue order. Internal to the
// library.
#ifndef FAUXPRINT_REQUESTCOMBINER_H
#define FAUXPRINT_REQUESTCOMBINER_H

#include "adaptivemutex.h"
#include "controllayout.h"
#include "requestpool.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cxxabi.h>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

class RequestCombiner
{
public:
    using Requests = RequestPool::Requests;

    // Runs link(queue, kind, request) under mutex, on this thread or on the
    // one that holds mutex meanwhile, and returns what it returned; what it
    // threw is thrown here. link must not call back into the combiner.
    template <typename Link>
    bool run(AdaptiveMutex &mutex, Requests &queue, JournalKind kind, Requests &request,
             Link link)
    {
        Slot *slot = claim();
        if (!slot) {
            // Every slot is taken: a turn of its own.
            std::lock_guard<AdaptiveMutex> lock(mutex);
            return link(queue, kind, request);
        }
        slot->queue = &queue;
        slot->kind = kind;
        slot->request = &request;
        slot->state.store(Posted, std::memory_order_release);
        // A moment's spin while another thread may link this one in, then
        // the processor left to the others between tries (the thread that
        // holds the mutex may need it), and at last the mutex, taken as any
        // thread takes it (sleeping if need be). A thread asleep on the
        // mutex would wait for it long after its request was linked in.
        try {
            for (int tries = 0; slot->state.load(std::memory_order_acquire) != Done;
                 ++tries) {
                if (tries % 16 == 0 && mutex.try_lock()) {
                    std::lock_guard<AdaptiveMutex> lock(mutex, std::adopt_lock);
                    combine(link);
                } else if (tries < Spins) {
                    pause();
                } else if (tries < Spins + Yields) {
                    std::this_thread::yield();
                } else {
                    std::lock_guard<AdaptiveMutex> lock(mutex);
                    combine(link);
                }
            }
        } catch (...) {
            // This thread is being cancelled inside a turn (in the journal
            // file's write), maybe before it came to its own request: that
            // request, whose list goes with the thread's stack, is taken
            // back under the mutex, so that no later turn links it in.
            std::lock_guard<AdaptiveMutex> lock(mutex);
            slot->failure = nullptr;
            slot->state.store(Free, std::memory_order_release);
            throw;
        }
        const bool accepted = slot->accepted;
        const std::exception_ptr failure = slot->failure;
        slot->failure = nullptr;
        slot->state.store(Free, std::memory_order_release);
        if (failure)
            std::rethrow_exception(failure);
        return accepted;
    }

private:
    enum State : std::uint32_t { Free, Claimed, Posted, Done };
    struct alignas(64) Slot
    {
        std::atomic<std::uint32_t> state{ Free };
        Requests *queue = nullptr;
        JournalKind kind = KindNone;
        Requests *request = nullptr;
        bool accepted = false;
        std::exception_ptr failure;
    };
    static constexpr int Slots = 32;
    static constexpr int Spins = 2000;
    static constexpr int Yields = 20000;

    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    Slot *claim()
    {
        // Each thread starts its search at a slot of its own.
        thread_local const unsigned first = nextFirst_.fetch_add(1, std::memory_order_relaxed);
        for (unsigned i = 0; i < unsigned(Slots); ++i) {
            Slot &slot = slots_[(first + i) % Slots];
            std::uint32_t expected = Free;
            if (slot.state.load(std::memory_order_relaxed) == Free
                && slot.state.compare_exchange_strong(expected, Claimed,
                                                      std::memory_order_acquire))
                return &slot;
        }
        return nullptr;
    }

    // Under the mutex: every request posted now, each answered in its slot.
    template <typename Link>
    void combine(Link &link)
    {
        for (Slot &slot : slots_) {
            if (slot.state.load(std::memory_order_acquire) != Posted)
                continue;
            try {
                slot.accepted = link(*slot.queue, slot.kind, *slot.request);
            } catch (abi::__forced_unwind &) {
                // This thread is being cancelled: the request's own thread
                // is told, and goes on.
                slot.failure = std::make_exception_ptr(
                    std::runtime_error("the thread queuing the request was cancelled"));
                slot.state.store(Done, std::memory_order_release);
                throw;
            } catch (...) {
                slot.failure = std::current_exception();
            }
            slot.state.store(Done, std::memory_order_release);
        }
    }

    std::array<Slot, Slots> slots_;
    static inline std::atomic<unsigned> nextFirst_{ 0 };
};

#endif // FAUXPRINT_REQUESTCOMBINER_H
