// What one update cycle and one direct query cost, next to the plain memory
// work they cannot avoid. Prints the figures, then the ratios.
//
// The store publishes a table of 1000 printers in use in a segment of this
// process (its own TMPDIR keeps it apart from a simulator that is running).
#include "controlsegment.h"
#include "discoverydata.h"
#include "discoveryupdater.h"
#include "documents.h"
#include "faults.h"
#include "fieldtext.h"
#include "printerinformation.h"
#include "printertable.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSharedMemory>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int Requests = 1000;

struct Request
{
    QString ip, hostname, modelname;
};

template <std::size_t N>
void put(char (&field)[N], const QByteArray &text)
{
    copyUtf8(field, N, text);
}

std::unique_ptr<PrinterTable> fullTable()
{
    std::unique_ptr<PrinterTable> table(new PrinterTable);
    std::memset(table.get(), 0, sizeof *table);
    table->minSeconds = 1;
    table->maxSeconds = 5;
    for (int i = 0; i < PrinterSlots; ++i) {
        PrinterRecord &r = table->records[i];
        r.inUse = 1;
        r.isNew = 1;
        const QByteArray n = QByteArray::number(i);
        put(r.hostname, "printer-" + n);
        put(r.ip, "192.168." + QByteArray::number(i / 256) + "." + QByteArray::number(i % 256));
        put(r.modelname, "Orv Plotter A" + n);
        put(r.firmwareVersion, "FW 2.1." + n);
        put(r.status, "Awake");
        put(r.partNumber, "PN-" + n);
        put(r.printerType, "Plotter");
        put(r.alerts[0], "Toner low");
        put(r.alerts[2], "Paper jam in tray " + n);
    }
    return table;
}

// Requests for printers at random slots, the same ones in every run.
std::vector<Request> randomRequests(const PrinterTable &table)
{
    std::mt19937 random(20240501);
    std::uniform_int_distribution<int> slot(0, PrinterSlots - 1);
    std::vector<Request> requests;
    for (int i = 0; i < Requests; ++i) {
        const PrinterRecord &r = table.records[slot(random)];
        requests.push_back({QString::fromUtf8(r.ip), QString::fromUtf8(r.hostname),
                            QString::fromUtf8(r.modelname)});
    }
    return requests;
}

struct Setup
{
    QTemporaryDir directory;
    std::unique_ptr<PrinterTable> table;
    std::vector<Request> requests;
    bool ok = false;

    Setup()
    {
        if (!directory.isValid() || !QDir::setCurrent(directory.path()))
            return;
        QFile definitions("printers.xml");
        if (!definitions.open(QIODevice::WriteOnly))
            return;
        definitions.write("<Printers></Printers>\n");
        definitions.close();
        if (!DiscoveryData::getInstance()->init())
            return;
        table = fullTable();
        requests = randomRequests(*table);
        QSharedMemory segment(QString::fromLatin1(SharedMemoryKey));
        if (!segment.attach() || std::size_t(segment.size()) < sizeof(PrinterTable))
            return;
        segment.lock();
        std::memcpy(segment.data(), table.get(), sizeof(PrinterTable));
        segment.unlock();
        ok = true;
    }
};

Setup *setup;

void ignoreDocument(void *, const char *document, unsigned long length)
{
    benchmark::DoNotOptimize(document);
    benchmark::DoNotOptimize(length);
}

// The snapshot as a cycle takes it: a heap table, filled by the store while
// it clears the flags (one whole-table copy under the segment's lock; it
// made three before, as many as the floor below).
void snapshot(benchmark::State &state)
{
    DiscoveryData *data = DiscoveryData::getInstance();
    for (auto _ : state) {
        std::unique_ptr<const PrinterTable> table(new PrinterTable(data->getPrinterTable(true)));
        benchmark::DoNotOptimize(table->records[0].isNew);
    }
}

// The floor: three plain copies of the same size.
void threeCopies(benchmark::State &state)
{
    std::vector<char> a(sizeof(PrinterTable), 1), b(sizeof(PrinterTable), 2),
        c(sizeof(PrinterTable), 3);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        std::memcpy(c.data(), a.data(), a.size());
        std::memcpy(a.data(), c.data(), a.size());
        benchmark::ClobberMemory();
    }
}

// Phase 2 of a cycle without the snapshot: 1000 requests for printers at
// random slots, looked up, answered and handed to a callback; then is given
// each answer.
template <typename Then>
void answerAll(benchmark::State &state, Then then)
{
    const PrinterTable &table = *setup->table;
    for (auto _ : state) {
        const PrinterLookup lookup(table);
        for (const Request &request : setup->requests) {
            const int slot = lookup.find(request.ip, request.hostname, request.modelname);
            const QByteArray document =
                informationDocument(request.hostname, slot >= 0 ? &table.records[slot] : nullptr);
            ignoreDocument(nullptr, document.constData(), document.size());
            then(request, slot, document);
        }
    }
    state.SetItemsProcessed(state.iterations() * Requests);
}

void informationAnswers(benchmark::State &state)
{
    answerAll(state, [](const Request &, int, const QByteArray &) {});
}

// The same requests missing every printer, each answered PRINTER_NOT_FOUND
// with its nearest printer found as the cycle finds it. change makes a
// request miss.
template <typename Change>
void missAll(benchmark::State &state, Change change)
{
    const PrinterTable &table = *setup->table;
    std::vector<Request> misses = setup->requests;
    for (Request &request : misses)
        change(request);
    for (auto _ : state) {
        const PrinterLookup lookup(table);
        for (const Request &request : misses) {
            const int slot = lookup.find(request.ip, request.hostname, request.modelname);
            const QByteArray document =
                informationDocument(request.hostname, slot >= 0 ? &table.records[slot] : nullptr);
            const PrinterLookup::NearMiss near =
                lookup.nearest(request.ip, request.hostname, request.modelname);
            benchmark::DoNotOptimize(near);
            ignoreDocument(nullptr, document.constData(), document.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * Requests);
}

// A typo in the model: one printer has the two other fields.
void nearMissAnswers(benchmark::State &state)
{
    missAll(state, [](Request &request) { request.modelname += QLatin1Char('x'); });
}

// Nothing equal to any printer: every printer's distances are measured.
void farMissAnswers(benchmark::State &state)
{
    missAll(state, [](Request &request) {
        request.ip = QStringLiteral("10.1.") + request.ip.mid(8);
        request.hostname = QStringLiteral("office-") + request.hostname.mid(8);
        request.modelname = QStringLiteral("Orv Sheetfeed ") + request.modelname.mid(13);
    });
}

// The same, with every text 256 bytes long: a client that sends long texts
// must not stall the cycle, whose misses cost about as much as with short
// ones.
void farMissLongAnswers(benchmark::State &state)
{
    const auto longText = [](const QString &text) {
        return text.repeated(256 / text.size() + 1).left(256);
    };
    missAll(state, [&longText](Request &request) {
        request.ip = longText(QStringLiteral("10.1.") + request.ip.mid(8));
        request.hostname = longText(QStringLiteral("office-") + request.hostname.mid(8));
        request.modelname = longText(QStringLiteral("Orv Sheetfeed ") + request.modelname.mid(13));
    });
}

// What a cycle with one far miss pays for it: the lookup of its snapshot,
// the index its first miss makes, and the miss.
void firstFarMiss(benchmark::State &state)
{
    const PrinterTable &table = *setup->table;
    Request request = setup->requests.front();
    request.ip = QStringLiteral("10.1.") + request.ip.mid(8);
    request.hostname = QStringLiteral("office-") + request.hostname.mid(8);
    request.modelname = QStringLiteral("Orv Sheetfeed ") + request.modelname.mid(13);
    for (auto _ : state) {
        const PrinterLookup lookup(table);
        const PrinterLookup::NearMiss near =
            lookup.nearest(request.ip, request.hostname, request.modelname);
        benchmark::DoNotOptimize(near);
    }
}

// The same answers, each journaled as the cycle journals it. The control
// segment is created on the first run, so the benchmarks before this one
// journal nothing.
void journaledAnswers(benchmark::State &state)
{
    ControlSegment &control = ControlSegment::instance();
    if (!control.block())
        control.initialised();
    if (!control.block()) {
        state.SkipWithError("no control segment");
        return;
    }
    answerAll(state, [&control](const Request &request, int slot, const QByteArray &document) {
        const Answer answer{ KindInformation, slot, StatusOk, document,
                             request.ip, request.hostname, request.modelname };
        control.delivered(answer, 1);
    });
}

// The entry that a client thread adds when it queues a request.
void journaledRequest(benchmark::State &state)
{
    ControlSegment &control = ControlSegment::instance();
    std::size_t next = 0;
    for (auto _ : state) {
        const Request &request = setup->requests[next++ % setup->requests.size()];
        control.requestQueued(KindInformationRequest, request.ip, request.hostname,
                              request.modelname);
    }
    control.requestsTaken(int(next));
}

// A whole cycle, snapshot included, answering 1000 queued requests.
void cycleWithRequests(benchmark::State &state)
{
    DiscoveryUpdater updater(ControlSegment::instance());
    updater.init();
    updater.newSubscriberToPrinterInformation(ignoreDocument, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        for (const Request &request : setup->requests)
            updater.requestPrinterInformation(request.ip, request.hostname, request.modelname);
        state.ResumeTiming();
        updater.runCycle();
    }
    state.SetItemsProcessed(state.iterations() * Requests);
}

// The same cycle once the control segment exists: every request and answer
// journaled.
void journaledCycle(benchmark::State &state)
{
    cycleWithRequests(state);
}

// The naive floor of one lookup: memcmp of one address against all 1000
// records' ip fields.
void memcmpScan(benchmark::State &state)
{
    const PrinterTable &table = *setup->table;
    char key[IpWidth] = "10.255.255.255";
    for (auto _ : state) {
        int matches = 0;
        for (const PrinterRecord &r : table.records)
            matches += std::memcmp(r.ip, key, sizeof key) == 0;
        benchmark::DoNotOptimize(matches);
        benchmark::DoNotOptimize(key);
    }
}

void directQuery(benchmark::State &state)
{
    PrinterInformation information;
    information.init();
    std::size_t next = 0;
    for (auto _ : state) {
        const QByteArray ip = setup->requests[next++ % setup->requests.size()].ip.toUtf8();
        char *buffer = nullptr;
        unsigned long size = 0;
        information.getPrinterInformation(ip.constData(), &buffer, size);
        benchmark::DoNotOptimize(buffer);
        delete[] buffer;
    }
}

void tableCopy(benchmark::State &state)
{
    std::vector<char> a(sizeof(PrinterTable), 1), b(sizeof(PrinterTable), 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
}

// Five runs each; the ratios use the medians.
void fiveRuns(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(snapshot)->Apply(fiveRuns);
BENCHMARK(threeCopies)->Apply(fiveRuns);
BENCHMARK(informationAnswers)->Apply(fiveRuns);
BENCHMARK(nearMissAnswers)->Apply(fiveRuns);
BENCHMARK(farMissAnswers)->Apply(fiveRuns);
BENCHMARK(farMissLongAnswers)->Apply(fiveRuns);
BENCHMARK(firstFarMiss)->Apply(fiveRuns);
BENCHMARK(cycleWithRequests)->Apply(fiveRuns);
BENCHMARK(memcmpScan)->Apply(fiveRuns);
BENCHMARK(directQuery)->Apply(fiveRuns);
BENCHMARK(tableCopy)->Apply(fiveRuns);
// Last: they create the control segment, and journal from then on.
BENCHMARK(journaledAnswers)->Apply(fiveRuns);
BENCHMARK(journaledRequest)->Apply(fiveRuns);
BENCHMARK(journaledCycle)->Apply(fiveRuns);

// Keeps each benchmark's median CPU time per iteration over its five runs, in
// microseconds: on a busy machine the wall-clock times also hold the waits
// for a processor.
class Reporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> micros;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate
                && run.aggregate_name == "median")
                micros[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Setup s;
    if (!s.ok) {
        std::fprintf(stderr, "cannot publish the benchmark table\n");
        return 1;
    }
    setup = &s;

    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto has = [&reporter](const char *name) { return reporter.micros.count(name) > 0; };
    const auto us = [&reporter](const char *name) { return reporter.micros[name]; };
    std::printf("\nRatios of median CPU times:\n");
    if (has("snapshot") && has("threeCopies"))
        std::printf("snapshot / three memcpy of the table:          %.2fx (limit 1.5x)\n",
                    us("snapshot") / us("threeCopies"));
    if (has("informationAnswers") && has("memcmpScan")) {
        const double perRequest = us("informationAnswers") / Requests;
        std::printf("information answer:                            %.0f ns/request, "
                    "%.2fx one memcmp scan of the ip fields (%.0f ns)\n",
                    perRequest * 1000, perRequest / us("memcmpScan"), us("memcmpScan") * 1000);
    }
    if (has("nearMissAnswers") && has("informationAnswers"))
        std::printf("near miss / hit (a typo in one field):         %.2fx (limit 3x), "
                    "%.0f ns/request\n",
                    us("nearMissAnswers") / us("informationAnswers"),
                    us("nearMissAnswers") / Requests * 1000);
    if (has("farMissAnswers") && has("informationAnswers"))
        std::printf("far miss / hit (no field equal to any):        %.2fx (limit 10x), "
                    "%.0f ns/request\n",
                    us("farMissAnswers") / us("informationAnswers"),
                    us("farMissAnswers") / Requests * 1000);
    if (has("farMissLongAnswers") && has("informationAnswers"))
        std::printf("far miss, 256-byte texts / hit:                %.2fx, %.0f ns/request, "
                    "%.0f ms a cycle of 1000 (limit 500 ms)\n",
                    us("farMissLongAnswers") / us("informationAnswers"),
                    us("farMissLongAnswers") / Requests * 1000, us("farMissLongAnswers") / 1000);
    if (has("firstFarMiss"))
        std::printf("a cycle's one far miss, its lookup and index:  %.1f us\n",
                    us("firstFarMiss"));
    if (has("cycleWithRequests"))
        std::printf("cycle of 1000 requests, snapshot included:     %.0f ns/request\n",
                    us("cycleWithRequests") / Requests * 1000);
    if (has("journaledAnswers") && has("informationAnswers"))
        std::printf("journaled answer / information answer:         %.2fx (limit 1.10x)\n",
                    us("journaledAnswers") / us("informationAnswers"));
    if (has("journaledRequest"))
        std::printf("journal entry of a queued request:             %.0f ns\n",
                    us("journaledRequest") * 1000);
    if (has("journaledCycle") && has("cycleWithRequests"))
        std::printf("journaled cycle / cycle of 1000 requests:      %.2fx\n",
                    us("journaledCycle") / us("cycleWithRequests"));
    if (has("directQuery") && has("tableCopy"))
        std::printf("getPrinterInformation / one copy of the table: %.2fx\n",
                    us("directQuery") / us("tableCopy"));
    std::fflush(stdout);
    return 0;
}
