// The edit distance between two texts, as the near misses measure it: the
// journal's nearest printer in the library, verify's closest requests in the
// control tool.
#ifndef FAUXPRINT_EDITDISTANCE_H
#define FAUXPRINT_EDITDISTANCE_H

#include <climits>

// Levenshtein distance over bytes (UTF-8 as it is), or a number above limit
// once the distance is known to be above it.
int editDistance(const char *a, int aSize, const char *b, int bSize, int limit = INT_MAX - 1);

#endif // FAUXPRINT_EDITDISTANCE_H
