// The wait between two update cycles.
#ifndef FAUXPRINT_UPDATEDELAY_H
#define FAUXPRINT_UPDATEDELAY_H

#include <QtCore/QString>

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

// The wait for limits given in milliseconds. Limits that are both whole
// seconds draw whole seconds, as the table header's limits do; only limits
// with a fraction draw milliseconds.
inline std::int64_t updateDelayMicros(std::int64_t minMillis, std::int64_t maxMillis,
                                      std::uint32_t r)
{
    if (minMillis % 1000 == 0 && maxMillis % 1000 == 0)
        return std::int64_t(updateDelay(int(minMillis / 1000), int(maxMillis / 1000), r)) * 1000000;
    return updateDelayMillis(minMillis, maxMillis, r) * 1000;
}

// Milliseconds as whole seconds for the table header: half a second and
// more rounds up.
inline int roundedSeconds(std::int64_t millis)
{
    return int((millis + 500) / 1000);
}

// Seconds with at most three decimals ("0.05", "2"), 0 to 2^31 - 1, into
// milliseconds: the form of every delay a user writes. False otherwise.
inline bool parseSeconds(const QString &text, std::int64_t *millis)
{
    const int point = text.indexOf(QLatin1Char('.'));
    const int wholeDigits = point < 0 ? text.size() : point;
    const int fractionDigits = point < 0 ? 0 : text.size() - point - 1;
    if (wholeDigits < 1 || wholeDigits > 10
        || (point >= 0 && (fractionDigits < 1 || fractionDigits > 3)))
        return false;
    std::int64_t whole = 0;
    for (int i = 0; i < wholeDigits; ++i) {
        const ushort c = text[i].unicode();
        if (c < '0' || c > '9')
            return false;
        whole = whole * 10 + (c - '0');
    }
    std::int64_t fraction = 0;
    for (int i = 0; i < 3; ++i) {
        ushort c = '0';
        if (i < fractionDigits)
            c = text[point + 1 + i].unicode();
        if (c < '0' || c > '9')
            return false;
        fraction = fraction * 10 + (c - '0');
    }
    if (whole > 2147483647)
        return false;
    *millis = whole * 1000 + fraction;
    return true;
}

#endif // FAUXPRINT_UPDATEDELAY_H
