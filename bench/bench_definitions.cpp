// Loading definition files: the largest legitimate one, files with more than
// the table holds, and the costliest hostile ones the loader's bounds still
// let through, or refuses late.
#include "definitions.h"

#include <QtCore/QBuffer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QByteArray field(char c, int bytes) { return QByteArray(bytes, c); }

// printers printers, every text at its full width, with alerts full alerts each.
QByteArray fullPrinters(int printers, int alerts)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Printers>\n";
    for (int i = 0; i < printers; ++i) {
        // The fillers are plain ASCII, so a text of 49 bytes is also 49 characters, whichever the
        // loader's limit counts.
        xml += "  <Printer hostname=\"" + field('h', 29) + "\" ip=\"" + field('1', 19)
            + "\" modelname=\"" + field('m', 49) + "\">\n    <Information status=\"" + field('s', 29)
            + "\" firmwareVersion=\"" + field('f', 49) + "\" printerType=\"" + field('t', 29)
            + "\" partNumber=\"" + field('p', 29) + "\"/>\n    <Alerts>\n";
        for (int a = 0; a < alerts; ++a)
            xml += "      <Alert>" + field('a', 99) + "</Alert>\n";
        xml += "    </Alerts>\n  </Printer>\n";
    }
    return xml + "</Printers>\n";
}

// A short file whose single alert grows when the parser expands it to entityLength times
// references characters. With 4000 and 20000, about 64 kB of file stands for 80,000,000
// characters; with 4000 and 1024, about 7 kB stands for 4,096,000.
QByteArray entityDocument(int entityLength, int references)
{
    return "<!DOCTYPE r [<!ENTITY e \"" + field('x', entityLength) + "\">]><r><Printer><Alerts><Alert>"
        + QByteArray("&e;").repeated(references) + "</Alert></Alerts></Printer></r>";
}

QByteArray fileOf(const QByteArray &head, const QByteArray &unit, const QByteArray &tail, int count)
{
    return head + unit.repeated(count) + tail;
}

// Times loading from memory, so no disk access is in the figure. An accepted file is also copied
// into a fresh table; a refused one costs only what the loader does before it gives up.
void load(benchmark::State &state, const QByteArray &content)
{
    bool accepted = false;
    for (auto _ : state) {
        // Each pass needs its own buffer, because reading moves the position towards the end. The
        // data has to be set before open.
        QBuffer buffer;
        buffer.setData(content);
        buffer.open(QIODevice::ReadOnly);
        const DefinitionFile file = loadDefinitions(buffer);
        accepted = file.status == DefinitionStatus::Loaded;
        if (accepted) {
            // Allocating and initialising the table is part of the measured time.
            std::unique_ptr<PrinterTable> table(new PrinterTable());
            benchmark::DoNotOptimize(fillRecords(*table, file));
        }
    }
    // Set after the loop, outside the timing. The file size is in units of 1024 bytes, and
    // accepted shows as 1 or 0, which tells a quick refusal from a quick load.
    state.counters["file_kB"] = content.size() / 1024.0;
    state.counters["accepted"] = accepted;
}

void registerAll()
{
    const QByteArray e4000 = field('x', 4000);
    // Sizes follow from the units: 255 nested elements, or 85 triples of Printer, Alerts and
    // Alert, make a depth of 256 with the root. The default attribute gives 2000 elements 4000
    // characters each, 8,000,000 from about 24 kB. The text at the size bound leaves 10 bytes for
    // 7 bytes of tags, so that file ends 3 bytes short of 64 MiB.
    const struct
    {
        const char *name;
        QByteArray content;
    } cases[] = {
        {"legitimate/1000 printers x 15 full alerts", fullPrinters(1000, 15)},
        {"surplus/15,001 printers x 15 full alerts", fullPrinters(15001, 15)},
        {"surplus/1000 printers x 40 full alerts", fullPrinters(1000, 40)},
        {"hostile/4000-char entity x 20000 (refused)", entityDocument(4000, 20000)},
        {"hostile/4000-char entity x 1024 (largest accepted)", entityDocument(4000, 1024)},
        {"hostile/default attribute x 2000 (refused)",
         fileOf("<!DOCTYPE r [<!ATTLIST Printer hostname CDATA \"" + e4000 + "\">]><r>",
                "<Printer/>", "</r>", 2000)},
        {"hostile/a million empty elements", fileOf("<r>", "<a/>", "</r>", 1000000)},
        {"hostile/a million empty printers", fileOf("<r>", "<Printer/>", "</r>", 1000000)},
        {"hostile/nesting at the depth bound",
         fileOf("<r>", QByteArray("<a>").repeated(255) + QByteArray("</a>").repeated(255), "</r>", 230)},
        {"hostile/printers nested to the depth bound",
         fileOf("<r>", QByteArray("<Printer><Alerts><Alert>").repeated(85) + field('x', 1000)
                           + QByteArray("</Alert></Alerts></Printer>").repeated(85), "</r>", 100)},
        {"hostile/deep nesting (refused)",
         fileOf("", "<a>", "", 1000000) + QByteArray("</a>").repeated(1000000)},
        {"hostile/one text at the size bound", fileOf("<r>", field('x', (64 << 20) - 10), "</r>", 1)},
        {"hostile/larger than the size bound (refused)", fileOf("<r>", field('x', 65 << 20), "</r>", 1)},
    };
    for (const auto &c : cases) {
        // The lambda keeps its own QByteArray, since cases is gone when the benchmarks run. The
        // copy shares the bytes, so large documents are not duplicated.
        const QByteArray content = c.content;
        benchmark::RegisterBenchmark(c.name, [content](benchmark::State &state) { load(state, content); })
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Builds every document up front, even those that a filter on the command line leaves out.
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
