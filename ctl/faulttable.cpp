/*
 * Stores, clears, copies and describes the faults of the slots in the control segment. A sequence
 * is split in two: its steps lie in the slot's row, while the answers' bytes share one pool that a
 * step points into by offset and length. storeSequence therefore packs the pool first, appends the
 * new bytes and then stores the steps. The describing functions work on a FaultTable filled by
 * readFaults, so they need no lock. packAnswers and storeSequence change shared memory and rely on
 * the caller holding the lock.
 */
#include "faulttable.h"

#include "controlaccess.h"
#include "invocation.h"
#include "journalformat.h"
#include "sharedcontrol.h"
#include "sharedsegment.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Moves the answer bytes of every sequence but skip's to the start of the
// pool, in the order they lie, each step told its new place; the bytes
// they take. A fault that ended or was cleared leaves its bytes free.
std::uint32_t packAnswers(ControlBlock &block, int skip)
{
    // Pointers into the segment itself, so that the new offsets below land in the stored steps.
    std::vector<FaultStep *> placed;
    for (int slot = 0; slot < FaultSlots; ++slot) {
        const SlotFault &fault = block.faults[slot];
        // The skipped slot is about to get a new sequence, so its old bytes count as free room.
        if (slot == skip || fault.mode == FaultNone)
            continue;
        // The second bound keeps the index inside the row whatever count the segment holds.
        for (int i = 0; i < fault.steps && i < FaultSteps; ++i) {
            FaultStep &step = block.steps[slot][i];
            if (step.mode != FaultAnswer)
                continue;
            // Not where a pool could hold it: nothing to keep.
            if (step.answerOffset > AnswerPoolBytes
                || step.answerLength > AnswerPoolBytes - step.answerOffset)
                step.answerLength = 0;
            // Empty answers take no room, and neither do the ones just cut to zero, so there is
            // nothing to move for them.
            if (step.answerLength > 0)
                placed.push_back(&step);
        }
    }
    // The move below only works from the lowest offset up: taken out of order, an answer could
    // land on another that has yet to be moved.
    std::sort(placed.begin(), placed.end(), [](const FaultStep *a, const FaultStep *b) {
        return a->answerOffset < b->answerOffset;
    });
    // With answers of 50 bytes at offset 100 and 20 bytes at 300, the first moves to 0, the second
    // to 50, and end comes out as 70. The ranges may overlap, hence memmove.
    std::uint32_t end = 0;
    for (FaultStep *step : placed) {
        // Downwards only, so no later answer is overwritten first.
        std::memmove(block.answers + end, block.answers + step->answerOffset, step->answerLength);
        step->answerOffset = end;
        end += step->answerLength;
    }
    return end;
}

} // namespace

bool storeSequence(ControlBlock &block, int slot, const SlotFault &fault,
                   std::vector<FaultStep> steps, const std::vector<QByteArray> &answers)
{
    std::uint32_t end = packAnswers(block, slot);
    // Summed in 64 bits, so that many large answers cannot wrap round to a small total and pass
    // the check.
    std::uint64_t needed = 0;
    for (const QByteArray &bytes : answers)
        needed += std::uint64_t(bytes.size());
    if (needed > AnswerPoolBytes - end)
        return false;
    // steps is this function's own copy, so the offsets set here do not show in the caller's list.
    // A step without an answer gets length 0.
    for (std::size_t i = 0; i < steps.size() && i < answers.size(); ++i) {
        steps[i].answerOffset = end;
        steps[i].answerLength = std::uint32_t(answers[i].size());
        std::memcpy(block.answers + end, answers[i].constData(), std::size_t(answers[i].size()));
        end += steps[i].answerLength;
    }
    // Last, so that the bytes are already in the pool when the steps that point at them are
    // stored.
    storeFault(block, slot, fault, steps.data());
    return true;
}

bool clearAllFaults(SharedControl &control)
{
    // Held over the whole loop, so that another holder of the lock finds either the old faults or
    // none, not some of each.
    SegmentLock lock(control.memory());
    if (!lock.isLocked())
        return false;
    ControlBlock &block = control.block();
    for (int slot = 0; slot < FaultSlots; ++slot)
        storeFault(block, slot, SlotFault{});
    return true;
}

namespace {

// A late fault's or step's hold, as text.
QString lateText(std::uint32_t cycles, std::uint32_t millis)
{
    // parseLate fills either the cycles or the milliseconds, so a time above zero means that the
    // hold is not in cycles.
    return millis > 0 ? QStringLiteral(" %1 ms").arg(millis)
                      : QStringLiteral(" %1 cycle(s)").arg(cycles);
}

QJsonObject stepJson(const FaultStep &step)
{
    QJsonObject object{ { QStringLiteral("mode"), faultModeName(step.mode) },
                        { QStringLiteral("times"), double(step.times) } };
    if (step.mode == FaultLate && step.lateMillis > 0)
        object.insert(QStringLiteral("ms"), double(step.lateMillis));
    else if (step.mode == FaultLate)
        object.insert(QStringLiteral("cycles"), double(step.lateCycles));
    else if (step.mode == FaultAnswer)
        object.insert(QStringLiteral("length"), double(step.answerLength));
    return object;
}

QString stepText(const FaultStep &step)
{
    QString text = faultModeName(step.mode);
    if (step.mode == FaultLate)
        text += lateText(step.lateCycles, step.lateMillis);
    else if (step.mode == FaultAnswer)
        text += QStringLiteral(" (%1 bytes)").arg(step.answerLength);
    // A count is shown only when it says something: a step that takes one answer has no suffix,
    // one that takes three ends in " x3".
    return step.times > 1 ? text + QStringLiteral(" x%1").arg(step.times) : text;
}

} // namespace

QJsonValue faultJson(const FaultTable &table, int slot)
{
    const SlotFault &fault = table.faults[slot];
    const QJsonValue single = faultJson(fault);
    // No steps means a plain fault, which the single-fault form covers in full.
    if (single.isNull() || fault.steps == 0)
        return single;
    // A sequence: the step in force at the top, as a single fault would be,
    // then every step, where the sequence stands and whether it loops.
    QJsonObject object = single.toObject();
    QJsonArray steps;
    for (int i = 0; i < fault.steps && i < FaultSteps; ++i)
        steps.append(stepJson(table.steps[slot][i]));
    object.insert(QStringLiteral("sequence"), steps);
    // The stored position counts from 0, the output from 1, as the refusals of parseSequence do.
    object.insert(QStringLiteral("step"), fault.position + 1);
    object.insert(QStringLiteral("used"), double(fault.stepUses));
    object.insert(QStringLiteral("loop"), fault.loop != 0);
    return object;
}

QString faultText(const FaultTable &table, int slot)
{
    const SlotFault &fault = table.faults[slot];
    // A slot without a sequence, or with a mode that has no name, is left to the wording for a
    // single fault.
    if (fault.steps == 0 || faultModeName(fault.mode).isEmpty())
        return faultText(fault);
    QStringList steps;
    for (int i = 0; i < fault.steps && i < FaultSteps; ++i)
        steps << stepText(table.steps[slot][i]);
    // For instance "at step 2 of 3, 1 of 4 answer(s) made": stored position 1, three steps, one
    // use of a step whose times is 4. The remainder keeps the position inside the row.
    QString text = QStringLiteral("sequence %1; at step %2 of %3, %4 of %5 answer(s) made; %6")
                       .arg(steps.join(QStringLiteral(", ")))
                       .arg(fault.position + 1)
                       .arg(fault.steps)
                       .arg(fault.stepUses)
                       .arg(table.steps[slot][fault.position % FaultSteps].times)
                       .arg(fault.loop ? QStringLiteral("then again from step 1")
                                       : QStringLiteral("then answers as usual"));
    if (fault.kind != FaultAnyRequest)
        text += QStringLiteral("; %1 answers only").arg(faultKindName(fault.kind));
    return text;
}

bool readFaults(FaultTable &table)
{
    SharedControl control;
    if (!control.attachQuietly())
        return false;
    // One lock covers both copies, so that a slot's position and its steps belong to the same
    // moment.
    SegmentLock lock(control.memory());
    if (!lock.isLocked())
        return false;
    std::copy(std::begin(control.block().faults), std::end(control.block().faults),
              std::begin(table.faults));
    std::memcpy(table.steps, control.block().steps, sizeof table.steps);
    return true;
}

bool clearFaults()
{
    SharedControl control;
    return control.attachQuietly() && clearAllFaults(control);
}
