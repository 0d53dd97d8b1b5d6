// Faults: fault (set or clear one slot's fault, or all) and faults (list).
#include "commands.h"

#include "journalformat.h"
#include "sharedcontrol.h"
#include "sharedsegment.h"
#include "sharedtable.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>


namespace {

const QCommandLineOption timesOption(QStringLiteral("times"),
                                     QStringLiteral("Clear the fault after N uses."),
                                     QStringLiteral("N"));
const QCommandLineOption probabilityOption(
    QStringLiteral("probability"),
    QStringLiteral("Apply the fault with chance P, 0 to 1 (default 1), drawn from the "
                   "simulator's seeded generator."),
    QStringLiteral("P"));
const QCommandLineOption clearAllOption(QStringLiteral("clear-all"),
                                        QStringLiteral("Clear the faults of every slot."));

// Gives back the ExitUsage status, so a check can report and return in one statement.
int badFault(const QString &message)
{
    return fail(ExitUsage, message + QStringLiteral("; see \"fauxprint-ctl fault --help\""));
}

// "0", "1", "0.25": at most six decimals.
bool parseProbability(const QString &text, std::uint32_t *millionths)
{
    // The pattern lets through a 1 with decimals, such as "1.5", which only the check of the sum
    // below refuses.
    static const QRegularExpression pattern(QStringLiteral("^(0|1)(?:\\.([0-9]{1,6}))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    // Whole millionths avoid floating-point rounding. Padding on the right gives the decimals
    // their weight: "0.25" captures "25", which becomes "250000", and "0.000001" gives 1. Without
    // decimals the padding alone gives "000000".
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
    // The upper limit is that of a signed 32-bit number, as runFault puts the uses into timesLeft,
    // where a negative value means unlimited. toUInt accepts a leading plus sign, so that is
    // refused separately. On false the count is left as it was.
    if (!ok || value < 1 || value > uint(INT32_MAX) || text.startsWith(QLatin1Char('+')))
        return false;
    *count = value;
    return true;
}

// Sets or clears one fault, keeping the count of set faults right. The
// caller holds the segment's lock.
void store(ControlBlock &block, int slot, const SlotFault &fault)
{
    // The count moves only when the slot passes between no fault and a fault: replacing drop by
    // late, or clearing a slot without a fault, leaves it alone. The old mode has to be compared
    // before the last line overwrites it.
    SlotFault &current = block.faults[slot];
    if (current.mode == FaultNone && fault.mode != FaultNone)
        block.faultsSet.fetch_add(1, std::memory_order_acq_rel);
    else if (current.mode != FaultNone && fault.mode == FaultNone)
        block.faultsSet.fetch_sub(1, std::memory_order_acq_rel);
    current = fault;
}

bool clearAll(SharedControl &control)
{
    SegmentLock lock(control.memory());
    if (!lock.isLocked())
        return false;
    ControlBlock &block = control.block();
    // Goes through store for each slot instead of zeroing the array, so that faultsSet falls by
    // one for each fault found. One lock spans the loop, so nobody else who takes it sees the
    // faults half cleared.
    for (int slot = 0; slot < FaultSlots; ++slot)
        store(block, slot, SlotFault{});
    return true;
}

// Overloads the lockFailed that reports the printer table; the argument's type picks the message.
int lockFailed(SharedControl &control)
{
    return fail(ExitFailed, QStringLiteral("cannot lock the control segment: %1")
                                .arg(control.errorString()));
}

} // namespace

QJsonValue faultJson(const SlotFault &fault)
{
    // A mode without a name gives null, which faultText turns into "none". Within the object, null
    // under "times" means unlimited, and null under "cycles" means the fault is not a late one.
    if (faultModeName(fault.mode).isEmpty())
        return QJsonValue();
    return QJsonObject{
        { QStringLiteral("mode"), faultModeName(fault.mode) },
        { QStringLiteral("cycles"),
          fault.mode == FaultLate ? QJsonValue(double(fault.lateCycles)) : QJsonValue() },
        { QStringLiteral("times"),
          fault.timesLeft < 0 ? QJsonValue() : QJsonValue(fault.timesLeft) },
        { QStringLiteral("probability"), double(fault.probability) / ProbabilityScale },
    };
}

QString faultText(const SlotFault &fault)
{
    // Starts from the JSON so that both forms agree on the mode's name and on the probability as a
    // fraction: half of ProbabilityScale reads 0.5 in each.
    const QJsonValue json = faultJson(fault);
    if (json.isNull())
        return QStringLiteral("none");
    QString text = json[QStringLiteral("mode")].toString();
    if (fault.mode == FaultLate)
        text += QStringLiteral(" %1 cycle(s)").arg(fault.lateCycles);
    text += fault.timesLeft < 0 ? QStringLiteral(", unlimited")
                                : QStringLiteral(", %1 use(s) left").arg(fault.timesLeft);
    return text + QStringLiteral(", probability %1").arg(json[QStringLiteral("probability")]
                                                             .toDouble());
}

bool readFaults(SlotFault (&faults)[FaultSlots])
{
    SharedControl control;
    if (!control.attachQuietly())
        return false;
    SegmentLock lock(control.memory());
    if (!lock.isLocked())
        return false;
    // Copies under the lock, so that a fault being stored is not read half written; the caller
    // then works on its copy without holding the lock.
    std::copy(std::begin(control.block().faults), std::end(control.block().faults),
              std::begin(faults));
    return true;
}

bool clearFaults()
{
    SharedControl control;
    return control.attachQuietly() && clearAll(control);
}

void faultOptions(QCommandLineParser &parser)
{
    parser.addOptions({ timesOption, probabilityOption, clearAllOption });
}

// Checks the whole command line before it attaches to anything, so a usage error leaves the
// segments alone. Then come the printer table, the control segment and, under the lock, the store.
int runFault(Invocation &in)
{
    const QStringList &arguments = in.arguments;
    SharedControl control;
    if (in.parser.isSet(clearAllOption)) {
        // optionNames includes clear-all itself, so a size above 1 means that another option was
        // given too.
        if (!arguments.isEmpty() || in.parser.optionNames().size() > 1)
            return badFault(QStringLiteral("--clear-all takes no slot, mode or other option"));
        if (const int status = control.attachLive())
            return status;
        return clearAll(control) ? int(ExitOk) : lockFailed(control);
    }
    if (arguments.size() < 2)
        return badFault(QStringLiteral("fault takes a slot and a mode, or --clear-all"));
    // This early parse only serves to report a bad slot before other mistakes; openSlot parses the
    // text again when it attaches.
    int slot = 0;
    if (!parseSlot(arguments[0], &slot))
        return badSlot(arguments[0]);

    SlotFault fault{};
    fault.timesLeft = UnlimitedTimes;
    fault.probability = ProbabilityScale;
    const QString mode = arguments[1];
    // FaultNone is the result for an unknown name, so the text itself tells "clear" from a
    // mistyped mode.
    fault.mode = faultModeFromName(mode);
    const bool clear = mode == QLatin1String("clear");
    if (fault.mode == FaultNone && !clear)
        return badFault(QStringLiteral("unknown mode \"%1\" (drop, late N, malformed, repeat "
                                       "or clear)").arg(mode));
    if (fault.mode == FaultLate) {
        // Only late has a third argument: "3 late 2" delays by 2 cycles, while "3 drop 2" is
        // refused below.
        if (arguments.size() != 3 || !parseCount(arguments[2], &fault.lateCycles))
            return badFault(QStringLiteral("late takes a number of cycles, 1 or more"));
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
        // parseCount keeps the number within INT32_MAX, so the cast cannot turn it negative, which
        // would mean unlimited.
        fault.timesLeft = std::int32_t(times);
    }
    if (in.parser.isSet(probabilityOption)
        && !parseProbability(in.parser.value(probabilityOption), &fault.probability))
        return badFault(QStringLiteral("--probability takes a number from 0 to 1 with at most "
                                       "six decimals, not \"%1\"")
                            .arg(in.parser.value(probabilityOption)));

    SharedTable shared;
    if (const int status = openSlot(arguments[0], shared, &slot))
        return status;
    if (const int status = control.attachLive())
        return status;
    // A fault can be set only where there is a printer. A clear skips this test, so a fault still
    // set on a free slot can be removed.
    if (!clear) {
        if (!shared.read())
            return ::lockFailed(shared);
        if (!shared.table().records[slot].inUse)
            return freeSlot(slot);
    }
    // The lock has to cover both the comparison with the old mode and the write in store. Without
    // it, two commands setting a fault on the same empty slot could both raise the count.
    SegmentLock lock(control.memory());
    if (!lock.isLocked())
        return lockFailed(control);
    store(control.block(), slot, fault);
    return ExitOk;
}

int runFaults(Invocation &in)
{
    SharedControl control;
    // readFaults attaches for itself but answers only true or false; attaching here first gives a
    // missing segment its own exit status.
    if (const int status = control.attach())
        return status;
    SlotFault faults[FaultSlots];
    if (!readFaults(faults))
        return lockFailed(control);
    QJsonArray list;
    QString lines;
    for (int slot = 0; slot < FaultSlots; ++slot) {
        // With no faults set, the JSON form prints an empty array and the text form prints
        // nothing.
        if (faults[slot].mode == FaultNone)
            continue;
        QJsonObject object = faultJson(faults[slot]).toObject();
        object.insert(QStringLiteral("slot"), slot);
        list.append(object);
        lines += QStringLiteral("%1: %2\n").arg(slot).arg(faultText(faults[slot]));
    }
    if (in.parser.isSet(jsonOption))
        return printJson(QJsonDocument(list));
    return printOut(lines);
}
