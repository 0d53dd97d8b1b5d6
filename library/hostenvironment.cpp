/*
 * Keeps the host's choices in process-wide state that each readHostEnvironment call overwrites.
 * Function-local statics hold it, so the first caller builds it even ahead of that call: the quiet
 * flag from the environment, the paths from their defaults. The paths are changed and copied out
 * under one mutex, while the quiet flag is an atomic that consolePrint checks without locking.
 */
#include "hostenvironment.h"

#include <QtCore/QByteArray>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

bool quietAsked()
{
    // Exactly "1" counts: unset, "true" or "01" leave the console on.
    return qgetenv("FAUXPRINT_QUIET") == "1";
}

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
};

Paths &paths()
{
    static Paths instance;
    return instance;
}

} // namespace

void readHostEnvironment()
{
    quiet() = quietAsked();
    const QString printers = qEnvironmentVariable("FAUXPRINT_PRINTERS");
    QString logs = qEnvironmentVariable("FAUXPRINT_LOG_DIR");
    if (logs.isEmpty())
        logs = QStringLiteral("./logs");
    // "/tmp/j" becomes "/tmp/j/", while "/tmp/j/" stays as it is.
    if (!logs.endsWith(QLatin1Char('/')))
        logs += QLatin1Char('/');
    Paths &p = paths();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.definitionFile = printers.isEmpty() ? QStringLiteral("./printers.xml") : printers;
    p.definitionName = printers.isEmpty() ? QStringLiteral("printers.xml") : printers;
    p.logDirectory = logs;
}

QString definitionFilePath()
{
    // The returned copy is made before the lock is released, so a concurrent reload cannot change
    // it midway.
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
