// Transfer: the printers in use out to a definition file, and a definition
// file in to replace them.
#include "commands.h"

#include "faulttable.h"

#include "definitionwriter.h"
#include "definitions.h"
#include "fieldtext.h"
#include "printerfields.h"
#include "sharedtable.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// FILE as given, "-" for standard output or input; an empty name is refused.
int checkPath(const QString &path)
{
    return path.isEmpty() ? fail(ExitUsage, QStringLiteral("the file name is empty")) : ExitOk;
}

const QString StandardStream = QStringLiteral("-");

} // namespace

int runExport(Invocation &in)
{
    const QString path = in.arguments.value(0, StandardStream);
    if (const int status = checkPath(path))
        return status;
    if (const int status = in.attach())
        return status;
    SharedTable &shared = in.table();
    const QString unwritable = unwritableText(shared.table());
    if (!unwritable.isEmpty())
        return fail(ExitFailed, QStringLiteral("%1 holds a character that a definition file "
                                               "cannot carry; nothing written")
                                    .arg(unwritable));
    for (const QString &alert : blankAlerts(shared.table()))
        warn(QStringLiteral("%1 holds only white space and loads back as an empty slot")
                 .arg(alert));
    if (path == StandardStream) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        writeDefinitions(out, shared.table());
        return printBytes(out.data());
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || !writeDefinitions(out, shared.table())
        || !out.commit())
        return fail(ExitFailed, QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
    return ExitOk;
}

namespace {

// The loader does not say when it cut a text; compare what it stored.
QStringList cutTexts(const PrinterTable &table, const QList<PrinterDefinition> &definitions)
{
    QStringList cut;
    // Printers past the last slot have no record to compare with; runImport reports them from
    // skippedPrinters. The comparison relies on definition n having gone into record n.
    const int printers = qMin(definitions.size(), PrinterSlots);
    for (int slot = 0; slot < printers; ++slot) {
        const PrinterRecord &record = table.records[slot];
        const PrinterDefinition &definition = definitions[slot];
        for (const PrinterField &field : printerFields) {
            // field.definition is a pointer to a member of PrinterDefinition, so one loop covers
            // the fields listed in printerFields. A stored text that reads back differently was
            // cut; the message gives width - 1 because a byte goes to the terminator, so a width
            // of 32 means 31 bytes.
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

} // namespace

int runImport(Invocation &in)
{
    const QString path = in.arguments.value(0);
    if (const int status = checkPath(path))
        return status;
    // A session's standard input carries its requests.
    const bool standardInput = path == StandardStream;
    if (standardInput && inSession())
        return fail(ExitUsage, QStringLiteral("import - reads standard input, which carries the "
                                              "session's requests; give a file"));
    if (const int status = in.attach())
        return status;
    SharedTable &shared = in.table();
    if (const int status = checkRoom(shared, sizeof(PrinterTable), QStringLiteral("every slot")))
        return status;

    // The file is read and turned into records before the lock is taken.
    const QString name = standardInput ? QStringLiteral("standard input") : path;
    QFile file(path);
    if (!(standardInput ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly)))
        return fail(ExitFailed, QStringLiteral("cannot read %1: %2").arg(name, file.errorString()));
    const DefinitionFile definitions = loadDefinitions(file);
    if (definitions.status == DefinitionStatus::TooLarge)
        return fail(ExitFailed, QStringLiteral("%1 is larger than %2 MiB, the most a printer "
                                               "definition file may hold")
                                    .arg(name).arg(MaxDefinitionFileMiB));
    if (definitions.status != DefinitionStatus::Loaded)
        return fail(ExitFailed,
                    QStringLiteral("%1 is not a well-formed printer definition file").arg(name));
    const auto loaded = std::make_unique<PrinterTable>();
    const FillResult result = fillRecords(*loaded, definitions);

    const bool done = shared.edit([&](PrinterTable &table) {
        std::memcpy(table.records, loaded->records, sizeof table.records);
        return true;   // the header's delays stay as they are
    });
    if (!done)
        return lockFailed(shared);
    clearFaults();   // a new scenario starts without faults
    for (const QString &message : cutTexts(*loaded, definitions.printers))
        warn(message);
    if (result.skippedPrinters > 0)
        warn(QStringLiteral("%1 printer(s) beyond the %2 slots skipped")
                 .arg(result.skippedPrinters).arg(PrinterSlots));
    if (result.skippedAlerts > 0)
        warn(QStringLiteral("%1 alert(s) beyond %2 per printer skipped")
                 .arg(result.skippedAlerts).arg(AlertSlots));
    return ExitOk;
}
