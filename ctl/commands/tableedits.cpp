// Table edits: status, list, show, set, delete, send and delays.
#include "commands.h"

#include "controlstatus.h"
#include "delays.h"
#include "faulttable.h"

#include "fieldtext.h"
#include "printerchoices.h"
#include "printerfields.h"
#include "sharedtable.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QVector>

#include <cstddef>
#include <cstring>

namespace {

// Only records with inUse set are counted, so a free slot with a leftover isNew counts neither as
// a printer nor as pending.
int countInUse(const PrinterTable &table, bool pendingOnly)
{
    int n = 0;
    for (const PrinterRecord &record : table.records) {
        if (record.inUse && (!pendingOnly || record.isNew))
            ++n;
    }
    return n;
}

// Shared by list and show, so both give a printer the same members. The text members come from
// printerFields: a field added there turns up here, in the list's columns and among set's options.
// The slot is not checked for being in use; the callers skip or refuse a free one first.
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

// The option objects live at file level because setOptions registers them, runSet reads them and
// setOptionTakesValue compares names against them.
const QCommandLineOption alertOption(
    QStringLiteral("alert"),
    QStringLiteral("Append an alert after the last one (repeat for more; an empty text "
                   "leaves an empty slot)."),
    QStringLiteral("text"));
const QCommandLineOption clearAlertsOption(QStringLiteral("clear-alerts"),
                                           QStringLiteral("Remove every alert first."));
const QCommandLineOption allOption(QStringLiteral("all"),
                                   QStringLiteral("Announce every printer again."));

QString choiceList(const char *const *texts, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QLatin1String(texts[i]);
    return list.join(QStringLiteral(", "));
}

// The comparison is exact, case included. The answer only decides whether runSet warns; the text
// is stored either way.
bool isStatusChoice(const QString &status)
{
    for (const char *choice : StatusChoices) {
        if (status == QLatin1String(choice))
            return true;
    }
    return false;
}

// The value of the field's option, under either spelling; the last one
// given wins, as for a repeated option.
bool fieldValue(const QCommandLineParser &parser, const PrinterField &field, QString *value)
{
    // Qt lists the option names in the order they were typed, repeats included, and the two
    // spellings are separate options. The last name that matches therefore tells which spelling
    // came last, and the last of its values is the one that counts: the new spelling with "a"
    // followed by the old one with "b" gives "b".
    QString given;
    for (const QString &name : parser.optionNames()) {
        if (field.isOption(name))
            given = name;
    }
    // This tests the option's name, not its value: an option given with an empty text still
    // returns true, which lets set empty a field. When neither spelling was given, *value stays as
    // it was.
    if (given.isEmpty())
        return false;
    *value = parser.values(given).last();
    return true;
}

} // namespace

// Rules out the ways a simulator can be absent one after the other: no table to attach to, a table
// whose simulator has ended, and a simulator still starting. With --json these cases print an
// object with "simulator" false and still return ExitNoSimulator, so a script gets both an answer
// and a status.
int runStatus(Invocation &in)
{
    const bool json = in.parser.isSet(jsonOption);
    const int status = in.attach();
    if (status == ExitNoSimulator && json) {
        // A failure to write replaces the status that would have been returned; otherwise control
        // falls through to the plain return below.
        if (const int written = printJson(
                QJsonDocument(QJsonObject{ { QStringLiteral("simulator"), false } })))
            return written;
    }
    if (status)
        return status;
    // One look at the control segment serves every question below.
    SharedControl attached;
    // The control segment is optional. A null pointer stands for its absence and goes as such to
    // simulatorRuns, scenarioStarting and addControlStatus.
    SharedControl *control = attached.attachQuietly() ? &attached : nullptr;
    // Attaching to the table does not prove that the simulator runs, because other processes can
    // keep the table alive after it has ended.
    if (!simulatorRuns(control)) {
        const int holders = SharedTable::otherProcesses();
        // The message goes out first and its status is kept, so that the JSON can follow before
        // the return. In a session the two end up in one answer, "error" with "result" beside it.
        const int failed =
            fail(ExitNoSimulator, QStringLiteral("the simulator ended; the table is still held "
                                                 "by %1 process%2")
                                      .arg(holders).arg(holders == 1 ? "" : "es"));
        if (json) {
            if (const int written = printJson(QJsonDocument(QJsonObject{
                    { QStringLiteral("simulator"), false }, { QStringLiteral("heldBy"), holders } })))
                return written;
        }
        return failed;
    }
    // Not there for a client until its scenario's first instant holds.
    if (scenarioStarting(control)) {
        const int failed = fail(ExitNoSimulator, QStringLiteral("the simulator is starting: it "
                                                                "plays its scenario's first "
                                                                "instant"));
        if (json) {
            if (const int written = printJson(QJsonDocument(QJsonObject{
                    { QStringLiteral("simulator"), false }, { QStringLiteral("starting"), true } })))
                return written;
        }
        return failed;
    }
    const PrinterTable &table = in.table().table();
    QJsonObject object{
        { QStringLiteral("simulator"), true },
        { QStringLiteral("printers"), countInUse(table, false) },
        { QStringLiteral("pending"), countInUse(table, true) },
        { QStringLiteral("minSeconds"), int(table.minSeconds) },
        { QStringLiteral("maxSeconds"), int(table.maxSeconds) },
    };
    // Adds what the control segment knows to the same object. The text form below reads the clock
    // and the delays back out of it, so the two forms cannot disagree on them.
    addControlStatus(control, object, table.minSeconds, table.maxSeconds);
    if (json)
        return printJson(QJsonDocument(object));
    QString text = QStringLiteral("simulator: found\nprinters: %1\npending: %2\n")
                       .arg(countInUse(table, false)).arg(countInUse(table, true));
    // The delays in effect, as the control segment holds them; without one
    // the header's seconds.
    QString delays = QStringLiteral("%1 %2").arg(table.minSeconds).arg(table.maxSeconds);
    // Without a "clock" member the output has no clock line, and the delays stay the whole seconds
    // taken from the table's header.
    if (object.contains(QStringLiteral("clock"))) {
        const QString clock = object.value(QStringLiteral("clock")).toString();
        if (clock == QLatin1String("manual"))
            text += QStringLiteral("clock: manual (a cycle runs only for each \"cycle\")\n");
        else if (object.contains(QStringLiteral("time")))
            text += QStringLiteral("clock: %1 %2\n")
                        .arg(clock, object.value(QStringLiteral("time")).toString());
        else
            text += QStringLiteral("clock: %1\n").arg(clock);
        const QJsonObject inEffect = object.value(QStringLiteral("delays")).toObject();
        // The delays are numbers that may have a fraction: 1.5 prints as "1.5" and 2 as "2".
        delays = QStringLiteral("%1 %2").arg(inEffect.value(QStringLiteral("min")).toDouble())
                     .arg(inEffect.value(QStringLiteral("max")).toDouble());
    }
    return printOut(text + QStringLiteral("delays: %1\n").arg(delays));
}

// Free slots are left out but the numbers are kept, so printers in slots 0 and 3 give entries
// numbered 0 and 3. These are the numbers that show, set, delete and send take.
int runList(Invocation &in)
{
    if (const int status = in.attach())
        return status;
    const PrinterTable &table = in.table().table();

    if (in.parser.isSet(jsonOption)) {
        // Being static, the table keeps its contents from one list to the next within a session.
        // Whether they may be used is told by withFaults of this call, not by what the table
        // holds.
        static FaultTable faults;
        const bool withFaults = readFaults(faults);
        QJsonArray printers;
        for (int slot = 0; slot < PrinterSlots; ++slot) {
            if (!table.records[slot].inUse)
                continue;
            QJsonObject printer = printerJson(table, slot);
            // When the faults could not be read the member is left out, which differs from a
            // printer that has no fault.
            if (withFaults)
                printer.insert(QStringLiteral("fault"), faultJson(faults, slot));
            printers.append(printer);
        }
        // With no printer in use this prints an empty array and succeeds.
        return printJson(QJsonDocument(printers));
    }

    // Texts are escaped: a field holding a line feed or a tab cannot make a
    // row or a column of its own.
    QList<QStringList> rows;
    // The heading is the first row, so it takes part in the column widths like the others. A
    // column added here needs its cell in the row below at the same position, since widths has one
    // entry per heading.
    QStringList heading{ QStringLiteral("SLOT") };
    for (const PrinterField &field : printerFields)
        heading << QLatin1String(field.name);
    heading << QStringLiteral("alerts") << QStringLiteral("pending");
    rows << heading;
    for (int slot = 0; slot < PrinterSlots; ++slot) {
        const PrinterRecord &record = table.records[slot];
        if (!record.inUse)
            continue;
        QStringList row{ QString::number(slot) };
        for (const PrinterField &field : printerFields)
            row << escaped(field.text(record));
        // The table shows only how many alerts there are; show prints their texts. A printer that
        // is not pending gets an empty cell.
        row << QString::number(alertTexts(record).size())
            << (record.isNew ? QStringLiteral("yes") : QString());
        rows << row;
    }
    // A column is as wide as its longest cell plus two spaces: if "status" is the longest text in
    // its column, the cells are padded to 8 characters.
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
        // Trimming removes the padding after the last filled cell. The start of the line is
        // unaffected, as the first cell is the slot number or its heading.
        out += line.trimmed() + QLatin1Char('\n');
    }
    return printOut(out);
}

// The slot is parsed before attaching, so a wrong one is reported whether or not a simulator is
// there. A missing argument arrives as an empty string and takes the same way.
int runShow(Invocation &in)
{
    int slot = 0;
    if (!parseSlot(in.arguments.value(0), &slot))
        return badSlot(in.arguments.value(0));
    if (const int status = in.attach(slot))
        return status;
    const PrinterTable &table = in.table().table();
    const PrinterRecord &record = table.records[slot];
    if (!record.inUse)
        return freeSlot(slot);

    static FaultTable faults;
    const bool withFaults = readFaults(faults);
    if (in.parser.isSet(jsonOption)) {
        QJsonObject printer = printerJson(table, slot);
        if (withFaults)
            printer.insert(QStringLiteral("fault"), faultJson(faults, slot));
        return printJson(QJsonDocument(printer));
    }
    QString out = QStringLiteral("slot: %1\n").arg(slot);
    for (const PrinterField &field : printerFields)
        out += QStringLiteral("%1: %2\n").arg(QLatin1String(field.name), escaped(field.text(record)));
    // Alert slots by number: an empty slot between two alerts stays visible.
    for (int i = 0; i < AlertSlots; ++i) {
        // The slot's own index is printed, not a running count: texts in slots 0 and 2 appear as
        // "alert 0" and "alert 2".
        if (record.alerts[i][0] != 0)
            out += QStringLiteral("alert %1: %2\n").arg(i).arg(escaped(readText(record.alerts[i])));
    }
    out += QStringLiteral("pending: %1\n").arg(record.isNew ? "yes" : "no");
    // The text form mentions a fault only when one is set, while the JSON form has the member
    // whenever the faults could be read.
    if (withFaults && faults.faults[slot].mode != FaultNone)
        out += QStringLiteral("fault: %1\n").arg(faultText(faults, slot));
    return printOut(out);
}

// Makes one option for each entry of printerFields, plus a hidden one where the entry has an older
// spelling. They are separate options rather than two names of one, which is what fieldValue
// relies on to find the spelling given last.
void setOptions(QCommandLineParser &parser)
{
    for (const PrinterField &field : printerFields) {
        // The limit named is one byte below the field's width, the same figure runSet puts in its
        // warning: a field 32 wide takes 31 bytes.
        QString help = QStringLiteral("Set %1 (at most %2 bytes of UTF-8).")
                           .arg(QLatin1String(field.name)).arg(field.width - 1);
        // The two fields with suggested texts are recognised by their place in the record, so
        // renaming their options does not lose the hint.
        if (field.offset == offsetof(PrinterRecord, status))
            help += QStringLiteral(" The window offers: %1. Another text is stored with a warning.")
                        .arg(choiceList(StatusChoices, StatusChoiceCount));
        else if (field.offset == offsetof(PrinterRecord, printerType))
            help += QStringLiteral(" The window offers: %1.")
                        .arg(choiceList(PrinterTypeChoices, PrinterTypeChoiceCount));
        parser.addOption(QCommandLineOption(QLatin1String(field.name), help, QStringLiteral("text")));
        if (field.oldOption) {
            QCommandLineOption old(QLatin1String(field.oldOption), help, QStringLiteral("text"));
            old.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(old);
        }
    }
    parser.addOption(alertOption);
    parser.addOption(clearAlertsOption);
}

// Changes only the fields named on the command line and leaves the others as they are; a free slot
// becomes a printer. It works in three steps: collect the options, apply them inside the edit,
// then report. Messages wait for the third step because the edit may still be refused or fail.
int runSet(Invocation &in)
{
    int slot = 0;
    if (!parseSlot(in.arguments.value(0), &slot))
        return badSlot(in.arguments.value(0));
    if (const int status = in.attach(slot))
        return status;
    SharedTable &shared = in.table();

    // Everything is read from the command line before the lock is taken.
    QVector<const PrinterField *> fields;
    // Runs parallel to fields: values[i] is the text for *fields[i]. The two are appended to
    // together and must stay the same length.
    QStringList values;
    QString status;
    // A separate flag, because an empty status can be given on purpose and would look the same as
    // none.
    bool statusGiven = false;
    for (const PrinterField &field : printerFields) {
        QString value;
        if (fieldValue(in.parser, field, &value)) {
            fields << &field;
            values << value;
            if (field.offset == offsetof(PrinterRecord, status)) {
                status = value;
                statusGiven = true;
            }
        }
    }
    const bool clearAlerts = in.parser.isSet(clearAlertsOption);
    const QStringList alerts = in.parser.values(alertOption);

    QStringList cut;
    // Stays -1 unless the edit is refused for lack of room. Zero cannot serve as the mark, since
    // it is a real answer: no room left at all.
    int alertRoom = -1;
    ControlClient control;
    const PrinterEdit edit = editPrinterRecord(shared, control, slot, [&](PrinterRecord &record) {
        if (!record.inUse)
            record = PrinterRecord{};   // a free slot may hold leftovers
        // Becomes the slot after the last alert in use, so gaps are not filled: with texts in
        // slots 0 and 2 the next alert goes to 3. With --clear-alerts it stays 0.
        int next = 0;
        if (!clearAlerts) {
            for (int i = 0; i < AlertSlots; ++i) {
                if (record.alerts[i][0] != 0)
                    next = i + 1;
            }
        }
        // Checked before a field is copied or an alert cleared, so that too many alerts do not
        // leave a printer half changed. With next at 3 and two new alerts, 5 must not exceed
        // AlertSlots.
        if (next + alerts.size() > AlertSlots) {
            alertRoom = AlertSlots - next;
            return false;
        }
        for (int i = 0; i < fields.size(); ++i) {
            // A text that does not fit is shortened, not refused. The note is kept for after the
            // edit.
            if (!copyText(fields[i]->in(record), fields[i]->width, values[i]))
                cut << QStringLiteral("%1 cut to %2 bytes")
                           .arg(QLatin1String(fields[i]->name)).arg(fields[i]->width - 1);
        }
        // The slots are cleared whole, not just in their first byte, so nothing of an old text
        // remains behind a shorter new one.
        if (clearAlerts)
            std::memset(record.alerts, 0, sizeof record.alerts);
        // An empty text uses up a slot too: after --clear-alerts, the alerts "a", "" and "b" put
        // "a" in slot 0 and "b" in slot 2. The check above keeps next within the array.
        for (const QString &alert : alerts) {
            if (!copyText(record.alerts[next++], alert))
                cut << QStringLiteral("alert cut to %1 bytes").arg(AlertWidth - 1);
        }
        // Both marks are set even when no option was given: "set 3" alone turns a free slot 3 into
        // a printer with empty texts, or makes an existing one pending again.
        record.inUse = 1;
        record.isNew = 1;
        return true;
    });
    // Must come before printerEdited: the edit was refused by the callback itself, and only this
    // place knows how many alerts would have fitted.
    if (alertRoom >= 0)
        return fail(ExitFailed,
                    QStringLiteral("slot %1 has room for %2 more alert(s), not %3 (%4 at most)")
                        .arg(slot).arg(alertRoom).arg(alerts.size()).arg(AlertSlots));
    if (const int written = printerEdited(edit, shared, control, slot))
        return written;
    for (const QString &message : qAsConst(cut))
        warn(message);
    // Shortened texts and an unusual status only warn; the record is stored and the command
    // succeeds.
    if (statusGiven && !isStatusChoice(status))
        warn(QStringLiteral("status \"%1\" is none of the texts the window offers; stored as "
                            "given (see \"fauxprint-ctl set --help\")").arg(status));
    return ExitOk;
}

int runDelete(Invocation &in)
{
    int slot = 0;
    if (!parseSlot(in.arguments.value(0), &slot))
        return badSlot(in.arguments.value(0));
    if (const int status = in.attach(slot))
        return status;
    // The whole record is replaced rather than only its inUse mark, so no texts or alerts stay
    // behind in the free slot.
    return editPrinter(in.table(), slot, [](PrinterRecord &record) { record = PrinterRecord{}; });
}

int runSend(Invocation &in)
{
    const bool all = in.parser.isSet(allOption);
    // True in the two wrong cases, both or neither. "send" alone compares false with false and
    // "send 3 --all" true with true; "send 3" and "send --all" each compare unlike values and
    // pass.
    if (all == !in.arguments.isEmpty())
        return fail(ExitUsage, QStringLiteral("send takes either a slot or --all"));
    if (!all) {
        int slot = 0;
        if (!parseSlot(in.arguments.value(0), &slot))
            return badSlot(in.arguments.value(0));
        if (const int status = in.attach(slot))
            return status;
        // The printer's data stays untouched; marking it new is all that announcing it again
        // takes.
        return editPrinter(in.table(), slot, [](PrinterRecord &record) { record.isNew = 1; });
    }
    if (const int status = in.attach())
        return status;
    SharedTable &shared = in.table();
    // The loop below touches the records of all slots, so the segment must hold the full table,
    // not just the part up to one slot.
    if (const int status = checkRoom(shared, sizeof(PrinterTable), QStringLiteral("every slot")))
        return status;
    const bool done = shared.edit([](PrinterTable &table) {
        for (PrinterRecord &record : table.records) {
            // Free slots are skipped, as isNew there would mark a printer that does not exist.
            // With no printer in use the command changes nothing and still succeeds.
            if (record.inUse)
                record.isNew = 1;
        }
        return true;
    });
    return done ? int(ExitOk) : lockFailed(shared);
}

int runDelays(Invocation &in)
{
    Delays delays{};
    if (!parseDelays(in.arguments.value(0), in.arguments.value(1), &delays))
        return fail(ExitUsage, QStringLiteral("delays are seconds, 0 or more, with at most three "
                                              "decimals: \"%1\" \"%2\"")
                                   .arg(in.arguments.value(0), in.arguments.value(1)));
    // Compared in milliseconds, so 1.2 with 1.1 is refused although both have the same whole
    // second. Equal delays are allowed.
    if (delays.minMillis > delays.maxMillis)
        return fail(ExitUsage, QStringLiteral("the minimum delay %1 is above the maximum %2")
                                   .arg(in.arguments.value(0), in.arguments.value(1)));
    if (const int status = in.attach())
        return status;
    SharedTable &shared = in.table();
    // Only the header in front of the records is written, so a segment with room for that much is
    // enough.
    if (const int status = checkRoom(shared, offsetof(PrinterTable, records),
                                     QStringLiteral("the delays")))
        return status;
    // The exact delays first, so that the header's seconds, once there,
    // find them in place. A library without control segment takes the
    // seconds alone.
    if (!storeDelays(delays) && (delays.minMillis % 1000 != 0 || delays.maxMillis % 1000 != 0))
        warn(QStringLiteral("the simulator has no control segment: the delays are whole "
                            "seconds, %1 and %2").arg(delays.minSeconds).arg(delays.maxSeconds));
    // The header gets its whole seconds even when the exact delays were stored, for readers that
    // know only the table.
    const bool done = shared.edit([&](PrinterTable &table) {
        table.minSeconds = delays.minSeconds;
        table.maxSeconds = delays.maxSeconds;
        return true;
    });
    if (!done)
        return lockFailed(shared);
    // Woken only once both places hold the new delays, so the simulator does not wake to half of
    // the change.
    wakeSimulator();
    return ExitOk;
}

void sendOptions(QCommandLineParser &parser)
{
    parser.addOption(allOption);
}

// Tells whether an option of set is followed by a text. The name comes without its dashes; both
// spellings of a field count, and an option such as clear-alerts gives false.
bool setOptionTakesValue(const QString &name)
{
    if (name == alertOption.names().first())
        return true;
    for (const PrinterField &field : printerFields) {
        if (field.isOption(name))
            return true;
    }
    return false;
}
