// The nearest printer to a request that matched none, for the journal: a
// developer whose client asks for the wrong text sees which printer it
// probably meant and how the texts differ.
//
// A hit never comes here. A miss looks at every in-use printer once for the
// most fields equal, by the hashes of their texts that the lookup keeps,
// then measures the edit distances of those printers alone, each distance
// cut off as soon as it cannot beat the best one so far.
#include "controllayout.h"
#include "documents.h"
#include "editdistance.h"
#include "printertable.h"

#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// A request's text prepared for measuring many printers' texts against it:
// up to 64 bytes, the bit-parallel algorithm of Myers (in Hyyrö's form for
// the edit distance) takes a few word operations per byte of the printer's
// text; a longer text falls back to editDistance().
class Pattern
{
public:
    // The bit masks are made at the first distance measured: most near
    // misses measure one field only.
    explicit Pattern(const QByteArray &text) : text_(text), prepared_(false) {}

    int distance(const char *other, int otherSize, int limit)
    {
        const int size = text_.size();
        if (std::abs(size - otherSize) > limit)
            return limit + 1;
        if (size > 64)
            return editDistance(text_.constData(), size, other, otherSize, limit);
        if (size == 0)
            return otherSize;
        prepare();
        const std::uint64_t last = std::uint64_t(1) << (size - 1);
        std::uint64_t positive = ~std::uint64_t(0);
        std::uint64_t negative = 0;
        int score = size;
        for (int j = 0; j < otherSize; ++j) {
            const std::uint64_t equal = equal_[static_cast<unsigned char>(other[j])];
            const std::uint64_t vertical = equal | negative;
            const std::uint64_t horizontal = (((equal & positive) + positive) ^ positive) | equal;
            std::uint64_t up = negative | ~(horizontal | positive);
            std::uint64_t down = positive & horizontal;
            if (up & last)
                ++score;
            else if (down & last)
                --score;
            // Each byte left can lower the score by one at most.
            if (score - (otherSize - 1 - j) > limit)
                return limit + 1;
            up = (up << 1) | 1;
            down <<= 1;
            positive = down | ~(vertical | up);
            negative = up & vertical;
        }
        return score;
    }

private:
    void prepare()
    {
        if (prepared_)
            return;
        prepared_ = true;
        std::memset(equal_, 0, sizeof equal_);
        for (int i = 0; i < text_.size(); ++i)
            equal_[static_cast<unsigned char>(text_[i])] |= std::uint64_t(1) << i;
    }

    const QByteArray &text_;
    bool prepared_;
    std::uint64_t equal_[256];
};

} // namespace

PrinterLookup::NearMiss PrinterLookup::nearest(const QString &ip, const QString &hostname,
                                               const QString &modelname) const
{
    const QByteArray keys[] = { ip.toUtf8(), hostname.toUtf8(), modelname.toUtf8() };
    const std::uint8_t bits[] = { NearIp, NearHostname, NearModelname };
    const auto differing = [&](const Entry &entry) {
        const Text *texts[] = { &entry.ip, &entry.hostname, &entry.modelname };
        std::uint8_t differs = 0;
        for (int f = 0; f < 3; ++f) {
            if (texts[f]->size != keys[f].size()
                || std::memcmp(texts[f]->data, keys[f].constData(), std::size_t(texts[f]->size)))
                differs |= bits[f];
        }
        return differs;
    };
    const auto equalFields = [](std::uint8_t differs) {
        return 3 - ((differs & 1) + ((differs >> 1) & 1) + ((differs >> 2) & 1));
    };

    // The printers with the most fields equal, by their hashes first.
    const quint32 keyHashes[] = { textHash(keys[0].constData(), keys[0].size()),
                                  textHash(keys[1].constData(), keys[1].size()),
                                  textHash(keys[2].constData(), keys[2].size()) };
    const int count = int(entries.size());
    const quint32 *ipHashes = fieldHashes[0].constData();
    const quint32 *hostnameHashes = fieldHashes[1].constData();
    const quint32 *modelnameHashes = fieldHashes[2].constData();
    std::uint8_t equal[PrinterSlots];
    int mostEqual = 0;
    for (int i = 0; i < count; ++i) {
        const int fields = int(ipHashes[i] == keyHashes[0])
                           + int(hostnameHashes[i] == keyHashes[1])
                           + int(modelnameHashes[i] == keyHashes[2]);
        equal[i] = std::uint8_t(fields);
        mostEqual = std::max(mostEqual, fields);
    }
    QVarLengthArray<int, 64> candidates;
    for (int i = 0; i < count; ++i) {
        if (equal[i] == mostEqual)
            candidates.append(i);
    }
    // Two texts that differ under one hash: rare enough to count by the
    // bytes instead.
    for (int i : candidates) {
        if (equalFields(differing(entries[std::size_t(i)])) == mostEqual)
            continue;
        candidates.clear();
        mostEqual = -1;
        for (int j = 0; j < count; ++j)
            mostEqual = std::max(mostEqual, equalFields(differing(entries[std::size_t(j)])));
        for (int j = 0; j < count; ++j) {
            if (equalFields(differing(entries[std::size_t(j)])) == mostEqual)
                candidates.append(j);
        }
        break;
    }

    // No printer's text is longer than this: a request's text beyond it
    // only adds to every distance alike, and is not measured (a huge text
    // would cost its length times every printer's).
    constexpr int Measured = 256;
    const QByteArray measured[] = { keys[0].left(Measured), keys[1].left(Measured),
                                    keys[2].left(Measured) };
    Pattern patterns[] = { Pattern(measured[0]), Pattern(measured[1]), Pattern(measured[2]) };
    NearMiss best;
    int bestDistance = INT_MAX;
    for (int i : candidates) {
        const Entry &entry = entries[std::size_t(i)];
        const std::uint8_t differs = differing(entry);
        // Candidates come in slot order: a later one must be strictly nearer.
        const Text *texts[] = { &entry.ip, &entry.hostname, &entry.modelname };
        int distance = 0;
        for (int f = 0; f < 3 && distance < bestDistance; ++f) {
            if (differs & bits[f])
                distance += patterns[f].distance(texts[f]->data, texts[f]->size,
                                                 bestDistance - 1 - distance);
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best.slot = entry.slot;
            best.differs = differs;
        }
    }
    return best;
}
