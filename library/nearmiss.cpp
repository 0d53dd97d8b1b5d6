// The nearest printer to a request that matched none, for the journal: a
// developer whose client asks for the wrong text sees which printer it
// probably meant and how the texts differ.
//
// A hit never comes here. A miss looks at every in-use printer twice: first
// for the most fields equal (byte comparisons only), then for the edit
// distances of those printers alone, each distance cut off as soon as it
// cannot beat the best one so far.
#include "controllayout.h"
#include "documents.h"

#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Levenshtein distance over bytes, or a number above limit once the
// distance is known to be above it.
int editDistance(const char *a, int aSize, const char *b, int bSize, int limit)
{
    if (std::abs(aSize - bSize) > limit)
        return limit + 1;
    // The row runs over the shorter text (a printer's field is short).
    if (bSize > aSize) {
        std::swap(a, b);
        std::swap(aSize, bSize);
    }
    QVarLengthArray<int, 128> row(bSize + 1);
    for (int j = 0; j <= bSize; ++j)
        row[j] = j;
    for (int i = 1; i <= aSize; ++i) {
        int diagonal = row[0];
        row[0] = i;
        int smallest = row[0];
        for (int j = 1; j <= bSize; ++j) {
            const int above = row[j];
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({ above + 1, row[j - 1] + 1, diagonal + cost });
            diagonal = above;
            smallest = std::min(smallest, row[j]);
        }
        if (smallest > limit)
            return limit + 1;
    }
    return row[bSize];
}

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

    int mostEqual = -1;
    for (const Entry &entry : entries)
        mostEqual = std::max(mostEqual, equalFields(differing(entry)));

    NearMiss best;
    int bestDistance = INT_MAX;
    for (const Entry &entry : entries) {
        const std::uint8_t differs = differing(entry);
        if (equalFields(differs) != mostEqual)
            continue;
        // Entries come in slot order: a later one must be strictly nearer.
        const Text *texts[] = { &entry.ip, &entry.hostname, &entry.modelname };
        int distance = 0;
        for (int f = 0; f < 3 && distance < bestDistance; ++f) {
            if (differs & bits[f])
                distance += editDistance(keys[f].constData(), keys[f].size(), texts[f]->data,
                                         texts[f]->size, bestDistance - 1 - distance);
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best.slot = entry.slot;
            best.differs = differs;
        }
    }
    return best;
}
