// What a near miss knows of every printer before it measures one: which
// printers hold a text equal to the request's, and a lower bound of each
// of their edit distances to the request's texts. Made once for a table
// snapshot, at its first miss (nearmiss.cpp), then asked per request.
//
// The bound is the difference of the two texts taken as bags of bytes: an
// insertion, a deletion or a substitution changes by at most one the number
// of bytes that either text holds more often than the other, so the
// distance is at least max(n, m) - common, n and m the two lengths and
// common the bytes that both hold (each counted as often as the text that
// holds it less often does). The counts are kept byte by byte across the
// printers, 16 printers a vector, so that one request's bounds for 1000
// printers cost a few thousand vector operations.
#ifndef FAUXPRINT_NEARINDEX_H
#define FAUXPRINT_NEARINDEX_H

#include "printertable.h"

#include <QtCore/QByteArray>
#include <QtCore/QVarLengthArray>
#include <QtCore/QVector>

#include <cstdint>

// Printers are counted in blocks of 16, one vector of byte counts each.
constexpr int NearBlock = 16;
constexpr int NearColumns = (PrinterSlots + NearBlock - 1) / NearBlock * NearBlock;

// One printer's text: its bytes and the hash the lookup compares.
struct NearText
{
    const char *data;
    int size;
    quint32 hash;
};

// One request's bounds, per printer in the order the index holds them:
// of each field's distance, and of their sum. Columns beyond the printers
// hold NoBound in total.
struct NearBounds
{
    static constexpr std::int16_t NoBound = 0x7fff;
    alignas(16) std::int16_t field[3][NearColumns];
    alignas(16) std::int16_t total[NearColumns];
    int columns = 0;
    int least = NoBound;   // the least total

    // Leaves the totals of printers (in their order) alone: the others'
    // become NoBound.
    void keep(const QVarLengthArray<int, 64> &printers);
    // Appends the printers whose total is bound, in their order.
    void at(int bound, QVarLengthArray<int, 64> &printers) const;
};

class NearIndex
{
public:
    // texts: count printers' ip, hostname and modelname, three a printer,
    // none longer than 255 bytes. The index points into them.
    NearIndex(const NearText *texts, int count);

    int count() const { return count_; }

    // Appends, in their order, the printers whose field's hash is hash.
    void sameHash(int field, quint32 hash, QVarLengthArray<int, 64> &printers) const;

    // Every printer's bounds against the three texts, none longer than
    // 4096 bytes (a near miss measures 256).
    void bounds(const QByteArray (&texts)[3], NearBounds &out) const;

private:
    static constexpr int Buckets = 1024;

    const NearText *texts_;
    int count_;
    int columns_;   // count_ rounded up to whole blocks
    // Per field: the row of each byte's counts, -1 for a byte that no
    // printer's text holds; the counts, a row of columns_ per byte held;
    // the texts' lengths; the printers by their hash's bucket.
    std::int16_t rows_[3][256];
    QVector<std::uint8_t> counts_[3];
    QVector<std::uint8_t> lengths_[3];
    QVector<int> bucketStart_[3];
    QVector<int> byBucket_[3];
};

#endif // FAUXPRINT_NEARINDEX_H
