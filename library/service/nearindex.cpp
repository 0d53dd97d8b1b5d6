/*
 * Computes, a block of printers at a time, how far each printer's three texts must at least be
 * from a request's. The constructor lays out a table per field, with a row for each byte value in
 * use and a column for each printer, plus the printers grouped by hash. bounds combines the rows
 * of the request's bytes into a NearBounds, which keep and at then narrow and search. A printer's
 * number is its column throughout, and every list of printers made here is ascending.
 */
#include "nearindex.h"

#include <algorithm>
#include <cstring>

namespace {

// A printer's text is at most its field's width, three times over once
// malformed UTF-8 is re-encoded: its length and every byte's count fit in
// a byte.
static_assert(3 * ModelnameWidth <= 255 && 3 * HostnameWidth <= 255 && 3 * IpWidth <= 255,
              "a printer's text fits a byte's count");

// The vectors of GCC and Clang: plain operators, one SIMD instruction each
// where the processor has them.
using Bytes = std::uint8_t __attribute__((vector_size(NearBlock)));
using Shorts = std::int16_t __attribute__((vector_size(NearBlock)));
constexpr int ShortLanes = NearBlock / 2;

// Copying with memcpy asks no alignment of the source and breaks no aliasing rule.
Bytes loadBytes(const std::uint8_t *from)
{
    Bytes v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

Shorts loadShorts(const std::int16_t *from)
{
    Shorts v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

void storeShorts(std::int16_t *to, Shorts v)
{
    std::memcpy(to, &v, sizeof v);
}

// Widens the first eight bytes to 16 bits without sign, so 200 stays 200 and later sums have room
// beyond 255.
Shorts lowHalf(Bytes v)
{
    return __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7), Shorts);
}

Shorts highHalf(Bytes v)
{
    return __builtin_convertvector(__builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15),
                                   Shorts);
}

// A lane comparison yields all ones or zero per lane, so one set bit anywhere means a match.
bool any(Shorts v)
{
    std::uint64_t halves[2];
    std::memcpy(halves, &v, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

} // namespace

// The printers must be strictly ascending, since each gap between neighbours is filled in turn:
// with 16 columns, {2, 5} overwrites 0-1, 3-4 and 6-15. An empty list leaves only NoBound, in
// least too.
void NearBounds::keep(const QVarLengthArray<int, 64> &printers)
{
    int next = 0;
    least = NoBound;
    for (int i : printers) {
        std::fill(total + next, total + i, NoBound);
        least = std::min(least, int(total[i]));
        next = i + 1;
    }
    std::fill(total + next, total + columns, NoBound);
}

// Skips eight columns at once when none matches. Padding and dropped printers hold NoBound, so
// asking for that value would return them as well.
void NearBounds::at(int bound, QVarLengthArray<int, 64> &printers) const
{
    const std::int16_t wanted = std::int16_t(bound);
    for (int column = 0; column < columns; column += ShortLanes) {
        if (!any(loadShorts(total + column) == wanted))
            continue;
        for (int i = column; i < column + ShortLanes; ++i) {
            if (total[i] == wanted)
                printers.append(i);
        }
    }
}

// The count must not exceed PrinterSlots, or the columns would overrun the arrays of NearBounds.
// 17 printers take 32 columns; the spare ones keep counts and lengths of zero.
NearIndex::NearIndex(const NearText *texts, int count)
    : texts_(texts), count_(count),
      columns_((count + NearBlock - 1) / NearBlock * NearBlock)
{
    for (int f = 0; f < 3; ++f) {
        bool held[256] = {};
        for (int i = 0; i < count; ++i) {
            const NearText &text = texts[i * 3 + f];
            for (int j = 0; j < text.size; ++j)
                held[static_cast<unsigned char>(text.data[j])] = true;
        }
        int rows = 0;
        // Rows are numbered only for bytes that occur, which keeps the count table small.
        for (int byte = 0; byte < 256; ++byte)
            rows_[f][byte] = std::int16_t(held[byte] ? rows++ : -1);

        counts_[f].fill(0, rows * columns_);
        lengths_[f].fill(0, columns_);
        std::uint8_t *counts = counts_[f].data();
        std::uint8_t *lengths = lengths_[f].data();
        bucketStart_[f].fill(0, Buckets + 1);
        int *start = bucketStart_[f].data();
        for (int i = 0; i < count; ++i) {
            const NearText &text = texts[i * 3 + f];
            lengths[i] = std::uint8_t(text.size);
            for (int j = 0; j < text.size; ++j)
                ++counts[rows_[f][static_cast<unsigned char>(text.data[j])] * columns_ + i];
            // Counted one place late, so that the running sum below turns counts into start
            // positions. With printers in buckets 3, 3 and 5, bucket 3 spans 0 to 2 and bucket 5
            // spans 2 to 3.
            ++start[(text.hash % Buckets) + 1];
        }
        // Each bucket's printers in their order, after the buckets before it.
        for (int b = 0; b < Buckets; ++b)
            start[b + 1] += start[b];
        byBucket_[f].resize(count);
        // A copy of the starts serves as write positions, leaving bucketStart_ intact. Filling in
        // ascending order keeps each bucket in the order that keep needs.
        QVarLengthArray<int, Buckets> next;
        next.append(start, Buckets);
        for (int i = 0; i < count; ++i)
            byBucket_[f][next[int(texts[i * 3 + f].hash % Buckets)]++] = i;
    }
}

// Hashes 5 and 1029 share bucket 5, hence the comparison of the full hash. The texts themselves
// are not compared.
void NearIndex::sameHash(int field, quint32 hash, QVarLengthArray<int, 64> &printers) const
{
    const int bucket = int(hash % Buckets);
    const int *members = byBucket_[field].constData();
    for (int k = bucketStart_[field][bucket]; k < bucketStart_[field][bucket + 1]; ++k) {
        if (texts_[members[k] * 3 + field].hash == hash)
            printers.append(members[k]);
    }
}

void NearIndex::bounds(const QByteArray (&texts)[3], NearBounds &out) const
{
    // Per field, the bytes of the request's text that some printer's holds,
    // each with its count (the least of it and 255: no printer's text holds
    // a byte more often) and its row.
    struct Held
    {
        Bytes count;
        const std::uint8_t *row;
    };
    QVarLengthArray<Held, 64> held[3];
    Shorts longest[3];
    for (int f = 0; f < 3; ++f) {
        Q_ASSERT(texts[f].size() <= 4096);
        int counts[256] = {};
        for (const char c : texts[f])
            ++counts[static_cast<unsigned char>(c)];
        for (int byte = 0; byte < 256; ++byte) {
            // A byte that no printer holds adds nothing to the common count and is left out, but
            // it still counts in the request's length below.
            if (counts[byte] && rows_[f][byte] >= 0)
                held[f].append({ Bytes{} + std::uint8_t(std::min(counts[byte], 255)),
                                 counts_[f].constData() + rows_[f][byte] * columns_ });
        }
        // With at most 4096 bytes a text, three bounds sum to at most 12288, well within 16 bits
        // and below NoBound.
        longest[f] = Shorts{} + std::int16_t(texts[f].size());
    }

    Shorts least = Shorts{} + NearBounds::NoBound;
    for (int column = 0; column < columns_; column += NearBlock) {
        Shorts total[2] = {};
        for (int f = 0; f < 3; ++f) {
            Bytes common{};
            for (const Held &h : held[f]) {
                const Bytes c = loadBytes(h.row + column);
                // The byte lanes cannot wrap: the smaller counts add up to at most the printer's
                // text length, which is at most 255.
                common += c < h.count ? c : h.count;
            }
            const Bytes length = loadBytes(lengths_[f].constData() + column);
            const Shorts lengths[] = { lowHalf(length), highHalf(length) };
            const Shorts commons[] = { lowHalf(common), highHalf(common) };
            for (int half = 0; half < 2; ++half) {
                // For "abca" against "abbd", one a and one b are common, so the bound is 4 - 2 =
                // 2.
                const Shorts bound =
                    (lengths[half] > longest[f] ? lengths[half] : longest[f]) - commons[half];
                storeShorts(out.field[f] + column + half * ShortLanes, bound);
                total[half] += bound;
            }
        }
        for (int half = 0; half < 2; ++half) {
            storeShorts(out.total + column + half * ShortLanes, total[half]);
            // Only halves made up wholly of printers enter the minimum: a padding column has
            // length zero, and its total could undercut the real ones.
            if (column + (half + 1) * ShortLanes <= count_)
                least = total[half] < least ? total[half] : least;
        }
    }
    for (int i = count_; i < columns_; ++i)
        out.total[i] = NearBounds::NoBound;
    out.columns = columns_;
    std::int16_t lanes[ShortLanes];
    std::memcpy(lanes, &least, sizeof lanes);
    out.least = *std::min_element(lanes, lanes + ShortLanes);
    // Covers the printers in the last, partly filled half. With 20 printers the vectors covered 0
    // to 15, and this loop takes 16 to 19.
    for (int i = count_ / ShortLanes * ShortLanes; i < count_; ++i)
        out.least = std::min(out.least, int(out.total[i]));
}
