/*
 * Turns the process's environment variables into settings held in one shared record, and gates
 * console output by a flag. readHostEnvironment refreshes the flag first, so that complaints about
 * the other variables already obey it, then parses without the lock and stores the results
 * together under it. The getters lock the same mutex and return copies; before the first read they
 * give the record's defaults.
 */
#include "hostenvironment.h"

#include "updatedelay.h"
#include "virtualtime.h"

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Only the exact value "1" counts: "true", "0" or an unset variable leaves the output on.
bool quietAsked()
{
    return qgetenv("FAUXPRINT_QUIET") == "1";
}

// An atomic outside Paths, so consolePrint needs no mutex. It takes its first value from the
// environment at first use, so a line printed before any readHostEnvironment obeys the variable
// too.
std::atomic<bool> &quiet()
{
    static std::atomic<bool> flag(quietAsked());
    return flag;
}

// The update thread reads the paths while a client thread may call
// OrvDiscoveryInit: every access holds the mutex, and copies.
struct Paths
{
    std::mutex mutex;
    QString definitionFile = QStringLiteral("./printers.xml");
    QString definitionName = QStringLiteral("printers.xml");
    QString logDirectory = QStringLiteral("./logs/");
    QString journalFile;
    HostTiming timing;
};

Paths &paths()
{
    static Paths instance;
    return instance;
}

} // namespace

namespace {

HostTiming readTiming(bool quiet)
{
    HostTiming timing;
    const QString clock = qEnvironmentVariable("FAUXPRINT_CLOCK");
    if (clock == QLatin1String("manual") || clock == QLatin1String("auto")
        || clock == QLatin1String("virtual")) {
        // "auto" sets this flag alone, which is what tells it from an unset variable.
        timing.clockGiven = true;
        timing.manualClock = clock == QLatin1String("manual");
        timing.virtualClock = clock == QLatin1String("virtual");
    } else if (!clock.isEmpty() && !quiet) {
        consolePrint(" [SIM] WARNING FAUXPRINT_CLOCK is \"%s\", not manual, auto or virtual: "
                     "ignored\n", clock.toUtf8().constData());
    }
    const QString epoch = qEnvironmentVariable("FAUXPRINT_EPOCH");
    std::int64_t epochMillis = 0;
    // The instant is parsed only to decide on the warning: epochMillis is dropped, as HostTiming
    // has no field for it.
    if (!epoch.isEmpty() && !parseInstant(epoch, &epochMillis) && !quiet)
        consolePrint(" [SIM] WARNING FAUXPRINT_EPOCH is \"%s\", not an ISO 8601 time with its "
                     "offset from UTC or milliseconds since the epoch: ignored\n",
                     epoch.toUtf8().constData());
    const QString delays = qEnvironmentVariable("FAUXPRINT_DELAYS");
    const QStringList limits = delays.split(QLatin1Char(','));
    // The limits are parsed straight into timing, so a refused pair can leave numbers behind:
    // "5,2" fails the last test with 5000 and 2000 stored. Readers must check delaysGiven before
    // using them.
    if (limits.size() == 2 && parseSeconds(limits[0].trimmed(), &timing.minMillis)
        && parseSeconds(limits[1].trimmed(), &timing.maxMillis)
        && timing.minMillis <= timing.maxMillis) {
        timing.delaysGiven = true;
    } else if (!delays.isEmpty() && !quiet) {
        consolePrint(" [SIM] WARNING FAUXPRINT_DELAYS is \"%s\", not MIN,MAX in seconds: "
                     "ignored\n", delays.toUtf8().constData());
    }
    return timing;
}

} // namespace

void readHostEnvironment(bool quietly)
{
    quiet() = quietAsked();
    const QString printers = qEnvironmentVariable("FAUXPRINT_PRINTERS");
    QString logs = qEnvironmentVariable("FAUXPRINT_LOG_DIR");
    if (logs.isEmpty())
        logs = QStringLiteral("./logs");
    // The log file's name is appended to this directly, so "logs" has to become "logs/".
    if (!logs.endsWith(QLatin1Char('/')))
        logs += QLatin1Char('/');
    const HostTiming timing = readTiming(quietly);
    Paths &p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.definitionFile = printers.isEmpty() ? QStringLiteral("./printers.xml") : printers;
    p.definitionName = printers.isEmpty() ? QStringLiteral("printers.xml") : printers;
    p.logDirectory = logs;
    p.journalFile = qEnvironmentVariable("FAUXPRINT_JOURNAL");
    p.timing = timing;
}

HostTiming hostTiming()
{
    // The returned copy is made before the guard releases the mutex, so no caller sees a
    // half-written record.
    std::lock_guard<std::mutex> lock(paths().mutex);
    return paths().timing;
}

QString journalFilePath()
{
    std::lock_guard<std::mutex> lock(paths().mutex);
    return paths().journalFile;
}

QString definitionFilePath()
{
    std::lock_guard<std::mutex> lock(paths().mutex);
    return paths().definitionFile;
}

QString definitionFileName()
{
    std::lock_guard<std::mutex> lock(paths().mutex);
    return paths().definitionName;
}

QString logDirectory()
{
    std::lock_guard<std::mutex> lock(paths().mutex);
    return paths().logDirectory;
}

void consolePrint(const char *format, ...)
{
    if (quiet())
        return;
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}
