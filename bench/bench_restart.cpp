// What a test runner pays between two tests, with the library in this
// process on the manual clock (plain output, no Google Benchmark):
//
// - one stop and start of a client as a test does it: OrvDiscoveryTerminate,
//   the three subscriptions, OrvDiscoveryInit; with the example printers
//   and with a full table (1000 printers, each with alerts), 200 rounds each;
// - "fauxprint-ctl reset" through a session on the full table, from writing
//   the request to reading its answer (the definition file read again by
//   the update thread), 200 calls, beside "status" through the same session
//   for the round trip alone, and the file's load into a table alone.
#include "benchhost.h"
#include "benchsession.h"
#include "definitions.h"
#include "fauxprint.h"
#include "printertable.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(std::FILE *out, const char *what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::fprintf(out, "  %-44s median %7.3f ms, 99th percentile %7.3f ms, worst %7.3f ms\n", what,
                 values[values.size() / 2], values[values.size() * 99 / 100], values.back());
}

void onNewPrinter(void *, const char *, int) {}
void onInformation(void *, const char *, unsigned long) {}
void onLogFile(void *, const char *, unsigned long) {}

bool subscribe()
{
    return OrvDiscoverySubscribe(onNewPrinter, nullptr) == 0
        && OrvPrinterInformationSubscribe(onInformation, nullptr) == 0
        && OrvPrinterLogFileSubscribe(onLogFile, nullptr) == 0;
}

// Milliseconds of each of `rounds` Terminate + subscribe + Init rounds;
// empty when one failed.
std::vector<double> restarts(int rounds)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        OrvDiscoveryTerminate();
        if (!subscribe() || OrvDiscoveryInit() != 0)
            return {};
        times.push_back(millis(Clock::now() - start));
    }
    return times;
}

// Every slot in use, with the fields and alerts a real printer has.
bool writeFullTable(const QString &path)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Printers>\n";
    for (int i = 0; i < 1000; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "  <Printer hostname=\"printer-" + n + "\" ip=\"10.1." + QByteArray::number(i / 250)
            + "." + QByteArray::number(i % 250 + 1) + "\" modelname=\"Orv Plotter A1\">\n"
            + "    <Information status=\"Awake\" firmwareVersion=\"3.4." + n
            + "\" printerType=\"Printer LP1\" partNumber=\"PA1-" + n + "\"/>\n"
            + "    <Alerts><Alert>Cyan ink low</Alert><Alert>Maintenance due</Alert></Alerts>\n"
            + "  </Printer>\n";
    }
    xml += "</Printers>\n";
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size();
}


double threadCpuMillis()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// One read of the definition file into a table, as a reset or an
// OrvDiscoveryInit does it first: false when it fails, else its wall and
// CPU milliseconds. On a loaded machine the two differ.
bool loadOnly(const QString &path, double *wall, double *cpu)
{
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadCpuMillis();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const DefinitionFile definitions = loadDefinitions(file);
    if (definitions.status != DefinitionStatus::Loaded)
        return false;
    std::unique_ptr<PrinterTable> table(new PrinterTable());
    fillRecords(*table, definitions);
    *cpu = threadCpuMillis() - cpuStart;
    *wall = millis(Clock::now() - start);
    return true;
}

int fail(std::FILE *figures, const char *what)
{
    std::fprintf(figures, "failed: %s\n", what);
    return 1;
}

} // namespace

int main()
{
    QTemporaryDir work;
    std::FILE *figures = benchInScratchDirectory(work, QStringLiteral(EXAMPLE_PRINTERS));
    if (!figures)
        return 1;
    setenv("FAUXPRINT_CLOCK", "manual", 1);
    if (!subscribe() || OrvDiscoveryInit() != 0)
        return fail(figures, "the first OrvDiscoveryInit");

    constexpr int Rounds = 200;
    std::fprintf(figures, "Terminate, subscribe, Init on the manual clock, %d rounds each:\n",
                 Rounds);
    std::vector<double> times = restarts(Rounds);
    if (times.empty())
        return fail(figures, "a restart with the example printers");
    report(figures, "example printers (6)", times);

    // Every OrvDiscoveryInit reads FAUXPRINT_PRINTERS again.
    const QString full = work.filePath(QStringLiteral("full.xml"));
    if (!writeFullTable(full))
        return fail(figures, "writing the full table");
    setenv("FAUXPRINT_PRINTERS", QFile::encodeName(full).constData(), 1);
    times = restarts(Rounds);
    if (times.empty())
        return fail(figures, "a restart with the full table");
    report(figures, "full table (1000 printers)", times);

    BenchSession session;
    if (!session.start())
        return fail(figures, "starting a session");
    // Announces the printers: the update thread waits for a cycle from now on.
    if (session.call(R"(["cycle","--until-idle"])") < 0)
        return fail(figures, "the first cycles");
    std::fprintf(figures, "through one session on the full table, %d calls each:\n", Rounds);
    struct Command
    {
        const char *name;
        QByteArray args;
    } const commands[] = { { "reset", R"(["reset"])" }, { "status", R"(["status"])" } };
    for (const Command &command : commands) {
        times.clear();
        for (int i = 0; i < Rounds; ++i) {
            const double ms = session.call(command.args);
            if (ms < 0)
                return fail(figures, command.name);
            times.push_back(ms);
        }
        report(figures, command.name, times);
    }
    times.clear();
    std::vector<double> cpuTimes;
    for (int i = 0; i < Rounds; ++i) {
        double wall = 0;
        double cpu = 0;
        if (!loadOnly(full, &wall, &cpu))
            return fail(figures, "loading the full table");
        times.push_back(wall);
        cpuTimes.push_back(cpu);
    }
    report(figures, "(the file's load into a table alone)", times);
    report(figures, "(the same, CPU time)", cpuTimes);
    std::fflush(figures);
    OrvDiscoveryTerminate();
    return 0;
}
