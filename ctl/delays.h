// The delays between update cycles that the delays command sets: parsed from
// seconds with decimals, and stored in the control segment beside the table
// header's whole seconds.
#ifndef FAUXPRINT_CTL_DELAYS_H
#define FAUXPRINT_CTL_DELAYS_H

#include <QtCore/QString>

#include <cstdint>

struct Delays
{
    std::int64_t minMillis;
    std::int64_t maxMillis;
    int minSeconds;   // what goes into the table header: rounded, half up
    int maxSeconds;
};
bool parseDelays(const QString &minimum, const QString &maximum, Delays *delays);
// Stores the delays in the control segment; false without one.
bool storeDelays(const Delays &delays);
// Wakes the update thread, when there is a simulator with a control segment,
// so that it takes new delays at once.
void wakeSimulator();

#endif // FAUXPRINT_CTL_DELAYS_H
