// The control tool as a test pipeline drives it, against the library in
// this process on the manual clock (plain output, no Google Benchmark):
//
// - one command through "fauxprint-ctl session", from writing the request
//   to reading its answer: status, set, journal --count and reset on the
//   example printers, median and 99th percentile over 1000 calls each;
// - "cycle --until-idle" on an idle simulator the same way;
// - the same commands as a process each, as the Node package ran them
//   before sessions, over 50 calls.
#include "benchhost.h"
#include "benchsession.h"
#include "fauxprint.h"

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void report(std::FILE *out, const char *what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::fprintf(out, "  %-40s median %8.3f ms, 99th percentile %8.3f ms\n", what,
                 values[values.size() / 2], values[values.size() * 99 / 100]);
}


double processCall(const QStringList &args)
{
    QProcess process;
    const Clock::time_point start = Clock::now();
    process.start(QStringLiteral(FAUXPRINT_CTL), args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main()
{
    QTemporaryDir work;
    std::FILE *figures = benchInScratchDirectory(work, QStringLiteral(EXAMPLE_PRINTERS));
    if (!figures)
        return 1;
    setenv("FAUXPRINT_CLOCK", "manual", 1);
    if (OrvDiscoveryInit() != 0)
        return 1;
    BenchSession session;
    if (!session.start())
        return 1;

    struct Command
    {
        const char *name;
        QByteArray args;
        QStringList line;
    };
    const Command commands[] = {
        { "status", R"(["status"])", { "status", "--json" } },
        { "set", R"(["set","3","--status","Sleep"])", { "set", "3", "--status", "Sleep" } },
        { "journal --count", R"(["journal","--count","--kind","request"])",
          { "journal", "--count", "--kind", "request" } },
        { "cycle --until-idle (idle)", R"(["cycle","--until-idle"])",
          { "cycle", "--until-idle" } },
        // The example printers read again, as a test runner's reset between
        // two tests does.
        { "reset", R"(["reset"])", { "reset" } },
    };
    // Announces the printers: from now on the simulator is idle.
    if (session.call(R"(["cycle","--until-idle"])") < 0)
        return 1;

    constexpr int Calls = 1000;
    std::fprintf(figures, "through one session, %d calls each:\n", Calls);
    for (const Command &command : commands) {
        std::vector<double> times;
        for (int i = 0; i < Calls; ++i) {
            const double ms = session.call(command.args);
            if (ms < 0)
                return 1;
            times.push_back(ms);
        }
        report(figures, command.name, times);
    }
    // The set and the reset above left printers to announce.
    session.call(R"(["cycle","--until-idle"])");

    constexpr int Processes = 50;
    std::fprintf(figures, "a process a call, %d calls each:\n", Processes);
    for (const Command &command : commands) {
        std::vector<double> times;
        for (int i = 0; i < Processes; ++i) {
            const double ms = processCall(command.line);
            if (ms < 0)
                return 1;
            times.push_back(ms);
        }
        report(figures, command.name, times);
    }
    std::fflush(figures);
    OrvDiscoveryTerminate();
    return 0;
}
