// Queue entries of requests, used again once answered. Internal to the
// library.
#ifndef FAUXPRINT_REQUESTPOOL_H
#define FAUXPRINT_REQUESTPOOL_H

#include <QtCore/QString>

#include <cstddef>
#include <list>
#include <mutex>

// The texts of one request, as the client gave them.
struct RequestTexts
{
    QString ip;
    QString hostname;
    QString modelname;
};

// A client thread fills an entry from its C texts; the update thread gives
// a cycle's entries back once they are answered. An entry taken again keeps
// its texts' buffers, so that short ASCII texts (most requests) cost no
// allocation, and the update thread frees nothing: under a flood it spent
// a third of its time giving the client threads' heaps back, one by one,
// what they had allocated.
class RequestPool
{
public:
    using Requests = std::list<RequestTexts>;

    // Entries kept for use again, at most; the rest are freed.
    static constexpr std::size_t MaxKept = 200000;
    // Texts longer than this give their buffers up once answered (trim).
    static constexpr int KeptCapacity = 64;

    RequestPool() = default;
    RequestPool(const RequestPool &) = delete;
    RequestPool &operator=(const RequestPool &) = delete;

    // A list of one entry holding the three texts, each read as
    // QString::fromUtf8 reads it. Throws std::bad_alloc for a text too large.
    Requests take(const char *ip, const char *hostname, const char *modelname);
    // Drops the buffers of texts longer than KeptCapacity: an answered
    // request, before its entry is given back.
    static void trim(RequestTexts &texts);
    // Takes answered's entries (trimmed); answered is empty afterwards.
    void giveBack(Requests &answered);

private:
    // Client threads take from a shard of their own, so that they rarely
    // wait for each other; a shard that runs dry refills from the kept
    // entries in one batch.
    static constexpr int Shards = 16;
    static constexpr std::size_t Batch = 32;
    struct alignas(64) Shard
    {
        std::mutex mutex;
        Requests entries;
    };
    Shard shards_[Shards];
    std::mutex keptMutex_;
    Requests kept_;
};

#endif // FAUXPRINT_REQUESTPOOL_H
