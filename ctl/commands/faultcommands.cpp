// Faults: fault (set or clear one slot's fault, or all) and faults (list).
#include "commands.h"

#include "controlaccess.h"
#include "faultsteps.h"
#include "faulttable.h"
#include "journalformat.h"
#include "sharedcontrol.h"
#include "sharedsegment.h"
#include "sharedtable.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include <vector>

namespace {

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

int lockFailed(SharedControl &control)
{
    return fail(ExitFailed, QStringLiteral("cannot lock the control segment: %1")
                                .arg(control.errorString()));
}

} // namespace

void faultOptions(QCommandLineParser &parser)
{
    parser.addOptions({ timesOption, probabilityOption, requestKindOption, thenOption,
                        loopOption, textOption, clearAllOption });
}

bool faultOptionTakesValue(const QString &name)
{
    return textOption.names().contains(name);
}

int runFault(Invocation &in)
{
    const QStringList &arguments = in.arguments;
    if (in.parser.isSet(clearAllOption)) {
        if (!arguments.isEmpty() || in.parser.optionNames().size() > 1 || !in.steps.isEmpty())
            return badFault(QStringLiteral("--clear-all takes no slot, mode or other option"));
        if (const int status = in.attach(NeedsLiveSimulator))
            return status;
        return clearAllFaults(in.control()) ? int(ExitOk) : lockFailed(in.control());
    }
    if (arguments.size() < 2)
        return badFault(QStringLiteral("fault takes a slot and a mode, or --clear-all"));
    int slot = 0;
    if (!parseSlot(arguments[0], &slot))
        return badSlot(arguments[0]);

    SlotFault fault{};
    fault.timesLeft = UnlimitedTimes;
    fault.probability = ProbabilityScale;
    const QString mode = arguments[1];
    const bool clear = mode == QLatin1String("clear");
    Sequence sequence;
    sequence.kind = in.parser.isSet(requestKindOption) ? in.parser.value(requestKindOption)
                                                       : QString();
    // An answer alone is a sequence of one step: without --times it
    // answers so for good.
    const bool answer = mode == QLatin1String("answer");
    if (!in.steps.isEmpty() || answer) {
        QString refusal = parseSequence(in, &sequence);
        // An answer alone is no step to the user.
        if (in.steps.isEmpty() && refusal.startsWith(QLatin1String("step 1: ")))
            refusal.remove(0, 8);
        if (!refusal.isEmpty())
            return badFault(refusal);
        if (answer && in.steps.isEmpty() && !in.parser.isSet(timesOption))
            sequence.loop = true;
        fault.steps = std::uint8_t(sequence.steps.size());
        fault.loop = sequence.loop ? 1 : 0;
        takeStep(fault, sequence.steps.front());
    } else {
        fault.mode = faultModeFromName(mode);
        if (fault.mode == FaultOk)
            return badFault(QStringLiteral("ok is a step of a sequence: it goes with --then"));
        if (in.parser.isSet(loopOption))
            return badFault(QStringLiteral("--loop starts a sequence again: it goes with --then"));
        if (in.parser.isSet(textOption))
            return badFault(QStringLiteral("--text goes with an answer step"));
        if (fault.mode == FaultNone && !clear)
            return badFault(QStringLiteral("unknown mode \"%1\" (drop, late N, malformed, "
                                           "answer, repeat or clear)").arg(mode));
        if (fault.mode == FaultLate) {
            if (arguments.size() != 3
                || !parseLate(arguments[2], &fault.lateCycles, &fault.lateMillis))
                return badFault(lateRefusal(arguments.value(2)));
        } else if (arguments.size() != 2) {
            return badFault(QStringLiteral("%1 takes no further argument").arg(mode));
        }
        if (clear && !in.parser.optionNames().isEmpty())
            return badFault(QStringLiteral("clear takes no option"));
        if (in.parser.isSet(timesOption)) {
            std::uint32_t times = 0;
            if (!parseCount(in.parser.value(timesOption), &times))
                return badFault(timesRefusal(in.parser.value(timesOption), "uses"));
            fault.timesLeft = std::int32_t(times);
        }
    }
    const QString &kind = sequence.kind;
    if (!kind.isNull()) {
        fault.kind = faultKindFromName(kind);
        if (fault.kind != FaultInformationOnly && fault.kind != FaultLogFileOnly)
            return badFault(QStringLiteral("--kind takes information or logfile, not \"%1\"")
                                .arg(kind));
        if (fault.mode == FaultRepeat && fault.steps == 0)
            return badFault(QStringLiteral("--kind does not go with repeat, which repeats "
                                           "announcements, not answers"));
    }
    if (in.parser.isSet(probabilityOption)
        && !parseProbability(in.parser.value(probabilityOption), &fault.probability))
        return badFault(QStringLiteral("--probability takes a number from 0 to 1 with at most "
                                       "six decimals, not \"%1\"")
                            .arg(in.parser.value(probabilityOption)));

    if (const int status = in.attach(slot))
        return status;
    SharedTable &shared = in.table();
    SharedControl &control = in.control();
    if (!clear) {
        if (!shared.read())
            return ::lockFailed(shared);
        if (!shared.table().records[slot].inUse)
            return freeSlot(slot);
    }
    SegmentLock lock(control.memory());
    if (!lock.isLocked())
        return lockFailed(control);
    if (fault.steps == 0) {
        storeFault(control.block(), slot, fault);
        return ExitOk;
    }
    if (!storeSequence(control.block(), slot, fault, sequence.steps, sequence.answers))
        return fail(ExitFailed, QStringLiteral("the answers set take too much room: the "
                                               "simulator keeps %1 bytes for all of them")
                                    .arg(AnswerPoolBytes));
    return ExitOk;
}

int runFaults(Invocation &in)
{
    if (const int status = in.attach())
        return status;
    static FaultTable faults;
    if (!readFaults(faults))
        return lockFailed(in.control());
    QJsonArray list;
    QString lines;
    for (int slot = 0; slot < FaultSlots; ++slot) {
        if (faults.faults[slot].mode == FaultNone)
            continue;
        QJsonObject object = faultJson(faults, slot).toObject();
        object.insert(QStringLiteral("slot"), slot);
        list.append(object);
        lines += QStringLiteral("%1: %2\n").arg(slot).arg(faultText(faults, slot));
    }
    if (in.parser.isSet(jsonOption))
        return printJson(QJsonDocument(list));
    return printOut(lines);
}
