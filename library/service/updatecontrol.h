// What the update thread waits on and the host's start and end report to:
// the clock (automatic, manual or virtual), the delays, the random numbers
// and the reset. Declared by the service, implemented by the harness's
// control segment, wired once at load (hostwiring.cpp). Internal to the
// library.
#ifndef FAUXPRINT_UPDATECONTROL_H
#define FAUXPRINT_UPDATECONTROL_H

#include "controllayout.h"

#include <cstdint>
#include <functional>

class CycleObserver;

class UpdateControl
{
public:
    virtual ~UpdateControl() = default;

    // The host's life. claim: at every Init that starts the host, before
    // the printers go into the table; false (said on the console) when
    // another simulator owns the segments. initialised: at every Init once
    // the printers are in (restart: after Terminate, dropped the requests
    // it dropped); false when Init must fail. terminating: at Terminate.
    // ended: the host is going away or failed to start.
    virtual bool claim() = 0;
    virtual bool initialised(bool restart = false, int dropped = 0) = 0;
    virtual void terminating() = 0;
    virtual void ended() = 0;
    // At load: the clock and delays of the host's environment, for the
    // sleeps before the first Init.
    virtual void readHostTiming() = 0;

    // The loop's waits. clockMode: the clock in force. takeRequest (manual
    // clock): waits for one cycle request; false, having taken nothing,
    // when the thread stops or the clock changed. takeVirtualCycle (virtual
    // clock): waits for a cycle request or an advance reaching the next
    // cycle's instant, drawn with nextDelay (µs; *longest: the longest
    // delay as it stands). loopBegins (automatic clock): takes the cycle
    // requests made so far for the cycle about to start. sleep: the wait
    // between two cycles, ended early by wakeUp, a cycle request, a reset or
    // a change of the delays (longest, asked after each wake-up).
    virtual ClockMode clockMode() const = 0;
    virtual bool manualClock() const = 0;
    virtual bool takeRequest() = 0;
    virtual bool takeVirtualCycle(
        const std::function<std::int64_t(std::int64_t *longest)> &nextDelay) = 0;
    virtual void loopBegins() = 0;
    virtual void sleep(std::int64_t micros, const std::function<std::int64_t()> &longest = {}) = 0;
    virtual void wakeUp() = 0;

    // The wait before the next cycle for the table's delays in seconds, and
    // the longest of those waits (µs).
    virtual std::int64_t delayMicros(int minimumSeconds, int maximumSeconds) = 0;
    virtual std::int64_t longestDelayMicros(int minimumSeconds, int maximumSeconds) const = 0;

    // A reset asked for and not made yet; reset: its part after the printers
    // were reloaded (or failed to) and dropped requests were counted.
    virtual bool resetAsked() const = 0;
    virtual void reset(int dropped, bool reloaded) = 0;

    // What the cycle reports to.
    virtual CycleObserver &observer() = 0;
};

// The one instance of the process, made on first use (hostwiring.cpp).
UpdateControl &hostUpdateControl();

#endif // FAUXPRINT_UPDATECONTROL_H
