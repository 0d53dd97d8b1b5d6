/*
 * Keeps a bounded run of journal entries and, for a Qt view, the list of those that pass the
 * filter. Rows hold absolute positions, so when old entries leave the front only dropped_ has to
 * move. Appending drops from the front, then adds at the back, and tells the view just about rows
 * the filter lets through; a new filter rebuilds the rows from the kept entries.
 */
#include "journalmodel.h"

JournalModel::JournalModel(SlotTest belongs, QObject *parent)
    : QAbstractListModel(parent), belongs_(std::move(belongs))
{
}

int JournalModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(shown_.size());
}

QVariant JournalModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(shown_.size()))
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return line(index.row()).text;
    return QVariant();
}

const JournalLine &JournalModel::line(int row) const
{
    // With dropped_ at 3, position 5 is lines_[2]; row must be an existing row.
    return lines_[std::size_t(shown_[std::size_t(row)] - dropped_)];
}

bool JournalModel::passes(const JournalLine &line) const
{
    return (kind_ == KindNone || line.kind == kind_) && (slot_ < 0 || belongs_(line, slot_));
}

void JournalModel::append(std::vector<JournalLine> lines)
{
    if (lines.empty())
        return;
    // The oldest go first, in one step, so that the view moves once.
    const std::size_t excess = lines_.size() + lines.size() > std::size_t(JournalKept)
                                   ? lines_.size() + lines.size() - JournalKept : 0;
    // With 4000 kept and 12000 arriving, excess is 6000: all 4000 go here, and skip below takes
    // the other 2000.
    const std::size_t dropping = std::min(excess, lines_.size());
    if (dropping > 0) {
        const std::uint64_t end = dropped_ + dropping;
        std::size_t rows = 0;
        // Positions ascend, so the rows to remove are a prefix.
        while (rows < shown_.size() && shown_[rows] < end)
            ++rows;
        if (rows > 0) {
            beginRemoveRows(QModelIndex(), 0, int(rows) - 1);
            shown_.erase(shown_.begin(), shown_.begin() + long(rows));
        }
        lines_.erase(lines_.begin(), lines_.begin() + long(dropping));
        dropped_ = end;
        if (rows > 0)
            endRemoveRows();
    }
    // More new entries than are kept: only the newest of them stay.
    const std::size_t skip = lines.size() > std::size_t(JournalKept)
                                 ? lines.size() - JournalKept : 0;
    // A nonzero skip means lines_ is empty by now, so no remaining row's position shifts.
    dropped_ += skip;
    std::vector<std::uint64_t> added;
    for (std::size_t i = skip; i < lines.size(); ++i) {
        if (passes(lines[i]))
            added.push_back(dropped_ + lines_.size() + (i - skip));
    }
    if (!added.empty())
        beginInsertRows(QModelIndex(), int(shown_.size()), int(shown_.size() + added.size()) - 1);
    for (std::size_t i = skip; i < lines.size(); ++i)
        lines_.push_back(std::move(lines[i]));
    if (!added.empty()) {
        shown_.insert(shown_.end(), added.begin(), added.end());
        endInsertRows();
    }
}

void JournalModel::setFilter(int kind, int slot)
{
    // An unchanged filter must not reset the model, which would cost the view its selection.
    if (kind == kind_ && slot == slot_)
        return;
    kind_ = kind;
    slot_ = slot;
    rebuild();
}

void JournalModel::rebuild()
{
    beginResetModel();
    shown_.clear();
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (passes(lines_[i]))
            shown_.push_back(dropped_ + i);
    }
    endResetModel();
}
