/*
 * Gives the commands their common ground: output, warnings and errors, argument checks, and access
 * to the printer table. Functions that return a status have already reported the failure through
 * fail, so a caller passes a nonzero status on without a message of its own. printBytes, warn and
 * fail share this thread's capture pointer, and while it is set they fill that object instead of
 * the standard streams. editPrinter indexes the records unchecked, so the slot has to be checked
 * first, as openSlot does.
 */
#include "invocation.h"

#include "controlowner.h"

#include "sharedtable.h"

#include <QtCore/QJsonDocument>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Print JSON."));

// Keeps a text on one line. The backslash is doubled too, so that a real tab, shown as \t, differs
// from a typed backslash and t, shown as \\t.
QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // The continue in each case goes on to the next character, so only the default reaches the
        // category test.
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); continue;
        case '\t': out += QLatin1String("\\t"); continue;
        case '\n': out += QLatin1String("\\n"); continue;
        case '\r': out += QLatin1String("\\r"); continue;
        default: break;
        }
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph) {
            const bool small = c.unicode() < 0x100;
            out += (small ? QLatin1String("\\x") : QLatin1String("\\u"))
                   + QStringLiteral("%1").arg(c.unicode(), small ? 2 : 4, 16, QLatin1Char('0'))
                                        .toUpper();
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// Null means the standard streams. As it is per thread, a capture on one thread does not redirect
// what another prints.
thread_local CapturedOutput *captured = nullptr;

} // namespace

// Null ends the capture. Only the pointer is kept, so the object has to live until then.
void captureOutput(CapturedOutput *capture)
{
    captured = capture;
}

bool inSession()
{
    return captured != nullptr;
}

int printOut(const QString &text)
{
    return printBytes(text.toUtf8());
}

int printBytes(const QByteArray &bytes)
{
    if (captured) {
        captured->out += bytes;
        return ExitOk;
    }
    // Cleared so that the message below does not show an error left by an earlier call.
    errno = 0;
    // Output may sit in the buffer after fwrite, so a full disk may show only at the flush; both
    // have to succeed.
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::fflush(stdout) == 0)
        return ExitOk;
    return fail(ExitFailed, QStringLiteral("cannot write to standard output: %1")
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

void warn(const QString &message)
{
    if (captured) {
        captured->warnings << message;
        return;
    }
    std::fprintf(stderr, "fauxprint-ctl: warning: %s\n", escaped(message).toUtf8().constData());
}

int fail(int status, const QString &message)
{
    // Under capture a later error replaces an earlier one, whereas warnings add up. The captured
    // text stays as it is; only the line for stderr is escaped.
    if (captured) {
        captured->error = message;
        return status;
    }
    std::fprintf(stderr, "fauxprint-ctl: %s\n", escaped(message).toUtf8().constData());
    return status;
}

int readArguments(int argc, char **argv, QStringList *arguments)
{
    // Starts at the program name, so the number in the error message counts it as argument 0.
    for (int i = 0; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        const QString text = QString::fromUtf8(bytes);
        // Invalid sequences decode to U+FFFD, which encodes differently.
        if (text.toUtf8() != bytes)
            return fail(ExitUsage,
                        QStringLiteral("argument %1 is not valid UTF-8: \"%2\"").arg(i).arg(text));
        *arguments << text;
    }
    return ExitOk;
}

namespace {

// What the tool says of the table it found, attached or only looked at.
int tableFound(SharedTable &shared, SharedTable::AttachResult found, bool attached)
{
    switch (found) {
    case SharedTable::Attached: {
        // Another TMPDIR's table, met through a key of the same number.
        const QString foreign = foreignTable(attached ? shared.id() : SharedTable::segmentId());
        if (!foreign.isEmpty())
            return fail(ExitFailed, foreign);
        // A different size is only a warning here; checkReach and checkRoom refuse the particular
        // edits that do not fit.
        if (attached && size_t(shared.segmentSize()) != sizeof(PrinterTable))
            warn(QStringLiteral("the segment holds %1 bytes, not %2; using what fits")
                     .arg(shared.segmentSize()).arg(sizeof(PrinterTable)));
        return ExitOk;
    }
    case SharedTable::NotFound:
        return fail(ExitNoSimulator,
                    QStringLiteral("no simulator found: no shared memory segment \"%1\""
                                   " (is the library initialised, with the same TMPDIR?)")
                        .arg(QLatin1String(SharedMemoryKey)));
    case SharedTable::Abandoned:
        return fail(ExitNoSimulator,
                    QStringLiteral("no simulator found: the shared memory segment \"%1\" is held "
                                   "by no live process, left behind by one that ended "
                                   "(\"fauxprint-ctl cleanup\" removes it)")
                        .arg(QLatin1String(SharedMemoryKey)));
    case SharedTable::Refused:
        return fail(ExitFailed, shared.refusal());
    case SharedTable::AttachFailed:
        break;
    }
    return fail(ExitFailed, QStringLiteral("cannot attach to the shared memory segment: %1")
                                .arg(shared.errorString()));
}

} // namespace

int attachTo(SharedTable &shared)
{
    return tableFound(shared, shared.attach(), true);
}

// For commands that need to know about the table without attaching to it; the size check in
// tableFound is skipped then.
int lookAt(SharedTable &shared)
{
    return tableFound(shared, shared.examine(), false);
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

// The value gets the fallback when the option is absent. After a usage error it holds the refused
// number, or 0 for text that is no number, so it must not be used.
int parseCountOption(const Invocation &in, const QCommandLineOption &option, int fallback,
                     int *value)
{
    *value = fallback;
    if (!in.parser.isSet(option))
        return ExitOk;
    bool ok = false;
    *value = in.parser.value(option).toInt(&ok);
    if (ok && *value >= 1)
        return ExitOk;
    return fail(ExitUsage, QStringLiteral("--%1 takes a whole number, 1 or more, not \"%2\"")
                               .arg(option.names().first(), in.parser.value(option)));
}

// The slot is written even on false, and is 0 for text that is no number, so the result has to be
// checked before the slot is used.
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
    // Counts to the end of the record, not to its start: slot 2 needs the offset of records plus
    // three whole records.
    const size_t end = offsetof(PrinterTable, records) + size_t(slot + 1) * sizeof(PrinterRecord);
    if (size_t(shared.segmentSize()) >= end)
        return ExitOk;
    return fail(ExitFailed, QStringLiteral("slot %1 lies beyond the end of the segment (%2 bytes)")
                                .arg(slot).arg(shared.segmentSize()));
}

// For writes of a known size. It has to be called before the first byte is written, since its
// message says that nothing was.
int checkRoom(const SharedTable &shared, size_t bytes, const QString &what)
{
    if (size_t(shared.segmentSize()) >= bytes)
        return ExitOk;
    return fail(ExitFailed, QStringLiteral("the segment holds %1 bytes, too few for %2 (%3 bytes); "
                                           "nothing written")
                                .arg(shared.segmentSize()).arg(what).arg(bytes));
}

int freeSlot(int slot)
{
    return fail(ExitFailed, QStringLiteral("slot %1 holds no printer").arg(slot));
}

// Parses SLOT, attaches, and makes sure the slot lies inside the segment.
int openSlot(const QString &text, SharedTable &shared, int *slot)
{
    // The text is checked before attaching, so a bad slot is a usage error even when no simulator
    // runs. On ExitOk, shared stays attached for the caller.
    if (!parseSlot(text, slot))
        return badSlot(text);
    if (const int status = attachTo(shared))
        return status;
    return checkReach(shared, *slot);
}

// One locked edit of the printer in slot; a free slot is refused.
int editPrinter(SharedTable &shared, int slot, const std::function<void(PrinterRecord &)> &change)
{
    // A false result from edit can mean a free slot or a failed lock, and this flag tells them
    // apart. It starts as false, so if the callback never ran, the failure is reported as one of
    // the lock. A free slot is tested under the lock, so its state cannot change before the edit.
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

int printJson(const QJsonDocument &doc)
{
    return printOut(QString::fromUtf8(doc.toJson(QJsonDocument::Indented)));
}
