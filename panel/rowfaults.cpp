#include "rowfaults.h"

#include "journalformat.h"

#include <QtGui/QContextMenuEvent>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTableWidget>

#include <cstring>

namespace {

bool sameFault(const SlotFault &a, const SlotFault &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

RowFaults::RowFaults(QTableWidget *table, ControlClient &control, const PrinterTable &printers,
                     QObject *parent)
    : QObject(parent)
    , table(table)
    , viewport(table->viewport())
    , control(control)
    , printers(printers)
    , icon(table->style()->standardIcon(QStyle::SP_MessageBoxWarning))
{
    // Watched rather than set as the table's context menu policy, which
    // stays as the form has it.
    viewport->installEventFilter(this);
}

void RowFaults::refresh()
{
    std::vector<SlotFault> faults;
    if (!control.readFaults(faults))
        faults.assign(FaultSlots, SlotFault{});
    const bool first = shown.empty();
    shown.resize(FaultSlots);
    for (int slot = 0; slot < FaultSlots && slot < table->rowCount(); ++slot) {
        // Only the mode and its settings count, not a clear still to be
        // journaled.
        SlotFault now = faults[std::size_t(slot)];
        now.clearedReason = now.clearedMode = 0;
        if (now.mode == FaultNone)
            now = SlotFault{};
        if (first ? now.mode != FaultNone : !sameFault(now, shown[std::size_t(slot)]))
            mark(slot, now);
        shown[std::size_t(slot)] = now;
    }
}

void RowFaults::mark(int slot, const SlotFault &fault)
{
    QTableWidgetItem *header = table->verticalHeaderItem(slot);
    if (!header)
        return;
    const bool faulty = fault.mode != FaultNone;
    header->setIcon(faulty ? icon : QIcon());
    header->setToolTip(faulty ? QStringLiteral("Fault: %1").arg(faultText(fault)) : QString());
}

bool RowFaults::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: the viewport also sends events while the table is
    // being destroyed, when the table may no longer be touched.
    if (event->type() == QEvent::ContextMenu && watched == viewport) {
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        const int row = table->rowAt(menuEvent->pos().y());
        if (row >= 0 && row < PrinterSlots) {
            showMenu(row, menuEvent->globalPos());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void RowFaults::showMenu(int slot, const QPoint &globalPos)
{
    QMenu menu(table);
    menu.setObjectName(QStringLiteral("rowMenu"));
    const bool live = control.attach() && control.live();
    const bool printer = printers.records[slot].inUse != 0;
    const bool faulty = !shown.empty() && shown[std::size_t(slot)].mode != FaultNone;
    auto add = [&](const QString &text, bool enabled, auto use) {
        QAction *action = menu.addAction(text);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, use);
    };
    const bool settable = live && printer;
    menu.addSection(QStringLiteral("Slot %1").arg(slot));
    add(QStringLiteral("Drop answers"), settable, [=] { set(slot, FaultDrop); });
    QMenu *late = menu.addMenu(QStringLiteral("Answer late"));
    late->setEnabled(settable);
    for (const int cycles : { 1, 2, 5 }) {
        QAction *action = late->addAction(cycles == 1 ? QStringLiteral("By 1 cycle")
                                                      : QStringLiteral("By %1 cycles").arg(cycles));
        connect(action, &QAction::triggered, this, [=] { set(slot, FaultLate, cycles); });
    }
    add(QStringLiteral("Malformed answers"), settable, [=] { set(slot, FaultMalformed); });
    add(QStringLiteral("Repeat announcements"), settable, [=] { set(slot, FaultRepeat); });
    add(QStringLiteral("Clear fault"), live && faulty, [=] { set(slot, FaultNone); });
    if (!extra.isEmpty()) {
        menu.addSeparator();
        menu.addActions(extra);
    }
    menu.exec(globalPos);
}

void RowFaults::set(int slot, std::uint8_t mode, std::uint32_t lateCycles)
{
    // As fauxprint-ctl fault sets it without options: unlimited, always,
    // for every kind of answer.
    SlotFault fault{};
    fault.mode = mode;
    fault.lateCycles = lateCycles;
    fault.timesLeft = UnlimitedTimes;
    fault.probability = ProbabilityScale;
    control.setFault(slot, fault);
    refresh();
}
