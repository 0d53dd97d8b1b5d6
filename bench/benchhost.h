// What the benchmarks that load the library through its C interface share.
#ifndef FAUXPRINT_BENCH_BENCHHOST_H
#define FAUXPRINT_BENCH_BENCHHOST_H

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cstdio>

#include <unistd.h>

// Makes work, with a copy of the example printers, the working directory,
// and sends standard output to /dev/null: the library's own lines would
// drown the figures. Returns the stream for the figures, null on failure.
inline std::FILE *benchInScratchDirectory(const QTemporaryDir &work, const QString &printers)
{
    if (!work.isValid() || !QFile::copy(printers, work.filePath("printers.xml"))
        || !QDir::setCurrent(work.path()))
        return nullptr;
    std::fflush(stdout);
    std::FILE *figures = fdopen(dup(fileno(stdout)), "w");
    if (!figures || !std::freopen("/dev/null", "w", stdout))
        return nullptr;
    return figures;
}

#endif // FAUXPRINT_BENCH_BENCHHOST_H
