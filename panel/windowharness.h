// What the control window shows of the test harness beside its form: the
// harness pane as a dock of the window (hidden at first, F9 toggles it), the
// faults on the printer rows, the delay fields' tool tip about the clock,
// and the window's geometry and pane kept between runs.
#ifndef FAUXPRINT_WINDOWHARNESS_H
#define FAUXPRINT_WINDOWHARNESS_H

#include "controlclient.h"
#include "printertable.h"

#include <QtCore/QObject>

QT_BEGIN_NAMESPACE
namespace Ui { class MainWindow; }
class QMainWindow;
class QSettings;
QT_END_NAMESPACE
class HarnessPane;
class RowFaults;

class WindowHarness : public QObject
{
    Q_OBJECT

public:
    // printers: the window's copy of the table.
    WindowHarness(QMainWindow *window, Ui::MainWindow &ui, const PrinterTable &printers,
                  ControlClient &control);

    void showPane();
    // The window's geometry and the dock's state, under "geometry" and
    // "state"; nothing changes for settings that hold none.
    void restoreLayout(QSettings &settings);
    void saveLayout(QSettings &settings) const;

private:
    // Four times a second: the pane and the rows' faults follow the
    // control segment.
    void follow();
    // The delay fields' tool tip says whether the clock (a ClockMode, -1:
    // unknown) takes them.
    void showDelayUse(int clock);
    // The slot a journal entry is about: the one it matched or announced,
    // a missed request's nearest printer, or the printer with its address
    // and host name; -1 for none.
    int slotOf(const JournalLine &line) const;

    QMainWindow *window;
    Ui::MainWindow &ui;
    const PrinterTable &printers;
    HarnessPane *pane;
    RowFaults *rowFaults;
};

#endif // FAUXPRINT_WINDOWHARNESS_H
