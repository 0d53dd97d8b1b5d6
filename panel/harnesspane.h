// The harness pane beside the control window's form: the simulator's
// journal as it grows, its clock, and cycles on demand (one, or until one
// ends idle), through the control segment as fauxprint-ctl drives it.
#ifndef FAUXPRINT_HARNESSPANE_H
#define FAUXPRINT_HARNESSPANE_H

#include "controlclient.h"

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QDockWidget>

#include <cstdint>
#include <functional>

class JournalModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSpinBox;
class QTimer;

class HarnessPane : public QDockWidget
{
    Q_OBJECT

public:
    // The printer slot a journal entry is about, -1 for none.
    using SlotOf = std::function<int(const JournalLine &)>;
    // Whether an entry is about a given slot.
    using Belongs = std::function<bool(const JournalLine &, int slot)>;

    HarnessPane(ControlClient &control, SlotOf slotOf, Belongs belongs,
                QWidget *parent = nullptr);
    ~HarnessPane() override;

    // Reads what is new in the control segment: the clock, the journal, and
    // how a cycle asked for goes on.
    void refresh();
    JournalModel *journal() const { return model; }

signals:
    // A journal entry about slot was double-clicked.
    void slotActivated(int slot);
    // The clock as the segment holds it (a ClockMode), -1 without one.
    void clockChanged(int clock);

private:
    void cycle();
    void settle();
    void advance();
    void followCycles(ControlBlock &block);
    // Starts waiting for what, saying text; the block, or nullptr (having
    // said why) when no simulator runs or a wait is under way.
    enum class Waiting;
    ControlBlock *begin(Waiting what, const QString &text);
    // Asks for the next cycle of a settle, or ends it.
    void settleStep(ControlBlock &block);
    void finish(const QString &notice);
    void showClock(const ControlBlock *block);
    void applyFilter();

    ControlClient &control;
    SlotOf slotOf;
    JournalModel *model;
    QListView *view;
    QLabel *clockLabel;
    QLabel *notice;
    QPushButton *cycleButton;
    QPushButton *settleButton;
    QLineEdit *advanceEdit;
    QComboBox *kindFilter;
    QSpinBox *slotFilter;
    // Runs refresh often while a cycle asked for is under way.
    QTimer *stepTimer;
    int clock = -1;
    // Whether the view keeps the newest entry in sight.
    bool following = true;

    // A cycle, settle or advance in progress: the request the cycle
    // answers, the cycles run and the number of cycles before it began, and
    // an advance of the virtual clock (from the field, or a settle's to a
    // held answer's due time).
    enum class Waiting { Nothing, Cycle, Settle, Advance };
    Waiting waiting = Waiting::Nothing;
    std::uint32_t request = 0;
    int ran = 0;
    std::uint64_t begun = 0;
    std::uint32_t advanceRequest = 0;
    bool advancing = false;
    QElapsedTimer started;
};

#endif // FAUXPRINT_HARNESSPANE_H
