// The nearest printer to a request that matched none, for the journal: a
// developer whose client asks for the wrong text sees which printer it
// probably meant and how the texts differ.
//
// A hit never comes here. A miss finds the printers with the most fields
// equal by the hashes of their texts, then measures the edit distances of
// those printers alone, each distance cut off as soon as it cannot beat the
// best one so far. When they are many (all of them, when no field is equal
// to any printer's), the index of the table's texts (nearindex.h) bounds
// every printer's distances at once, and the printers are measured from
// the lowest bound up until the bound passes the best distance: most are
// never measured.
#include "controllayout.h"
#include "documents.h"
#include "nearindex.h"
#include "nearpattern.h"
#include "printertable.h"

#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// A request's text is measured by its first Measured bytes: no printer's
// text is longer than 49 bytes (147 once malformed UTF-8 is re-encoded).
constexpr int Measured = 256;
// No distance measured reaches it: three texts of 256 bytes and 150.
constexpr int Unlimited = 1 << 20;
// Up to this many printers with the most fields equal are bounded one by
// one; more are bounded all at once by the index.
constexpr int FewCandidates = 16;

} // namespace

// The index, and the texts it points into.
struct PrinterLookup::Near
{
    Near(const std::vector<Entry> &entries, const QVector<quint32> (&hashes)[3])
        : texts(nearTexts(entries, hashes)), index(texts.constData(), int(entries.size()))
    {
    }

    static QVector<NearText> nearTexts(const std::vector<Entry> &entries,
                                       const QVector<quint32> (&hashes)[3])
    {
        QVector<NearText> texts;
        texts.reserve(int(entries.size()) * 3);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Text *fields[] = { &entries[i].ip, &entries[i].hostname, &entries[i].modelname };
            for (int f = 0; f < 3; ++f)
                texts.append({ fields[f]->data, fields[f]->size, hashes[f][int(i)] });
        }
        return texts;
    }

    QVector<NearText> texts;
    NearIndex index;
};

void PrinterLookup::NearDeleter::operator()(Near *near) const
{
    delete near;
}

const PrinterLookup::Near &PrinterLookup::near() const
{
    if (!near_)
        near_.reset(new Near(entries, fieldHashes));
    return *near_;
}

PrinterLookup::NearMiss PrinterLookup::nearest(const QString &ip, const QString &hostname,
                                               const QString &modelname) const
{
    const int count = int(entries.size());
    if (count == 0)
        return NearMiss();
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

    // The printers with the most fields equal, by their hashes first: the
    // three lists of equal hashes merged in the printers' order.
    const NearIndex &index = near().index;
    QVarLengthArray<int, 64> same[3];
    for (int f = 0; f < 3; ++f)
        index.sameHash(f, textHash(keys[f].constData(), keys[f].size()), same[f]);
    QVarLengthArray<int, 64> candidates;
    int mostEqual = 0;
    for (int heads[3] = { 0, 0, 0 };;) {
        int next = INT_MAX;
        for (int f = 0; f < 3; ++f) {
            if (heads[f] < same[f].size())
                next = std::min(next, same[f][heads[f]]);
        }
        if (next == INT_MAX)
            break;
        int fields = 0;
        for (int f = 0; f < 3; ++f) {
            if (heads[f] < same[f].size() && same[f][heads[f]] == next) {
                ++fields;
                ++heads[f];
            }
        }
        if (fields > mostEqual) {
            mostEqual = fields;
            candidates.clear();
        }
        if (fields == mostEqual)
            candidates.append(next);
    }
    // Two texts that differ under one hash: rare enough to count by the
    // bytes instead. With no hash equal, no text is.
    for (int i : candidates) {
        if (equalFields(differing(entries[std::size_t(i)])) == mostEqual)
            continue;
        candidates.clear();
        mostEqual = -1;
        for (int j = 0; j < count; ++j)
            mostEqual = std::max(mostEqual, equalFields(differing(entries[std::size_t(j)])));
        for (int j = 0; mostEqual > 0 && j < count; ++j) {
            if (equalFields(differing(entries[std::size_t(j)])) == mostEqual)
                candidates.append(j);
        }
        break;
    }
    const bool everyPrinter = mostEqual == 0;

    const QByteArray measured[] = { keys[0].left(Measured), keys[1].left(Measured),
                                    keys[2].left(Measured) };
    NearPattern patterns[] = { NearPattern(measured[0]), NearPattern(measured[1]),
                                NearPattern(measured[2]) };
    // The distance of the differing fields, or a number above limit once it
    // is known to be above it; bounds: a lower bound of each field's.
    const auto measure = [&](const Entry &entry, std::uint8_t differs, const int (&bounds)[3],
                             int limit) {
        const Text *texts[] = { &entry.ip, &entry.hostname, &entry.modelname };
        int rest = bounds[0] + bounds[1] + bounds[2];
        int distance = 0;
        for (int f = 0; f < 3; ++f) {
            if (!(differs & bits[f]))
                continue;
            rest -= bounds[f];
            // The most this text may add, the others' bounds still to come.
            const int most = limit - distance - rest;
            const int measuredDistance = patterns[f].distance(texts[f]->data, texts[f]->size, most);
            if (measuredDistance > most)
                return limit + 1;
            distance += measuredDistance;
        }
        return distance;
    };

    NearMiss best;
    int bestDistance = INT_MAX;
    int bestIndex = -1;
    const auto take = [&](int i, std::uint8_t differs, int distance) {
        bestDistance = distance;
        bestIndex = i;
        best.slot = entries[std::size_t(i)].slot;
        best.differs = differs;
    };

    if (!everyPrinter && candidates.size() <= FewCandidates) {
        for (int i : candidates) {
            const Entry &entry = entries[std::size_t(i)];
            const std::uint8_t differs = differing(entry);
            const Text *texts[] = { &entry.ip, &entry.hostname, &entry.modelname };
            // Candidates come in slot order: a later one must be strictly
            // nearer. One whose texts' bounds rule that out is not measured.
            int bounds[3] = { 0, 0, 0 };
            int bound = 0;
            for (int f = 0; f < 3 && bound < bestDistance; ++f) {
                if (differs & bits[f]) {
                    bounds[f] = patterns[f].bound(texts[f]->data, texts[f]->size);
                    bound += bounds[f];
                }
            }
            if (bound >= bestDistance)
                continue;
            const int distance = measure(entry, differs, bounds, bestDistance - 1);
            if (distance < bestDistance)
                take(i, differs, distance);
        }
        return best;
    }

    NearBounds bounds;
    index.bounds(measured, bounds);
    if (!everyPrinter)
        bounds.keep(candidates);
    const auto fieldBounds = [&](int i, std::uint8_t differs, int (&out)[3]) {
        for (int f = 0; f < 3; ++f)
            out[f] = (differs & bits[f]) ? bounds.field[f][i] : 0;
    };
    // Level by level from the least bound up, each in slot order, until the
    // bound passes the best distance measured.
    QVarLengthArray<int, 64> level;
    for (int bound = bounds.least; bound <= bestDistance && bound < NearBounds::NoBound;
         ++bound) {
        level.clear();
        bounds.at(bound, level);
        for (int i : level) {
            // An equal distance is nearer only from a lower slot.
            const int limit = bestIndex < 0 ? Unlimited
                              : i < bestIndex ? bestDistance : bestDistance - 1;
            if (bound > limit)
                continue;
            const std::uint8_t differs = differing(entries[std::size_t(i)]);
            int entryBounds[3];
            fieldBounds(i, differs, entryBounds);
            const int distance = measure(entries[std::size_t(i)], differs, entryBounds, limit);
            if (distance <= limit)
                take(i, differs, distance);
        }
    }
    return best;
}
