// A request's text prepared for measuring many printers' texts against it
// (nearmiss.cpp). Internal to the library.
#ifndef FAUXPRINT_NEARPATTERN_H
#define FAUXPRINT_NEARPATTERN_H

#include "editdistance.h"

#include <QtCore/QByteArray>
#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

// A request's text prepared for measuring many printers' texts against it,
// at a cost that the printer's text bounds, not the request's:
// - up to 64 bytes, the bit-parallel algorithm of Myers (in Hyyrö's form
//   for the edit distance) takes a few word operations per byte of the
//   printer's text;
// - a longer text than the printer's is distance n - m + e away, n and m
//   the two lengths, where e is the least of 2 for each of the printer's
//   bytes left out and 1 for each set against a different byte of the
//   request's. e is found excess by excess, at most m of them, each one
//   pass over the printer's text that looks up the request's next equal
//   byte in its bit masks;
// - a text longer than 64 bytes and shorter than the printer's (only a
//   re-encoded printer text is that long) falls back to editDistance().
class NearPattern
{
public:
    // The bit masks are made at the first distance measured: most near
    // misses measure one field only.
    explicit NearPattern(const QByteArray &text) : text_(text), prepared_(false) {}

    // A lower bound of the distance, cheaper than the distance: the
    // difference in length, and when the request's text is the longer one
    // 1 for each of the printer's bytes that it never holds (that byte can
    // only be set against a different one, or left out).
    int bound(const char *other, int otherSize)
    {
        const int size = text_.size();
        if (otherSize > size)
            return otherSize - size;
        prepare();
        int missing = 0;
        for (int j = 0; j < otherSize; ++j) {
            const unsigned char byte = static_cast<unsigned char>(other[j]);
            missing += !((held_[byte >> 6] >> (byte & 63)) & 1);
        }
        return size - otherSize + missing;
    }

    // The distance, or a number above limit once it is known to be above
    // it.
    int distance(const char *other, int otherSize, int limit)
    {
        const int size = text_.size();
        if (std::abs(size - otherSize) > limit)
            return limit + 1;
        if (size == 0)
            return otherSize;
        if (size <= 64)
            return shortDistance(other, otherSize, limit);
        if (otherSize <= size)
            return longDistance(other, otherSize, limit);
        return editDistance(text_.constData(), size, other, otherSize, limit);
    }

private:
    int shortDistance(const char *other, int otherSize, int limit)
    {
        const int size = text_.size();
        prepare();
        const std::uint64_t last = std::uint64_t(1) << (size - 1);
        std::uint64_t positive = ~std::uint64_t(0);
        std::uint64_t negative = 0;
        int score = size;
        for (int j = 0; j < otherSize; ++j) {
            const std::uint64_t equal = first_[static_cast<unsigned char>(other[j])];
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

    // The request's text is the longer one. used[j]: how few of its bytes
    // the printer's first j bytes take at the excess reached so far (the
    // same at one and two less in below and twoBelow); Unused when they
    // cannot. A byte is set against the request's next equal byte for
    // nothing, or against its next byte whatever it is for 1, or left out
    // for 2. The fewest bytes taken leave the most choice after them.
    int longDistance(const char *other, int otherSize, int limit)
    {
        const int size = text_.size();
        const int base = size - otherSize;
        // Every byte set against a different one gives an excess of otherSize.
        const int most = std::min(otherSize, limit - base);
        constexpr int Unused = INT_MAX;
        prepare();
        QVarLengthArray<int, 160> rows(3 * (otherSize + 1));
        int *used = rows.data();
        int *below = used + otherSize + 1;
        int *twoBelow = below + otherSize + 1;
        for (int excess = 0; excess <= most; ++excess) {
            used[0] = 0;
            for (int j = 0; j < otherSize; ++j) {
                int fewest = Unused;
                if (used[j] != Unused) {
                    const int equal = nextEqual(used[j], static_cast<unsigned char>(other[j]));
                    if (equal >= 0)
                        fewest = equal + 1;
                }
                if (excess >= 1) {
                    fewest = std::min(fewest, below[j + 1]);
                    if (below[j] < size)
                        fewest = std::min(fewest, below[j] + 1);
                }
                if (excess >= 2)
                    fewest = std::min(fewest, twoBelow[j]);
                used[j + 1] = fewest;
            }
            if (used[otherSize] != Unused)
                return base + excess;
            std::swap(twoBelow, below);
            std::swap(below, used);
        }
        return limit + 1;
    }

    // The first position from from on where the request's text holds byte,
    // or -1.
    int nextEqual(int from, unsigned char byte) const
    {
        int word = from >> 6;
        if (word >= words_)
            return -1;
        std::uint64_t bits = masks(word)[byte] & (~std::uint64_t(0) << (from & 63));
        while (!bits) {
            if (++word == words_)
                return -1;
            bits = masks(word)[byte];
        }
        return word * 64 + __builtin_ctzll(bits);
    }

    void prepare()
    {
        if (prepared_)
            return;
        prepared_ = true;
        words_ = (text_.size() + 63) / 64;
        std::memset(first_, 0, sizeof first_);
        if (words_ > 1)
            rest_.reset(new std::uint64_t[std::size_t(words_ - 1) * 256]());
        std::memset(held_, 0, sizeof held_);
        for (int i = 0; i < text_.size(); ++i) {
            const unsigned char byte = static_cast<unsigned char>(text_[i]);
            masks(i >> 6)[byte] |= std::uint64_t(1) << (i & 63);
            held_[byte >> 6] |= std::uint64_t(1) << (byte & 63);
        }
    }

    const QByteArray &text_;
    bool prepared_;
    int words_ = 0;
    // The positions of each byte in the text, 64 a word: the first word
    // in place, the others (a text longer than 64 bytes) in rest_.
    std::uint64_t *masks(int word) { return word == 0 ? first_ : rest_.get() + (word - 1) * 256; }
    const std::uint64_t *masks(int word) const
    {
        return word == 0 ? first_ : rest_.get() + (word - 1) * 256;
    }
    std::uint64_t first_[256];
    std::unique_ptr<std::uint64_t[]> rest_;
    std::uint64_t held_[4];   // the bytes the text holds
};

#endif // FAUXPRINT_NEARPATTERN_H
