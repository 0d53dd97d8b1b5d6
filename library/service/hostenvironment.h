// What the host process chose through its environment, and the one way the
// library writes to the console. Internal to the library.
//
//   FAUXPRINT_PRINTERS   the definition file (default ./printers.xml)
//   FAUXPRINT_LOG_DIR    the directory of the log files (default ./logs)
//   FAUXPRINT_QUIET=1    no console line from the library at all
//   FAUXPRINT_CLOCK      "manual": no update cycle but those that the control
//                        tool asks for; "auto": the random delays; "virtual":
//                        time stands still unless the control tool advances it
//   FAUXPRINT_EPOCH      where the virtual clock starts (an ISO 8601 UTC time
//                        or ms since the epoch; default the wall time)
//   FAUXPRINT_DELAYS     MIN,MAX: the delay limits in seconds, with up to
//                        three decimals, from the very first sleep on
//   FAUXPRINT_JOURNAL    a file that every journal entry is appended to
//
// OrvDiscoveryInit reads them, every time it is called. FAUXPRINT_QUIET,
// FAUXPRINT_CLOCK and FAUXPRINT_DELAYS are also read when the library is
// loaded, so that they hold before the first OrvDiscoveryInit too. Unset,
// everything is as it always was.
#ifndef FAUXPRINT_HOSTENVIRONMENT_H
#define FAUXPRINT_HOSTENVIRONMENT_H

#include <QtCore/QString>

#include <cstdint>

// At load (quiet) and at every OrvDiscoveryInit: reads the variables above.
// Complaints about unreadable values go to the console unless quiet.
void readHostEnvironment(bool quiet = false);

// The definition file to open, and its name as the console lines give it:
// "printers.xml" by default, else the path as the variable gave it.
QString definitionFilePath();
QString definitionFileName();

// Where log files go, ending in "/": "./logs/" by default.
QString logDirectory();

// What the variables asked for, as last read. Each is "not given" when the
// variable is unset or empty; a value that cannot be read is reported once
// by readHostEnvironment on the console and is not given either.
struct HostTiming
{
    bool clockGiven = false;
    bool manualClock = false;
    bool virtualClock = false;
    bool delaysGiven = false;
    std::int64_t minMillis = 0;
    std::int64_t maxMillis = 0;
};
HostTiming hostTiming();
// Empty when FAUXPRINT_JOURNAL is not set.
QString journalFilePath();

// printf to standard output and flush, unless the host asked for quiet.
void consolePrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif // FAUXPRINT_HOSTENVIRONMENT_H
