// The journal as the harness pane lists it: the entries the window has read,
// at most JournalKept of them, and the ones that pass the filter by kind and
// printer, oldest first.
#ifndef FAUXPRINT_JOURNALMODEL_H
#define FAUXPRINT_JOURNALMODEL_H

#include "controlclient.h"

#include <QtCore/QAbstractListModel>

#include <deque>
#include <functional>
#include <vector>

// Entries kept; the oldest go first.
constexpr int JournalKept = 10000;

class JournalModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // Whether an entry belongs to a printer slot.
    using SlotTest = std::function<bool(const JournalLine &, int slot)>;

    explicit JournalModel(SlotTest belongs, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Appends entries, dropping the oldest beyond JournalKept.
    void append(std::vector<JournalLine> lines);
    // Shows only entries of kind (KindNone: every kind) that belong to slot
    // (-1: every slot).
    void setFilter(int kind, int slot);
    // The entry a row of the view shows.
    const JournalLine &line(int row) const;

private:
    bool passes(const JournalLine &line) const;
    void rebuild();

    SlotTest belongs_;
    std::deque<JournalLine> lines_;
    // Positions in lines_ of the rows shown, counted from the first entry
    // ever kept (dropped_ of them are gone).
    std::deque<std::uint64_t> shown_;
    std::uint64_t dropped_ = 0;
    int kind_ = KindNone;
    int slot_ = -1;
};

#endif // FAUXPRINT_JOURNALMODEL_H
