// fauxprint-ctl: the control window's actions from the command line. It
// attaches to the segment of a running simulator, never creates one, and
// makes every change as one locked edit of the whole table.

#include "definitionwriter.h"
#include "definitions.h"
#include "fieldtext.h"
#include "printerfields.h"
#include "printertable.h"
#include "sharedtable.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>
#include <QtXml/QDomDocument>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

enum ExitStatus {
    ExitOk = 0,
    ExitFailed = 1,       // the command could not do what was asked
    ExitUsage = 2,        // bad command line
    ExitNoSimulator = 3,  // no segment: no simulator is running (with this TMPDIR)
};

void printOut(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void warn(const QString &message)
{
    std::fprintf(stderr, "fauxprint-ctl: warning: %s\n", message.toUtf8().constData());
}

int fail(int status, const QString &message)
{
    std::fprintf(stderr, "fauxprint-ctl: %s\n", message.toUtf8().constData());
    return status;
}

int attachTo(SharedTable &shared)
{
    switch (shared.attach()) {
    case SharedTable::Attached:
        if (size_t(shared.segmentSize()) != sizeof(PrinterTable))
            warn(QStringLiteral("the segment holds %1 bytes, not %2; using what fits")
                     .arg(shared.segmentSize()).arg(sizeof(PrinterTable)));
        return ExitOk;
    case SharedTable::NotFound:
        return fail(ExitNoSimulator,
                    QStringLiteral("no simulator found: no shared memory segment \"%1\""
                                   " (is the library initialised, with the same TMPDIR?)")
                        .arg(QLatin1String(SharedMemoryKey)));
    case SharedTable::AttachFailed:
        break;
    }
    return fail(ExitFailed, QStringLiteral("cannot attach to the shared memory segment: %1")
                                .arg(shared.errorString()));
}

int lockFailed(const SharedTable &shared)
{
    return fail(ExitFailed, QStringLiteral("cannot lock the shared memory segment: %1")
                                .arg(shared.errorString()));
}

int attachAndRead(SharedTable &shared)
{
    if (const int status = attachTo(shared))
        return status;
    return shared.read() ? int(ExitOk) : lockFailed(shared);
}

bool parseSlot(const QString &text, int *slot)
{
    bool ok = false;
    *slot = text.toInt(&ok);
    return ok && *slot >= 0 && *slot < PrinterSlots;
}

int badSlot(const QString &text)
{
    return fail(ExitUsage, QStringLiteral("slot must be a number from 0 to %1, not \"%2\"")
                               .arg(PrinterSlots - 1).arg(text));
}

// A segment smaller than the table (another build's) holds fewer records; an
// edit of a slot beyond its end would never reach it.
int checkReach(const SharedTable &shared, int slot)
{
    const size_t end = offsetof(PrinterTable, records) + size_t(slot + 1) * sizeof(PrinterRecord);
    if (size_t(shared.segmentSize()) >= end)
        return ExitOk;
    return fail(ExitFailed, QStringLiteral("slot %1 lies beyond the end of the segment (%2 bytes)")
                                .arg(slot).arg(shared.segmentSize()));
}

int freeSlot(int slot)
{
    return fail(ExitFailed, QStringLiteral("slot %1 holds no printer").arg(slot));
}

// Parses SLOT, attaches, and makes sure the slot lies inside the segment.
int openSlot(const QString &text, SharedTable &shared, int *slot)
{
    if (!parseSlot(text, slot))
        return badSlot(text);
    if (const int status = attachTo(shared))
        return status;
    return checkReach(shared, *slot);
}

// One locked edit of the printer in slot; a free slot is refused.
int editPrinter(SharedTable &shared, int slot, const std::function<void(PrinterRecord &)> &change)
{
    bool wasFree = false;
    const bool done = shared.edit([&](PrinterTable &table) {
        PrinterRecord &record = table.records[slot];
        wasFree = !record.inUse;
        if (!wasFree)
            change(record);
        return !wasFree;
    });
    if (wasFree)
        return freeSlot(slot);
    return done ? int(ExitOk) : lockFailed(shared);
}

int countInUse(const PrinterTable &table, bool pendingOnly)
{
    int n = 0;
    for (const PrinterRecord &record : table.records) {
        if (record.inUse && (!pendingOnly || record.isNew))
            ++n;
    }
    return n;
}

QJsonObject printerJson(const PrinterTable &table, int slot)
{
    const PrinterRecord &record = table.records[slot];
    QJsonObject printer;
    printer.insert(QStringLiteral("slot"), slot);
    for (const PrinterField &field : printerFields)
        printer.insert(QLatin1String(field.name), field.text(record));
    printer.insert(QStringLiteral("alerts"), QJsonArray::fromStringList(alertTexts(record)));
    printer.insert(QStringLiteral("pending"), record.isNew != 0);
    return printer;
}

void printJson(const QJsonDocument &doc)
{
    printOut(QString::fromUtf8(doc.toJson(QJsonDocument::Indented)));
}

// ---- commands ----------------------------------------------------------

struct Invocation
{
    QCommandLineParser &parser;
    QStringList arguments;   // positional arguments after the command name
};

const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print JSON."));

int runStatus(Invocation &in)
{
    const bool json = in.parser.isSet(jsonOption);
    SharedTable shared;
    const int status = attachAndRead(shared);
    if (status == ExitNoSimulator && json)
        printJson(QJsonDocument(QJsonObject{ { QStringLiteral("simulator"), false } }));
    if (status)
        return status;
    const PrinterTable &table = shared.table();
    if (json) {
        printJson(QJsonDocument(QJsonObject{
            { QStringLiteral("simulator"), true },
            { QStringLiteral("printers"), countInUse(table, false) },
            { QStringLiteral("pending"), countInUse(table, true) },
            { QStringLiteral("minSeconds"), int(table.minSeconds) },
            { QStringLiteral("maxSeconds"), int(table.maxSeconds) },
        }));
    } else {
        printOut(QStringLiteral("simulator: found\nprinters: %1\npending: %2\ndelays: %3 %4\n")
                     .arg(countInUse(table, false)).arg(countInUse(table, true))
                     .arg(table.minSeconds).arg(table.maxSeconds));
    }
    return ExitOk;
}

int runList(Invocation &in)
{
    SharedTable shared;
    if (const int status = attachAndRead(shared))
        return status;
    const PrinterTable &table = shared.table();

    if (in.parser.isSet(jsonOption)) {
        QJsonArray printers;
        for (int slot = 0; slot < PrinterSlots; ++slot) {
            if (table.records[slot].inUse)
                printers.append(printerJson(table, slot));
        }
        printJson(QJsonDocument(printers));
        return ExitOk;
    }

    QList<QStringList> rows;
    QStringList heading{ QStringLiteral("SLOT") };
    for (const PrinterField &field : printerFields)
        heading << QLatin1String(field.heading);
    heading << QStringLiteral("ALERTS") << QStringLiteral("NEW");
    rows << heading;
    for (int slot = 0; slot < PrinterSlots; ++slot) {
        const PrinterRecord &record = table.records[slot];
        if (!record.inUse)
            continue;
        QStringList row{ QString::number(slot) };
        for (const PrinterField &field : printerFields)
            row << field.text(record);
        row << QString::number(alertTexts(record).size())
            << (record.isNew ? QStringLiteral("yes") : QString());
        rows << row;
    }
    QVector<int> widths(heading.size(), 0);
    for (const QStringList &row : qAsConst(rows)) {
        for (int c = 0; c < row.size(); ++c)
            widths[c] = qMax(widths[c], row[c].size());
    }
    QString out;
    for (const QStringList &row : qAsConst(rows)) {
        QString line;
        for (int c = 0; c < row.size(); ++c)
            line += row[c].leftJustified(widths[c] + 2);
        out += line.trimmed() + QLatin1Char('\n');
    }
    printOut(out);
    return ExitOk;
}

int runShow(Invocation &in)
{
    int slot = 0;
    SharedTable shared;
    if (const int status = openSlot(in.arguments.value(0), shared, &slot))
        return status;
    if (!shared.read())
        return lockFailed(shared);
    const PrinterTable &table = shared.table();
    const PrinterRecord &record = table.records[slot];
    if (!record.inUse)
        return freeSlot(slot);

    if (in.parser.isSet(jsonOption)) {
        printJson(QJsonDocument(printerJson(table, slot)));
        return ExitOk;
    }
    QString out = QStringLiteral("slot: %1\n").arg(slot);
    for (const PrinterField &field : printerFields)
        out += QStringLiteral("%1: %2\n").arg(QLatin1String(field.name), field.text(record));
    // Alert slots by number: an empty slot between two alerts stays visible.
    for (int i = 0; i < AlertSlots; ++i) {
        if (record.alerts[i][0] != 0)
            out += QStringLiteral("alert %1: %2\n").arg(i).arg(readText(record.alerts[i]));
    }
    out += QStringLiteral("pending: %1\n").arg(record.isNew ? "yes" : "no");
    printOut(out);
    return ExitOk;
}

const QCommandLineOption alertOption(
    QStringLiteral("alert"),
    QStringLiteral("Append an alert after the last one (repeat for more; an empty text "
                   "leaves an empty slot)."),
    QStringLiteral("text"));
const QCommandLineOption clearAlertsOption(QStringLiteral("clear-alerts"),
                                           QStringLiteral("Remove every alert first."));

void setOptions(QCommandLineParser &parser)
{
    for (const PrinterField &field : printerFields) {
        parser.addOption(QCommandLineOption(
            QLatin1String(field.option),
            QStringLiteral("Set %1 (at most %2 bytes of UTF-8).")
                .arg(QLatin1String(field.name)).arg(field.width - 1),
            QStringLiteral("text")));
    }
    parser.addOption(alertOption);
    parser.addOption(clearAlertsOption);
}

int runSet(Invocation &in)
{
    int slot = 0;
    SharedTable shared;
    if (const int status = openSlot(in.arguments.value(0), shared, &slot))
        return status;

    // Everything is read from the command line before the lock is taken.
    QVector<const PrinterField *> fields;
    QStringList values;
    for (const PrinterField &field : printerFields) {
        if (in.parser.isSet(QLatin1String(field.option))) {
            fields << &field;
            values << in.parser.value(QLatin1String(field.option));
        }
    }
    const bool clearAlerts = in.parser.isSet(clearAlertsOption);
    const QStringList alerts = in.parser.values(alertOption);

    QStringList cut;
    int alertRoom = -1;
    const bool done = shared.edit([&](PrinterTable &table) {
        PrinterRecord &record = table.records[slot];
        if (!record.inUse)
            record = PrinterRecord{};   // a free slot may hold leftovers
        int next = 0;
        if (!clearAlerts) {
            for (int i = 0; i < AlertSlots; ++i) {
                if (record.alerts[i][0] != 0)
                    next = i + 1;
            }
        }
        if (next + alerts.size() > AlertSlots) {
            alertRoom = AlertSlots - next;
            return false;
        }
        for (int i = 0; i < fields.size(); ++i) {
            if (!copyText(fields[i]->in(record), fields[i]->width, values[i]))
                cut << QStringLiteral("%1 cut to %2 bytes")
                           .arg(QLatin1String(fields[i]->name)).arg(fields[i]->width - 1);
        }
        if (clearAlerts)
            std::memset(record.alerts, 0, sizeof record.alerts);
        for (const QString &alert : alerts) {
            if (!copyText(record.alerts[next++], alert))
                cut << QStringLiteral("alert cut to %1 bytes").arg(AlertWidth - 1);
        }
        record.inUse = 1;
        record.isNew = 1;
        return true;
    });
    if (alertRoom >= 0)
        return fail(ExitFailed,
                    QStringLiteral("slot %1 has room for %2 more alert(s), not %3 (%4 at most)")
                        .arg(slot).arg(alertRoom).arg(alerts.size()).arg(AlertSlots));
    if (!done)
        return lockFailed(shared);
    for (const QString &message : qAsConst(cut))
        warn(message);
    return ExitOk;
}

int runDelete(Invocation &in)
{
    int slot = 0;
    SharedTable shared;
    if (const int status = openSlot(in.arguments.value(0), shared, &slot))
        return status;
    return editPrinter(shared, slot, [](PrinterRecord &record) { record = PrinterRecord{}; });
}

const QCommandLineOption allOption(QStringLiteral("all"),
                                   QStringLiteral("Announce every printer again."));

int runSend(Invocation &in)
{
    const bool all = in.parser.isSet(allOption);
    if (all == !in.arguments.isEmpty())
        return fail(ExitUsage, QStringLiteral("send takes either a slot or --all"));
    SharedTable shared;
    if (!all) {
        int slot = 0;
        if (const int status = openSlot(in.arguments.value(0), shared, &slot))
            return status;
        return editPrinter(shared, slot, [](PrinterRecord &record) { record.isNew = 1; });
    }
    if (const int status = attachTo(shared))
        return status;
    const bool done = shared.edit([](PrinterTable &table) {
        for (PrinterRecord &record : table.records) {
            if (record.inUse)
                record.isNew = 1;
        }
        return true;
    });
    return done ? int(ExitOk) : lockFailed(shared);
}

int runDelays(Invocation &in)
{
    bool minOk = false;
    bool maxOk = false;
    const int min = in.arguments.value(0).toInt(&minOk);
    const int max = in.arguments.value(1).toInt(&maxOk);
    if (!minOk || !maxOk || min < 0 || max < 0)
        return fail(ExitUsage, QStringLiteral("delays are whole seconds, 0 or more: \"%1\" \"%2\"")
                                   .arg(in.arguments.value(0), in.arguments.value(1)));
    if (min > max)
        return fail(ExitUsage, QStringLiteral("the minimum delay %1 is above the maximum %2")
                                   .arg(min).arg(max));
    SharedTable shared;
    if (const int status = attachTo(shared))
        return status;
    const bool done = shared.edit([&](PrinterTable &table) {
        table.minSeconds = min;
        table.maxSeconds = max;
        return true;
    });
    return done ? int(ExitOk) : lockFailed(shared);
}

int runExport(Invocation &in)
{
    SharedTable shared;
    if (const int status = attachAndRead(shared))
        return status;
    const QString unwritable = unwritableText(shared.table());
    if (!unwritable.isEmpty())
        return fail(ExitFailed, QStringLiteral("%1 holds a character that a definition file "
                                               "cannot carry; nothing written")
                                    .arg(unwritable));
    for (const QString &alert : blankAlerts(shared.table()))
        warn(QStringLiteral("%1 holds only white space and loads back as an empty slot")
                 .arg(alert));
    if (in.arguments.isEmpty()) {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly) || !writeDefinitions(out, shared.table())
            || !out.flush())
            return fail(ExitFailed, QStringLiteral("cannot write to standard output"));
        return ExitOk;
    }
    const QString path = in.arguments.first();
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || !writeDefinitions(out, shared.table())
        || !out.commit())
        return fail(ExitFailed, QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
    return ExitOk;
}

// The loader does not say when it cut a text; compare what it stored.
QStringList cutTexts(const PrinterTable &table, const QList<PrinterDefinition> &definitions)
{
    QStringList cut;
    const int printers = qMin(definitions.size(), PrinterSlots);
    for (int slot = 0; slot < printers; ++slot) {
        const PrinterRecord &record = table.records[slot];
        const PrinterDefinition &definition = definitions[slot];
        for (const PrinterField &field : printerFields) {
            if (field.text(record) != definition.*field.definition)
                cut << QStringLiteral("slot %1 %2 cut to %3 bytes")
                           .arg(slot).arg(QLatin1String(field.name)).arg(field.width - 1);
        }
        const int alerts = qMin(definition.alerts.size(), AlertSlots);
        for (int i = 0; i < alerts; ++i) {
            if (readText(record.alerts[i]) != definition.alerts[i])
                cut << QStringLiteral("slot %1 alert %2 cut to %3 bytes")
                           .arg(slot).arg(i).arg(AlertWidth - 1);
        }
    }
    return cut;
}

int runImport(Invocation &in)
{
    const QString path = in.arguments.value(0);
    SharedTable shared;
    if (const int status = attachTo(shared))
        return status;

    // The file is read and turned into records before the lock is taken.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(ExitFailed, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QDomDocument doc;
    if (!parseDefinitionFile(file, doc))
        return fail(ExitFailed,
                    QStringLiteral("%1 is not a well-formed printer definition file").arg(path));
    const QList<PrinterDefinition> definitions = parseDefinitions(doc);
    const auto loaded = std::make_unique<PrinterTable>();
    const FillResult result = fillRecords(*loaded, definitions);

    const bool done = shared.edit([&](PrinterTable &table) {
        std::memcpy(table.records, loaded->records, sizeof table.records);
        return true;   // the header's delays stay as they are
    });
    if (!done)
        return lockFailed(shared);
    for (const QString &message : cutTexts(*loaded, definitions))
        warn(message);
    if (result.skippedPrinters > 0)
        warn(QStringLiteral("%1 printer(s) beyond the %2 slots skipped")
                 .arg(result.skippedPrinters).arg(PrinterSlots));
    if (result.skippedAlerts > 0)
        warn(QStringLiteral("%1 alert(s) beyond %2 per printer skipped")
                 .arg(result.skippedAlerts).arg(AlertSlots));
    return ExitOk;
}

// ---- dispatch ----------------------------------------------------------

struct Command
{
    const char *name;
    const char *arguments;   // as shown in the usage line
    int minArguments;
    int maxArguments;
    const char *description;
    void (*addOptions)(QCommandLineParser &);
    int (*run)(Invocation &);
};

void jsonOptions(QCommandLineParser &parser) { parser.addOption(jsonOption); }
void sendOptions(QCommandLineParser &parser) { parser.addOption(allOption); }
void noOptions(QCommandLineParser &) {}

const Command commands[] = {
    { "status", "", 0, 0,
      "Tell whether a simulator is running, how many printers it has and its delays. "
      "Exit status 3 when no simulator is found.",
      jsonOptions, runStatus },
    { "list", "", 0, 0, "List the printers in use.", jsonOptions, runList },
    { "show", "SLOT", 1, 1, "Show the printer in SLOT (0 to 999).", jsonOptions, runShow },
    { "set", "SLOT", 1, 1,
      "Change the named fields of the printer in SLOT, creating it when the slot is free, "
      "and mark it for announcement. Texts too long for their field are cut, with a warning.",
      setOptions, runSet },
    { "delete", "SLOT", 1, 1, "Free SLOT.", noOptions, runDelete },
    { "send", "[SLOT]", 0, 1, "Mark the printer in SLOT, or with --all every printer, "
      "for announcement at the next update cycle.", sendOptions, runSend },
    { "delays", "MIN MAX", 2, 2,
      "Set the shortest and longest delay between update cycles, in seconds. "
      "MIN equal to MAX gives a fixed delay; 0 0 runs the cycles back to back.",
      noOptions, runDelays },
    { "export", "[FILE]", 0, 1,
      "Write the printers in use as a printer definition file, to FILE or standard output. "
      "Printers are written in slot order; loading the file puts them in slots 0, 1, 2...",
      noOptions, runExport },
    { "import", "FILE", 1, 1,
      "Replace every printer with those of a printer definition file, read by the library's "
      "rules, and mark them all for announcement. The delays stay as they are.",
      noOptions, runImport },
};

QString generalHelp()
{
    QString text = QStringLiteral(
        "Usage: fauxprint-ctl COMMAND [options] [arguments]\n"
        "Changes the printers of a running printer discovery simulator through its shared\n"
        "memory segment. The simulator must use the same TMPDIR.\n\nCommands:\n");
    for (const Command &command : commands) {
        const QString usage = QLatin1String(command.name) + QLatin1Char(' ')
                              + QLatin1String(command.arguments);
        text += QStringLiteral("  ") + usage.trimmed() + QLatin1Char('\n');
    }
    text += QStringLiteral(
        "\n\"fauxprint-ctl COMMAND --help\" describes a command.\n\n"
        "Exit status: 0 done, 1 failed, 2 bad command line, 3 no simulator found.\n");
    return text;
}

// Whether argument is an option that takes the next argument as its value.
bool takesValue(QString argument)
{
    if (!argument.startsWith(QLatin1String("--")) || argument.contains(QLatin1Char('=')))
        return false;
    argument.remove(0, 2);
    if (argument == alertOption.names().first())
        return true;
    for (const PrinterField &field : printerFields) {
        if (argument == QLatin1String(field.option))
            return true;
    }
    return false;
}

QString argumentHelp(QString name)
{
    name.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    if (name == QLatin1String("SLOT"))
        return QStringLiteral("Printer slot, 0 to %1.").arg(PrinterSlots - 1);
    if (name == QLatin1String("MIN"))
        return QStringLiteral("Shortest delay in seconds, 0 or more.");
    if (name == QLatin1String("MAX"))
        return QStringLiteral("Longest delay in seconds, MIN or more.");
    return QStringLiteral("Printer definition file.");
}

int runCommand(const Command &command, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(command.description));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption helpOption(QStringList{ QStringLiteral("h"), QStringLiteral("help") },
                                        QStringLiteral("Show this help."));
    parser.addOption(helpOption);
    command.addOptions(parser);
    parser.addPositionalArgument(QLatin1String(command.name), QStringLiteral("This command."),
                                 QLatin1String(command.name));
    const QStringList names = QString::fromLatin1(command.arguments).split(
        QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &name : names)
        parser.addPositionalArgument(name, argumentHelp(name), name);

    const QString help = QStringLiteral("see \"fauxprint-ctl %1 --help\"")
                             .arg(QLatin1String(command.name));
    // Slots and delays are never negative; without this "-1" would be taken
    // for an unknown option.
    for (int i = 2; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument.size() > 1 && argument[0] == QLatin1Char('-') && argument[1].isDigit()
            && !takesValue(arguments[i - 1]))
            return fail(ExitUsage, QStringLiteral("negative numbers are not accepted: \"%1\"; %2")
                                       .arg(argument, help));
    }
    if (!parser.parse(arguments))
        return fail(ExitUsage, QStringLiteral("%1 (%2)").arg(parser.errorText(), help));
    if (parser.isSet(helpOption)) {
        printOut(parser.helpText());
        return ExitOk;
    }
    Invocation in{ parser, parser.positionalArguments().mid(1) };
    if (in.arguments.size() < command.minArguments || in.arguments.size() > command.maxArguments)
        return fail(ExitUsage, QStringLiteral("wrong number of arguments; %1").arg(help));
    return command.run(in);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fauxprint-ctl"));

    const QStringList arguments = QCoreApplication::arguments();
    const QString name = arguments.value(1);
    if (name.isEmpty()) {
        std::fputs(generalHelp().toUtf8().constData(), stderr);
        return ExitUsage;
    }
    if (name == QLatin1String("--help") || name == QLatin1String("-h")
        || name == QLatin1String("help")) {
        printOut(generalHelp());
        return ExitOk;
    }
    for (const Command &command : commands) {
        if (name == QLatin1String(command.name))
            return runCommand(command, arguments);
    }
    return fail(ExitUsage, QStringLiteral("unknown command \"%1\"; see \"fauxprint-ctl --help\"")
                               .arg(name));
}
