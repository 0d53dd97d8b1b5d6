// Faults: fault (set or clear one slot's fault, or all) and faults (list).
#include "commands.h"

#include "controlaccess.h"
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

const QCommandLineOption timesOption(
    QStringLiteral("times"),
    QStringLiteral("Clear the fault after N uses; on a step of a sequence, the answers it "
                   "takes (default 1)."),
    QStringLiteral("N"));
const QCommandLineOption thenOption(
    QStringLiteral("then"),
    QStringLiteral("Start the next step of an answer sequence: MODE [N] [--times N], MODE "
                   "being drop, late, malformed or ok (answered as usual)."));
const QCommandLineOption loopOption(
    QStringLiteral("loop"),
    QStringLiteral("Start the sequence again after its last step, instead of answering as "
                   "usual from then on."));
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

int badFault(const QString &message)
{
    return fail(ExitUsage, message + QStringLiteral("; see \"fauxprint-ctl fault --help\""));
}

// "0", "1", "0.25": at most six decimals.
bool parseProbability(const QString &text, std::uint32_t *millionths)
{
    static const QRegularExpression pattern(QStringLiteral("^(0|1)(?:\\.([0-9]{1,6}))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    const std::uint32_t value = match.captured(1).toUInt() * ProbabilityScale
                                + match.captured(2).leftJustified(6, QLatin1Char('0')).toUInt();
    if (value > ProbabilityScale)
        return false;
    *millionths = value;
    return true;
}

bool parseCount(const QString &text, std::uint32_t *count)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value < 1 || value > uint(INT32_MAX) || text.startsWith(QLatin1Char('+')))
        return false;
    *count = value;
    return true;
}

// How long late holds an answer: "3" (cycles, the default unit), "3cycles",
// "300ms" or "2s" (fractions of a second to the millisecond).
bool parseLate(const QString &text, std::uint32_t *cycles, std::uint32_t *lateMillis)
{
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]+)(?:cycles?)?$|^([0-9]+)ms$|^([0-9]+)(?:\\.([0-9]{1,3}))?s$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    if (match.capturedLength(1) > 0)
        return parseCount(match.captured(1), cycles);
    bool ok = false;
    const qulonglong millis =
        match.capturedLength(2) > 0
            ? match.captured(2).toULongLong(&ok)
            : match.captured(3).toULongLong(&ok) * 1000
                  + match.captured(4).leftJustified(3, QLatin1Char('0')).toULongLong();
    if (!ok || millis < 1 || millis > qulonglong(INT32_MAX))
        return false;
    *lateMillis = std::uint32_t(millis);
    return true;
}

QString lateRefusal(const QString &text)
{
    return QStringLiteral("late takes a number of cycles, 1 or more, or a time of 1 ms or more "
                          "(\"300ms\", \"2s\"), not \"%1\"").arg(text);
}

QString timesRefusal(const QString &text, const char *what)
{
    return QStringLiteral("--times takes a number of %1, 1 or more, not \"%2\"")
        .arg(QLatin1String(what), text);
}

// One step of a sequence from its words, MODE [N], and its --times (empty:
// once); an empty text, or why the step is refused.
QString parseStep(const QStringList &words, const QString &times, FaultStep *step)
{
    const QString mode = words.value(0);
    step->mode = faultModeFromName(mode);
    if (mode.isEmpty())
        return QStringLiteral("--then needs a step: MODE [N] [--times N]");
    if (step->mode == FaultRepeat)
        return QStringLiteral("repeat does not go in a sequence, which takes answers, not "
                              "announcements");
    if (mode == QLatin1String("clear"))
        return QStringLiteral("clear does not go in a sequence");
    if (step->mode == FaultNone)
        return QStringLiteral("unknown step \"%1\" (drop, late N, malformed or ok)").arg(mode);
    if (step->mode == FaultLate) {
        if (words.size() != 2 || !parseLate(words[1], &step->lateCycles, &step->lateMillis))
            return lateRefusal(words.value(1));
    } else if (words.size() != 1) {
        return QStringLiteral("%1 takes no further argument").arg(mode);
    }
    step->times = 1;
    if (!times.isNull() && !parseCount(times, &step->times))
        return timesRefusal(times, "answers");
    return QString();
}

// The steps of a sequence: the first from the command line before the
// first --then, each other from its own words, where --kind and --loop may
// come too (*kind: the last --kind given, null for none). An empty text, or
// why the sequence is refused.
QString parseSequence(const Invocation &in, std::vector<FaultStep> *steps, bool *loop,
                      QString *kind)
{
    if (in.steps.size() + 1 > FaultSteps)
        return QStringLiteral("a sequence has at most %1 steps, not %2")
            .arg(FaultSteps)
            .arg(in.steps.size() + 1);
    if (in.parser.isSet(probabilityOption))
        return QStringLiteral("--probability does not go with a sequence, whose steps take "
                              "one answer each");
    QCommandLineParser stepParser;
    stepParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    stepParser.addOptions({ timesOption, requestKindOption, loopOption });
    *loop = in.parser.isSet(loopOption);
    if (in.parser.isSet(requestKindOption))
        *kind = in.parser.value(requestKindOption);
    for (int i = 0; i <= in.steps.size(); ++i) {
        FaultStep step{};
        QString refusal;
        if (i == 0) {
            refusal = parseStep(in.arguments.mid(1), in.parser.isSet(timesOption)
                                                         ? in.parser.value(timesOption)
                                                         : QString(),
                                &step);
        } else if (!stepParser.parse(QStringList{ QStringLiteral("fault") } + in.steps[i - 1])) {
            refusal = stepParser.errorText();
            if (refusal.endsWith(QLatin1Char('.')))
                refusal.chop(1);
        } else {
            *loop = *loop || stepParser.isSet(loopOption);
            if (stepParser.isSet(requestKindOption))
                *kind = stepParser.value(requestKindOption);
            refusal = parseStep(stepParser.positionalArguments(),
                                stepParser.isSet(timesOption) ? stepParser.value(timesOption)
                                                              : QString(),
                                &step);
        }
        if (!refusal.isEmpty())
            return QStringLiteral("step %1: %2").arg(i + 1).arg(refusal);
        steps->push_back(step);
    }
    return QString();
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
                        loopOption, clearAllOption });
}

int runFault(Invocation &in)
{
    const QStringList &arguments = in.arguments;
    SharedControl control;
    if (in.parser.isSet(clearAllOption)) {
        if (!arguments.isEmpty() || in.parser.optionNames().size() > 1 || !in.steps.isEmpty())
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
    fault.timesLeft = UnlimitedTimes;
    fault.probability = ProbabilityScale;
    const QString mode = arguments[1];
    const bool clear = mode == QLatin1String("clear");
    std::vector<FaultStep> steps;
    QString kind = in.parser.isSet(requestKindOption) ? in.parser.value(requestKindOption)
                                                      : QString();
    if (!in.steps.isEmpty()) {
        bool loop = false;
        const QString refusal = parseSequence(in, &steps, &loop, &kind);
        if (!refusal.isEmpty())
            return badFault(refusal);
        fault.steps = std::uint8_t(steps.size());
        fault.loop = loop ? 1 : 0;
        takeStep(fault, steps.front());
    } else {
        fault.mode = faultModeFromName(mode);
        if (fault.mode == FaultOk)
            return badFault(QStringLiteral("ok is a step of a sequence: it goes with --then"));
        if (in.parser.isSet(loopOption))
            return badFault(QStringLiteral("--loop starts a sequence again: it goes with --then"));
        if (fault.mode == FaultNone && !clear)
            return badFault(QStringLiteral("unknown mode \"%1\" (drop, late N, malformed, "
                                           "repeat or clear)").arg(mode));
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
    if (!kind.isNull()) {
        fault.kind = faultKindFromName(kind);
        if (fault.kind != FaultInformationOnly && fault.kind != FaultLogFileOnly)
            return badFault(QStringLiteral("--kind takes information or logfile, not \"%1\"")
                                .arg(kind));
        if (fault.mode == FaultRepeat && steps.empty())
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
    if (const int status = checkReach(shared, slot))
        return status;
    if (const int status = control.attachLive())
        return status;
    if (!clear) {
        if (!shared.read())
            return ::lockFailed(shared);
        if (!shared.table().records[slot].inUse)
            return freeSlot(slot);
    }
    SegmentLock lock(control.memory());
    if (!lock.isLocked())
        return lockFailed(control);
    storeFault(control.block(), slot, fault, steps.empty() ? nullptr : steps.data());
    return ExitOk;
}

int runFaults(Invocation &in)
{
    SharedControl control;
    if (const int status = control.attach())
        return status;
    static FaultTable faults;
    if (!readFaults(faults))
        return lockFailed(control);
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
