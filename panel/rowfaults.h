// The faults of the printer slots on the control window's table: each row
// whose slot has a fault shows it in its header (an icon, and the fault as
// its tool tip), and a row's context menu sets or clears the fault through
// the control segment, as fauxprint-ctl fault does.
#ifndef FAUXPRINT_ROWFAULTS_H
#define FAUXPRINT_ROWFAULTS_H

#include "controlclient.h"
#include "printertable.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtGui/QIcon>

#include <vector>

class QAction;
class QTableWidget;

class RowFaults : public QObject
{
    Q_OBJECT

public:
    // printers: the window's copy of the table, which says which slots hold
    // a printer.
    RowFaults(QTableWidget *table, ControlClient &control, const PrinterTable &printers,
              QObject *parent = nullptr);

    // Reads the faults and marks the rows whose fault changed.
    void refresh();
    // Actions the context menu offers after the faults.
    void addMenuAction(QAction *action) { extra << action; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showMenu(int slot, const QPoint &globalPos);
    void set(int slot, std::uint8_t mode, std::uint32_t lateCycles = 0);
    void mark(int slot, const SlotFault &fault);

    QTableWidget *table;
    QWidget *viewport;
    ControlClient &control;
    const PrinterTable &printers;
    QList<QAction *> extra;
    QIcon icon;
    // As last shown; empty before the first refresh.
    std::vector<SlotFault> shown;
};

#endif // FAUXPRINT_ROWFAULTS_H
