// Faults: fault (set or clear one slot's fault, or all) and faults (list).
#include "commands.h"

#include "faulttable.h"
#include "journalformat.h"
#include "sharedcontrol.h"
#include "sharedsegment.h"
#include "sharedtable.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

namespace {

// The same option objects register the options in faultOptions and look them up in runFault, so a
// name is spelled in one place.
const QCommandLineOption timesOption(QStringLiteral("times"),
                                     QStringLiteral("Clear the fault after N uses."),
                                     QStringLiteral("N"));
const QCommandLineOption probabilityOption(
    QStringLiteral("probability"),
    QStringLiteral("Apply the fault with chance P, 0 to 1 (default 1), drawn from the "
                   "simulator's seeded generator."),
    QStringLiteral("P"));
const QCommandLineOption requestKindOption(
    QStringLiteral("kind"),
    QStringLiteral("A drop, late or malformed fault for answers of kind K only: information "
                   "or logfile; without it, both kinds."),
    QStringLiteral("K"));
const QCommandLineOption clearAllOption(QStringLiteral("clear-all"),
                                        QStringLiteral("Clear the faults of every slot."));

// For mistakes in the command line, hence ExitUsage; a segment that cannot be locked gives
// ExitFailed through lockFailed below.
int badFault(const QString &message)
{
    return fail(ExitUsage, message + QStringLiteral("; see \"fauxprint-ctl fault --help\""));
}

// "0", "1", "0.25": at most six decimals.
bool parseProbability(const QString &text, std::uint32_t *millionths)
{
    // A digit is needed before the point and at least one after it, so ".5" and "1." are refused,
    // as are signs and exponents.
    static const QRegularExpression pattern(QStringLiteral("^(0|1)(?:\\.([0-9]{1,6}))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    // Padding on the right turns the decimals into millionths: "0.25" gives "250000", and a
    // missing fraction becomes "000000".
    const std::uint32_t value = match.captured(1).toUInt() * ProbabilityScale
                                + match.captured(2).leftJustified(6, QLatin1Char('0')).toUInt();
    // The pattern lets "1.5" through; this refuses it, while "1.000000" still passes.
    if (value > ProbabilityScale)
        return false;
    *millionths = value;
    return true;
}

// Reads a whole number from 1 to INT32_MAX; *count is left alone on failure. The upper bound
// matters because runFault casts the result to a signed 32-bit timesLeft.
bool parseCount(const QString &text, std::uint32_t *count)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    // toUInt itself accepts a leading plus sign, so that is refused separately.
    if (!ok || value < 1 || value > uint(INT32_MAX) || text.startsWith(QLatin1Char('+')))
        return false;
    *count = value;
    return true;
}

// How long late holds an answer: "3" (cycles, the default unit), "3cycles",
// "300ms" or "2s" (fractions of a second to the millisecond).
bool parseLate(const QString &text, SlotFault *fault)
{
    // Group 1 holds cycles, group 2 milliseconds, groups 3 and 4 the whole and fractional seconds.
    // Only one alternative can match, so the filled group tells the unit.
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]+)(?:cycles?)?$|^([0-9]+)ms$|^([0-9]+)(?:\\.([0-9]{1,3}))?s$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    if (match.capturedLength(1) > 0)
        return parseCount(match.captured(1), &fault->lateCycles);
    bool ok = false;
    // "2.5s" gives 2 * 1000 + 500 = 2500, the fraction being padded to three digits first; "2s"
    // pads an empty fraction to "000".
    const qulonglong millis =
        match.capturedLength(2) > 0
            ? match.captured(2).toULongLong(&ok)
            : match.captured(3).toULongLong(&ok) * 1000
                  + match.captured(4).leftJustified(3, QLatin1Char('0')).toULongLong();
    // "0ms" and "0s" match the pattern and are refused here.
    if (!ok || millis < 1 || millis > qulonglong(INT32_MAX))
        return false;
    // Only one of lateCycles and lateMillis is written; the other keeps the zero that runFault
    // gave it.
    fault->lateMillis = std::uint32_t(millis);
    return true;
}

int lockFailed(SharedControl &control)
{
    return fail(ExitFailed, QStringLiteral("cannot lock the control segment: %1")
                                .arg(control.errorString()));
}

} // namespace

void faultOptions(QCommandLineParser &parser)
{
    parser.addOptions({ timesOption, probabilityOption, requestKindOption, clearAllOption });
}

// Builds the whole fault from the command line before it attaches to anything, so a usage error is
// reported without touching shared memory. The fault is stored as the last step, once slot and
// lock are settled.
int runFault(Invocation &in)
{
    const QStringList &arguments = in.arguments;
    SharedControl control;
    if (in.parser.isSet(clearAllOption)) {
        // optionNames includes --clear-all itself, so more than one name means another option was
        // given.
        if (!arguments.isEmpty() || in.parser.optionNames().size() > 1)
            return badFault(QStringLiteral("--clear-all takes no slot, mode or other option"));
        if (const int status = control.attachLive())
            return status;
        return clearAllFaults(control) ? int(ExitOk) : lockFailed(control);
    }
    if (arguments.size() < 2)
        return badFault(QStringLiteral("fault takes a slot and a mode, or --clear-all"));
    int slot = 0;
    if (!parseSlot(arguments[0], &slot))
        return badSlot(arguments[0]);

    SlotFault fault{};
    // The defaults, no limit on uses and certain application, hold unless --times or --probability
    // replaces them below.
    fault.timesLeft = UnlimitedTimes;
    fault.probability = ProbabilityScale;
    const QString mode = arguments[1];
    fault.mode = faultModeFromName(mode);
    const bool clear = mode == QLatin1String("clear");
    // FaultNone alone does not show a bad word; comparing the text keeps "clear" apart from an
    // unknown mode.
    if (fault.mode == FaultNone && !clear)
        return badFault(QStringLiteral("unknown mode \"%1\" (drop, late N, malformed, repeat "
                                       "or clear)").arg(mode));
    if (fault.mode == FaultLate) {
        // The count is tested first, so arguments[2] is read only if present; value(2) in the
        // message yields an empty string when it is missing.
        if (arguments.size() != 3 || !parseLate(arguments[2], &fault))
            return badFault(QStringLiteral("late takes a number of cycles, 1 or more, or a time "
                                           "of 1 ms or more (\"300ms\", \"2s\"), not \"%1\"")
                                .arg(arguments.value(2)));
    } else if (arguments.size() != 2) {
        return badFault(QStringLiteral("%1 takes no further argument").arg(mode));
    }
    if (clear && !in.parser.optionNames().isEmpty())
        return badFault(QStringLiteral("clear takes no option"));
    if (in.parser.isSet(timesOption)) {
        std::uint32_t times = 0;
        if (!parseCount(in.parser.value(timesOption), &times))
            return badFault(QStringLiteral("--times takes a number of uses, 1 or more, not "
                                           "\"%1\"").arg(in.parser.value(timesOption)));
        fault.timesLeft = std::int32_t(times);
    }
    if (in.parser.isSet(requestKindOption)) {
        const QString kind = in.parser.value(requestKindOption);
        fault.kind = faultKindFromName(kind);
        if (fault.kind != FaultInformationOnly && fault.kind != FaultLogFileOnly)
            return badFault(QStringLiteral("--kind takes information or logfile, not \"%1\"")
                                .arg(kind));
        // Tested after the kind itself, so a bad kind is reported first even with repeat.
        if (fault.mode == FaultRepeat)
            return badFault(QStringLiteral("--kind does not go with repeat, which repeats "
                                           "announcements, not answers"));
    }
    if (in.parser.isSet(probabilityOption)
        && !parseProbability(in.parser.value(probabilityOption), &fault.probability))
        return badFault(QStringLiteral("--probability takes a number from 0 to 1 with at most "
                                       "six decimals, not \"%1\"")
                            .arg(in.parser.value(probabilityOption)));

    SharedTable shared;
    if (const int status = attachTo(shared))
        return status;
    // Needs the attached table, so it cannot move up to the other argument checks.
    if (const int status = checkReach(shared, slot))
        return status;
    if (const int status = control.attachLive())
        return status;
    // A fault can be set only on a slot in use, but clear skips this test, so a fault on a slot
    // since freed can still be removed.
    if (!clear) {
        // The leading :: picks the global lockFailed that takes the table, not the one above for
        // the control segment.
        if (!shared.read())
            return ::lockFailed(shared);
        if (!shared.table().records[slot].inUse)
            return freeSlot(slot);
    }
    // storeFault writes into the control block itself, so nothing is stored unless the lock was
    // obtained.
    SegmentLock lock(control.memory());
    if (!lock.isLocked())
        return lockFailed(control);
    storeFault(control.block(), slot, fault);
    return ExitOk;
}

int runFaults(Invocation &in)
{
    SharedControl control;
    if (const int status = control.attach())
        return status;
    // One entry per slot, indexed by slot number; the loop below depends on that.
    SlotFault faults[FaultSlots];
    if (!readFaults(faults))
        return lockFailed(control);
    QJsonArray list;
    QString lines;
    for (int slot = 0; slot < FaultSlots; ++slot) {
        if (faults[slot].mode == FaultNone)
            continue;
        // The slot number is only the index in the array, so it is added to the object here.
        QJsonObject object = faultJson(faults[slot]).toObject();
        object.insert(QStringLiteral("slot"), slot);
        list.append(object);
        lines += QStringLiteral("%1: %2\n").arg(slot).arg(faultText(faults[slot]));
    }
    // With no fault set, --json still prints an empty array, while the plain form prints empty
    // text.
    if (in.parser.isSet(jsonOption))
        return printJson(QJsonDocument(list));
    return printOut(lines);
}
