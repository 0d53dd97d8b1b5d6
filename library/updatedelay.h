// The wait between two update cycles.
#ifndef FAUXPRINT_UPDATEDELAY_H
#define FAUXPRINT_UPDATEDELAY_H

#include <cstdint>
#include <utility>

// minimum + (r mod (maximum - minimum + 1)), drawn uniformly from the two
// limits inclusive. The span is computed in 64 bits, so no pair of limits
// overflows or divides by zero; limits in the wrong order are swapped. The
// result lies between the limits, so it always fits an int.
inline int updateDelay(int minimum, int maximum, std::uint32_t r)
{
    if (maximum < minimum)
        std::swap(minimum, maximum);
    const std::uint64_t span = std::uint64_t(std::int64_t(maximum) - minimum) + 1;
    return int(std::int64_t(minimum) + std::int64_t(r % span));
}

// The same rule in milliseconds, for sub-second delays. Both limits are at
// most a whole number of seconds that fits an int, times 1000, so the span
// cannot overflow.
inline std::int64_t updateDelayMillis(std::int64_t minimum, std::int64_t maximum,
                                      std::uint32_t r)
{
    if (maximum < minimum)
        std::swap(minimum, maximum);
    const std::uint64_t span = std::uint64_t(maximum - minimum) + 1;
    return minimum + std::int64_t(r % span);
}

#endif // FAUXPRINT_UPDATEDELAY_H
