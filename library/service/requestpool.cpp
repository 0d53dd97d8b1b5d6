#include "requestpool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

namespace {

// Writes text into to as QString::fromUtf8 would read it. A short ASCII
// text goes into the buffer to holds, when to holds it alone.
void assign(QString &to, const char *text)
{
    const std::size_t size = std::strlen(text);
    if (size <= std::size_t(RequestPool::KeptCapacity)) {
        std::size_t ascii = 0;
        while (ascii < size && static_cast<unsigned char>(text[ascii]) < 0x80)
            ++ascii;
        if (ascii == size) {
            if (!to.isDetached() || std::size_t(to.capacity()) < size) {
                QString fresh;
                fresh.reserve(int(std::max<std::size_t>(size | 15, 15)));
                to.swap(fresh);
            }
            to.resize(int(size));
            QChar *out = to.data();
            for (std::size_t i = 0; i < size; ++i)
                out[i] = QLatin1Char(text[i]);
            return;
        }
    }
    to = QString::fromUtf8(text);
}

// Which shard the calling thread takes from: given out in turn at its
// first request. (A plain int: a thread-local object with a destructor
// would keep the library loaded past its unloading.)
int ownShard(int shards)
{
    static std::atomic<unsigned> next(0);
    thread_local int shard = -1;
    if (shard < 0)
        shard = int(next.fetch_add(1, std::memory_order_relaxed) % unsigned(shards));
    return shard;
}

void trimText(QString &text)
{
    if (text.capacity() > RequestPool::KeptCapacity)
        text = QString();
}

} // namespace

RequestPool::Requests RequestPool::take(const char *ip, const char *hostname,
                                        const char *modelname)
{
    Requests entry;
    Shard &shard = shards_[ownShard(Shards)];
    {
        std::lock_guard<std::mutex> lock(shard.mutex);
        if (shard.entries.empty()) {
            std::lock_guard<std::mutex> keptLock(keptMutex_);
            auto end = kept_.begin();
            std::advance(end, std::min(Batch, kept_.size()));
            shard.entries.splice(shard.entries.end(), kept_, kept_.begin(), end);
        }
        if (!shard.entries.empty())
            entry.splice(entry.end(), shard.entries, shard.entries.begin());
    }
    if (entry.empty())
        entry.emplace_back();
    RequestTexts &texts = entry.front();
    try {
        assign(texts.ip, ip);
        assign(texts.hostname, hostname);
        assign(texts.modelname, modelname);
    } catch (...) {
        texts = RequestTexts();
        giveBack(entry);
        throw;
    }
    return entry;
}

void RequestPool::trim(RequestTexts &texts)
{
    trimText(texts.ip);
    trimText(texts.hostname);
    trimText(texts.modelname);
}

void RequestPool::giveBack(Requests &answered)
{
    // Only this adds to the kept entries, so the room seen here can only
    // grow until the splice below. Whatever does not fit is cut off and
    // freed outside the lock: walking a long list under it would stall
    // every client thread that needs an entry meanwhile.
    std::size_t room;
    {
        std::lock_guard<std::mutex> lock(keptMutex_);
        room = MaxKept - std::min(MaxKept, kept_.size());
    }
    Requests freed;
    if (answered.size() > room) {
        auto cut = answered.begin();
        std::advance(cut, room);
        freed.splice(freed.end(), answered, cut, answered.end());
    }
    std::lock_guard<std::mutex> lock(keptMutex_);
    kept_.splice(kept_.end(), answered);
}
