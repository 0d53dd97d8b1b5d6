// A mutex for short sections that many threads want at once.
#ifndef FAUXPRINT_ADAPTIVEMUTEX_H
#define FAUXPRINT_ADAPTIVEMUTEX_H

#include <pthread.h>

// A thread that finds it held spins for a moment before it sleeps, so that
// a flood of callers does not pass the lock on through a sleep and a wake-up
// each (with a plain mutex eight threads queuing requests spent most of
// their time waking each other). Usable with std::lock_guard.
class AdaptiveMutex
{
public:
    AdaptiveMutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~AdaptiveMutex() { pthread_mutex_destroy(&mutex_); }
    AdaptiveMutex(const AdaptiveMutex &) = delete;
    AdaptiveMutex &operator=(const AdaptiveMutex &) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

#endif // FAUXPRINT_ADAPTIVEMUTEX_H
