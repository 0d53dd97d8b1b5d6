// The control window: lists the 1000 printer slots of a running simulator and
// edits them through the shared-memory segment.
#ifndef FAUXPRINT_MAINWINDOW_H
#define FAUXPRINT_MAINWINDOW_H

#include "controlclient.h"
#include "printerform.h"
#include "printertable.h"
#include "sharedtable.h"

#include <QtCore/QString>
#include <QtWidgets/QMainWindow>

#include <functional>

QT_BEGIN_NAMESPACE
namespace Ui { class MainWindow; }
class QSettings;
QT_END_NAMESPACE
class WindowHarness;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Attaches if not attached yet, copies the segment into the window's
    // table and sets every cell of the 1000 rows from it. F5 runs it too.
    void updatePrintersList();

    // The window's geometry and the harness pane as settings last saved
    // them; from then on, closing the window saves them there. A window
    // never restored starts at the form's size with the pane hidden.
    void restoreLayout(QSettings *settings);
    // Shows the harness pane (F9 toggles it).
    void showHarness();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_modifyPushButton_clicked();
    void on_printersTableWidget_itemSelectionChanged();
    void on_pushButton_delete_clicked();
    void on_pushButton_Send_clicked();
    void on_pushButton_AddAlert_clicked();
    void on_pushButton_RemoveAlert_clicked();
    void on_lineEdit_minSeconds_editingFinished();
    void on_lineEdit_maxSeconds_editingFinished();

private:
    // One locked edit of the table (SharedTable::edit); a lock that cannot
    // be taken is reported.
    bool editTable(const std::function<void(PrinterTable &)> &change);
    // The same for the printer in slot, its fault going with it
    // (editPrinterRecord).
    bool editPrinter(int slot, const std::function<void(PrinterRecord &)> &change);
    // The current row when it is a slot index, otherwise -1.
    int currentSlot() const;
    // The slot an action works on: the current slot while attached, and with
    // printerOnly only if it holds a printer in the window's copy; else -1.
    int actionSlot(bool printerOnly) const;
    void setDelay(bool minimum);
    void reportLockFailure();

    // Once a second: attaches when a simulator has come up, and otherwise
    // shows what changed in the segment and whether the simulator is still
    // there. Leaves the selection, the edit fields and the alert list alone.
    void followSegment();
    // Sets the cells' texts from table, creating the items the first time.
    void showTable();
    // Says in the status bar whether a simulator shares the segment.
    void showPresence(bool present);

    // After the window's copy changed: the edit fields follow a change to
    // the loaded slot while the operator has not edited them; otherwise they
    // stay, and the fields that changed in the segment are marked.
    void followLoadedSlot();
    // Says in the status bar that the loaded slot changed elsewhere, or, when
    // it said so and changed is false, whether a simulator shares the segment.
    void showChangedElsewhere(bool changed);

    // Whether the last look found another process on the segment.
    bool simulatorPresent = false;
    // Whether the status bar says that the loaded slot changed elsewhere.
    bool changedElsewhereShown = false;

    // The table segment and the window's copy of it (1.7 MB, never on a
    // stack), attached also to what a simulator that ended left behind.
    SharedTable printers;
    Ui::MainWindow *ui;
    // The edit fields and the alert list, on ui's widgets.
    PrinterForm form;
    ControlClient control;
    // The harness pane, the rows' faults, the layout kept between runs.
    WindowHarness *harness;
    // Where closing saves the layout; none until restoreLayout.
    QSettings *layoutSettings = nullptr;
};

#endif // FAUXPRINT_MAINWINDOW_H
