/*
 * Shows the simulator's clock and journal in a dock widget and lets an operator run update cycles
 * from it. A button or the advance field claims the pane through begin(), posts a request in the
 * control block and leaves the waiting to stepTimer. Each tick calls refresh(), where
 * followCycles() checks the block's counters and keeps waiting, posts the next step, or ends the
 * operation through finish(). One operation runs at a time, named by waiting; begun, ran, request,
 * advanceRequest and advancing carry its progress from tick to tick.
 */
#include "harnesspane.h"

#include "controlaccess.h"
#include "journalformat.h"
#include "journalmodel.h"
#include "printertable.h"
#include "virtualtime.h"

#include <QtCore/QTimer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

namespace {

// How often a cycle asked for is looked at, in milliseconds.
constexpr int StepInterval = 20;
// How long a cycle or settle may take before the pane gives up on it.
constexpr int CycleTimeout = 30000;
// Cycles a settle runs at most, as fauxprint-ctl cycle --until-idle.
constexpr int SettleMaximum = 100;

QString cyclesText(int n)
{
    return n == 1 ? QStringLiteral("1 cycle") : QStringLiteral("%1 cycles").arg(n);
}

} // namespace

// Fills the widgets before connecting their signals, so that setting up the filters does not
// already run applyFilter.
HarnessPane::HarnessPane(ControlClient &control, SlotOf slotOf, Belongs belongs,
                         QWidget *parent)
    : QDockWidget(QStringLiteral("Harness"), parent)
    , control(control)
    , slotOf(std::move(slotOf))
    , model(new JournalModel(std::move(belongs), this))
{
    setObjectName(QStringLiteral("harnessPane"));
    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);

    auto *clockRow = new QHBoxLayout;
    clockLabel = new QLabel(body);
    clockLabel->setObjectName(QStringLiteral("clockLabel"));
    clockLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cycleButton = new QPushButton(QStringLiteral("Cycle"), body);
    cycleButton->setObjectName(QStringLiteral("cycleButton"));
    cycleButton->setToolTip(QStringLiteral("Run one update cycle now"));
    settleButton = new QPushButton(QStringLiteral("Settle"), body);
    settleButton->setObjectName(QStringLiteral("settleButton"));
    settleButton->setToolTip(QStringLiteral("Run cycles until one ends idle: nothing to "
                                            "announce, no request left, no answer held"));
    advanceEdit = new QLineEdit(body);
    advanceEdit->setObjectName(QStringLiteral("advanceEdit"));
    advanceEdit->setPlaceholderText(QStringLiteral("advance by: 2s"));
    advanceEdit->setToolTip(QStringLiteral("Move the virtual clock on by a span (300ms, 2s, "
                                           "1.5s, 1m, 1h) and run the cycles due in it; "
                                           "Return starts it"));
    advanceEdit->setMaximumWidth(120);
    advanceEdit->hide();
    clockRow->addWidget(clockLabel, 1);
    clockRow->addWidget(advanceEdit);
    clockRow->addWidget(cycleButton);
    clockRow->addWidget(settleButton);
    layout->addLayout(clockRow);

    notice = new QLabel(body);
    notice->setObjectName(QStringLiteral("harnessNotice"));
    notice->setWordWrap(true);
    layout->addWidget(notice);

    auto *filterRow = new QHBoxLayout;
    kindFilter = new QComboBox(body);
    kindFilter->setObjectName(QStringLiteral("journalKindFilter"));
    kindFilter->addItem(QStringLiteral("All kinds"), int(KindNone));
    // Stops at the first kind without a name, so the named kinds must be numbered without a gap:
    // one after a gap would be missing from the list.
    for (unsigned kind = KindInformationRequest; !journalKindName(kind).isEmpty(); ++kind)
        kindFilter->addItem(journalKindName(kind), int(kind));
    slotFilter = new QSpinBox(body);
    slotFilter->setObjectName(QStringLiteral("journalSlotFilter"));
    // The special text replaces the range's minimum, so -1 reads "All printers" and reaches
    // setFilter as -1.
    slotFilter->setRange(-1, PrinterSlots - 1);
    slotFilter->setSpecialValueText(QStringLiteral("All printers"));
    slotFilter->setPrefix(QStringLiteral("Slot "));
    slotFilter->setValue(-1);
    filterRow->addWidget(new QLabel(QStringLiteral("Journal:"), body));
    filterRow->addWidget(kindFilter, 1);
    filterRow->addWidget(slotFilter, 1);
    layout->addLayout(filterRow);

    view = new QListView(body);
    view->setObjectName(QStringLiteral("journalView"));
    view->setModel(model);
    view->setUniformItemSizes(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(view, 1);
    setWidget(body);

    connect(cycleButton, &QPushButton::clicked, this, &HarnessPane::cycle);
    connect(settleButton, &QPushButton::clicked, this, &HarnessPane::settle);
    connect(advanceEdit, &QLineEdit::returnPressed, this, &HarnessPane::advance);
    connect(kindFilter, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &HarnessPane::applyFilter);
    connect(slotFilter, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &HarnessPane::applyFilter);
    // The member slotOf needs this->, because the constructor's parameter of the same name was
    // moved from and is gone by the time of a click. A negative slot means the line leads to no
    // printer, and nothing is emitted.
    connect(view, &QListView::doubleClicked, this, [this](const QModelIndex &index) {
        const int slot = this->slotOf(model->line(index.row()));
        if (slot >= 0)
            emit slotActivated(slot);
    });
    // Follows the newest entry unless the operator scrolled up; scrolling
    // back to the bottom follows again.
    QScrollBar *bar = view->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { following = value >= bar->maximum(); });
    // With the bar at 40 of 40, new rows may raise the maximum to 43. The value has not moved, so
    // following still holds from before and the bar goes to 43. Testing the position here instead
    // would find 40 below 43 and stop following.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (following)
            bar->setValue(maximum);
    });
    auto *stepper = new QTimer(this);
    stepper->setObjectName(QStringLiteral("harnessStepper"));
    // Refreshes before testing waiting, so the tick that finishes an operation also stops the
    // timer.
    connect(stepper, &QTimer::timeout, this, [this, stepper] {
        refresh();
        if (waiting == Waiting::Nothing)
            stepper->stop();
    });
    stepTimer = stepper;
    // Starts in the state without a block: clock unknown, buttons disabled, until a refresh finds
    // one.
    showClock(nullptr);
}

HarnessPane::~HarnessPane() = default;

void HarnessPane::refresh()
{
    ControlBlock *block = control.attach();
    showClock(block);
    if (!block) {
        notice->setText(QStringLiteral("No control segment: no simulator runs, or it could "
                                       "not create one (see its console). The printers can "
                                       "still be edited."));
        // finish() writes over the notice set just above, so an interrupted operation reports its
        // own end; the general text comes with the next refresh.
        if (waiting != Waiting::Nothing)
            finish(QStringLiteral("The control segment went away."));
        return;
    }
    // While an operation waits, the simulator's end is left to followCycles to report. The other
    // branch clears only the two notices that refresh itself writes, so a result such as "Settled:
    // 3 cycles ran." stays readable.
    if (!hostAlive(*block) && waiting == Waiting::Nothing)
        notice->setText(QStringLiteral("The simulator has ended."));
    else if (notice->text().startsWith(QLatin1String("No control segment"))
             || notice->text() == QLatin1String("The simulator has ended."))
        notice->clear();
    followCycles(*block);

    model->append(control.newEntries());
}

void HarnessPane::showClock(const ControlBlock *block)
{
    const int now = block ? int(block->clock.load(std::memory_order_acquire)) : -1;
    QString text = QStringLiteral("Clock: unknown");
    if (now == ClockAuto)
        text = QStringLiteral("Clock: automatic");
    else if (now == ClockManual)
        text = QStringLiteral("Clock: manual");
    else if (now == ClockVirtual)
        text = QStringLiteral("Clock: virtual, %1")
                   .arg(instantText(block->virtualMs.load(std::memory_order_acquire)));
    if (clockLabel->text() != text)
        clockLabel->setText(text);
    const bool usable = block != nullptr;
    cycleButton->setEnabled(usable);
    settleButton->setEnabled(usable);
    advanceEdit->setVisible(now == ClockVirtual);
    // Listeners hear of changes only, not of each refresh. Having no block counts as mode -1, so
    // losing or gaining the segment is a change too.
    if (now != clock) {
        clock = now;
        emit clockChanged(now);
    }
}

void HarnessPane::applyFilter()
{
    model->setFilter(kindFilter->currentData().toInt(), slotFilter->value());
    // A new filter gives up the operator's scroll position: the view jumps to the newest match and
    // follows again.
    following = true;
    view->scrollToBottom();
}

void HarnessPane::cycle()
{
    if (ControlBlock *block = begin(Waiting::Cycle, QStringLiteral("Running a cycle…")))
        request = requestCycle(*block);
}

void HarnessPane::settle()
{
    ControlBlock *block = begin(Waiting::Settle,
                                QStringLiteral("Running cycles until one ends idle…"));
    if (!block)
        return;
    ran = 0;
    advancing = false;
    settleStep(*block);
}

// Claims the pane for one operation and starts its timeout and timer. On null nothing was claimed,
// and the caller must not post a request.
ControlBlock *HarnessPane::begin(Waiting what, const QString &text)
{
    ControlBlock *block = control.attach();
    if (!block || !control.live()) {
        notice->setText(QStringLiteral("No simulator runs: no cycle."));
        return nullptr;
    }
    // A second click is ignored without a word, so the notice of the running operation stays.
    if (waiting != Waiting::Nothing)
        return nullptr;
    waiting = what;
    // Started once per operation and not again by settleStep, so all cycles and advances of one
    // settle share the 30000 ms.
    started.start();
    notice->setText(text);
    stepTimer->start(StepInterval);
    return block;
}

// Reads the counter before posting the request. With begun at 7, an idle cycle recorded as 8
// counts as new. Read afterwards, the counter could already include the requested cycle, and its
// idle end would go unnoticed.
void HarnessPane::settleStep(ControlBlock &block)
{
    begun = block.cycles.load(std::memory_order_acquire);
    request = requestCycle(block);
    ++ran;
}

// Resetting waiting is what lets begin() accept the next operation and the timer stop itself. A
// request already posted is not withdrawn.
void HarnessPane::finish(const QString &text)
{
    waiting = Waiting::Nothing;
    advancing = false;
    notice->setText(text);
}

// Takes at most one step per call and returns wherever the simulator has yet to answer; the next
// tick enters again from the top with the same state.
void HarnessPane::followCycles(ControlBlock &block)
{
    if (waiting == Waiting::Nothing)
        return;
    // Tested before the timeout, so a simulator that dies is reported at the next tick rather than
    // after 30 seconds.
    if (!hostAlive(block))
        return finish(QStringLiteral("The simulator ended."));
    if (started.elapsed() > CycleTimeout)
        return finish(QStringLiteral("No cycle ended within %1 s (is the update thread "
                                        "held in a callback?)").arg(CycleTimeout / 1000));
    if (waiting == Waiting::Advance) {
        if (!advanceDone(block, advanceRequest))
            return;
        // Read only once advanceDone holds for this request, and ahead of the success text.
        if (block.advanceFailed.load(std::memory_order_acquire))
            return finish(QStringLiteral("The delays are 0 and 0: every cycle falls due at "
                                            "once and virtual time cannot pass; set longer "
                                            "delays first."));
        return finish(QStringLiteral("Advanced: %1 ran.")
                             .arg(cyclesText(int(block.cycles.load() - begun))));
    }
    if (advancing) {
        if (!advanceDone(block, advanceRequest))
            return;
        advancing = false;
        // Cycles run by the advance count towards the settle's limit: ran 4, begun 20 and a
        // counter now at 23 give 7. One advance can add several, so the limit is tested with >=.
        ran += int(block.cycles.load(std::memory_order_acquire) - begun);
        if (ran >= SettleMaximum)
            return finish(QStringLiteral("No idle cycle in %1.").arg(cyclesText(ran)));
        // The advance only brought the time forward; a further cycle is asked for, and its end is
        // tested for idleness.
        return settleStep(block);
    }
    if (!cycleDone(block, request))
        return;
    if (waiting == Waiting::Cycle)
        return finish(QStringLiteral("One cycle ran."));
    if (block.lastIdleCycle.load(std::memory_order_acquire) > begun)
        return finish(QStringLiteral("Settled: %1 ran.").arg(cyclesText(ran)));
    // An answer held for a time comes out at the first cycle at or after its
    // due time: waited for, or on the virtual clock reached by an advance.
    const std::int64_t due = block.heldDueMs.load(std::memory_order_acquire);
    // On the virtual clock, time does not pass by waiting. With virtualMs at 5000 and an answer
    // due at 8000, the settle advances straight to 8000.
    if (due > 0 && block.clock.load(std::memory_order_acquire) == ClockVirtual
        && due > block.virtualMs.load(std::memory_order_acquire)) {
        // Taken anew, so that only cycles run during the advance are added to ran; the one just
        // finished is already counted.
        begun = block.cycles.load(std::memory_order_acquire);
        advanceRequest = requestAdvance(block, due);
        advancing = true;
        return;
    }
    // On the other clocks the answer comes due by itself. No cycle is asked for meanwhile: request
    // stays done, so each tick gets back to this test until the wall time reaches due or the
    // timeout ends the settle.
    if (due > 0 && block.clock.load(std::memory_order_acquire) != ClockVirtual
        && wallMillis() < due)
        return;
    if (ran >= SettleMaximum)
        return finish(QStringLiteral("No idle cycle in %1.").arg(cyclesText(ran)));
    settleStep(block);
}

void HarnessPane::advance()
{
    std::int64_t span = 0;
    if (!parseSpan(advanceEdit->text().trimmed(), &span)) {
        notice->setText(QStringLiteral("Advance takes a time such as 300ms, 2s, 1.5s, 1m or "
                                       "1h, not \"%1\".").arg(advanceEdit->text()));
        return;
    }
    ControlBlock *block = control.attach();
    // A missing block passes this test on purpose, since begin() then reports that no simulator
    // runs.
    if (block && block->clock.load(std::memory_order_acquire) != ClockVirtual) {
        notice->setText(QStringLiteral("The clock is not virtual: nothing to advance."));
        return;
    }
    block = begin(Waiting::Advance, QStringLiteral("Advancing the virtual clock by %1…")
                                        .arg(advanceEdit->text().trimmed()));
    if (!block)
        return;
    // As fauxprint-ctl clock advance: the update thread runs every cycle due
    // up to the target, each at its own instant, then sets the time there.
    begun = block->cycles.load(std::memory_order_acquire);
    // The target is an instant, not a span: at virtual time 10000, "2s" asks for 12000.
    advanceRequest =
        requestAdvance(*block, block->virtualMs.load(std::memory_order_acquire) + span);
}
