/*
 * Computes the distance with a single table row, so memory follows the shorter text, and gives up
 * early once limit is out of reach.
 */
#include "editdistance.h"

#include <QtCore/QVarLengthArray>

#include <algorithm>
#include <cstdlib>
#include <utility>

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
        // Keeps the previous row's value at j - 1, which the inner loop overwrites before needing
        // it.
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
        // Later rows cannot drop below this row's minimum, so the result is already above limit.
        if (smallest > limit)
            return limit + 1;
    }
    return row[bSize];
}
