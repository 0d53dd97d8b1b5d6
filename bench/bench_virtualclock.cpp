// The virtual clock against the library in this process on the example
// printers, delays 1 to 5 s (plain output, no Google Benchmark):
//
// - "clock advance 1h" (about 1200 cycles) through "fauxprint-ctl
//   session", from writing the request to reading its answer, median and
//   worst over 10 rounds, and per cycle;
// - the same command as a process of its own, over 10 calls;
// - through the session again while a scenario's player waits for a step
//   far beyond, per cycle: the update thread looks at it before every
//   cycle.
#include "benchhost.h"
#include "benchsession.h"
#include "controllayout.h"
#include "fauxprint.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QSharedMemory>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void onNewPrinter(void *, const char *, int) {}

void report(std::FILE *out, const char *what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::fprintf(out, "  %-44s median %8.2f ms, worst %8.2f ms\n", what, values[values.size() / 2],
                 values.back());
}

} // namespace

int main()
{
    QTemporaryDir work;
    std::FILE *figures = benchInScratchDirectory(work, QStringLiteral(EXAMPLE_PRINTERS));
    if (!figures)
        return 1;
    setenv("FAUXPRINT_CLOCK", "virtual", 1);
    setenv("FAUXPRINT_SEED", "1", 1);
    OrvDiscoverySubscribe(onNewPrinter, nullptr);
    if (OrvDiscoveryInit() != 0)
        return 1;
    QSharedMemory control(QString::fromLatin1(ControlMemoryKey));
    if (!control.attach(QSharedMemory::ReadOnly))
        return 1;
    const ControlBlock &block = *static_cast<const ControlBlock *>(control.constData());
    BenchSession session;
    if (!session.start())
        return 1;

    constexpr int Rounds = 10;
    const QByteArray advance = "[\"clock\",\"advance\",\"1h\"]";
    std::vector<double> inSession, perCycle;
    std::uint64_t cycles = 0;
    for (int i = 0; i < Rounds; ++i) {
        const std::uint64_t before = block.cycles.load();
        const double ms = session.call(advance);
        if (ms < 0)
            return 1;
        const std::uint64_t ran = block.cycles.load() - before;
        cycles += ran;
        inSession.push_back(ms);
        perCycle.push_back(ms * 1000 / double(ran));
    }
    std::vector<double> asProcess;
    for (int i = 0; i < Rounds; ++i) {
        QProcess process;
        const Clock::time_point start = Clock::now();
        process.start(QStringLiteral(FAUXPRINT_CTL), { "clock", "advance", "1h" });
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            return 1;
        asProcess.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // A player whose one step lies a year ahead.
    QFile scenario(work.filePath(QStringLiteral("far.json")));
    if (!scenario.open(QIODevice::WriteOnly)
        || scenario.write("{\"steps\": [{\"at\": \"8760h\", \"args\": [\"seed\", \"1\"]}]}") < 0)
        return 1;
    scenario.close();
    QProcess player;
    player.setWorkingDirectory(work.path());
    player.start(QStringLiteral(FAUXPRINT_CTL), { "play", "far.json" });
    const Clock::time_point waitFrom = Clock::now();
    while (block.playerPid.load() == 0) {
        if (Clock::now() - waitFrom > std::chrono::seconds(30))
            return 1;
        QThread::msleep(5);
    }
    std::vector<double> withPlayer;
    for (int i = 0; i < Rounds; ++i) {
        const std::uint64_t before = block.cycles.load();
        const double ms = session.call(advance);
        if (ms < 0)
            return 1;
        withPlayer.push_back(ms * 1000 / double(block.cycles.load() - before));
    }
    player.kill();
    player.waitForFinished(10000);
    std::fprintf(figures, "clock advance 1h at delays 1 to 5 s, example printers, %d rounds "
                 "(%.0f cycles each on average):\n", Rounds, double(cycles) / Rounds);
    report(figures, "through a session", inSession);
    std::sort(perCycle.begin(), perCycle.end());
    std::fprintf(figures, "  %-44s median %8.1f us\n", "per cycle, through a session",
                 perCycle[perCycle.size() / 2]);
    report(figures, "as a process of its own", asProcess);
    std::sort(withPlayer.begin(), withPlayer.end());
    std::fprintf(figures, "  %-44s median %8.1f us\n", "per cycle, a scenario's player waiting",
                 withPlayer[withPlayer.size() / 2]);
    std::fflush(figures);
    OrvDiscoveryTerminate();
    return 0;
}
