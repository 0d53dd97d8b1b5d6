/*
 * Checks a pair of delays given as text, derives the whole seconds for the table header, and
 * stores the exact milliseconds in the control segment under its lock.
 */
#include "delays.h"

#include "controlaccess.h"
#include "sharedcontrol.h"
#include "sharedsegment.h"

#include <climits>

bool parseDelays(const QString &minimum, const QString &maximum, Delays *delays)
{
    if (!parseSeconds(minimum, &delays->minMillis) || !parseSeconds(maximum, &delays->maxMillis))
        return false;
    // Rounding half up may add 500 ms, so 2147483646.5 s still rounds into an int, while
    // 2147483647 s is refused.
    if (delays->maxMillis + 500 > std::int64_t(INT_MAX) * 1000)
        return false;
    delays->minSeconds = roundedSeconds(delays->minMillis);
    delays->maxSeconds = roundedSeconds(delays->maxMillis);
    return true;
}

bool storeDelays(const Delays &delays)
{
    SharedControl control;
    if (!control.attachQuietly())
        return false;
    SegmentLock hold(control.memory());
    if (!hold.isLocked())
        return false;
    writeDelays(control.block(), delays.minMillis, delays.maxMillis);
    return true;
}

void wakeSimulator()
{
    ControlClient control;
    control.wake();
}
