/*
 * A table model over the connection's file list. FFiles holds the offered files, FRows each row's
 * tick, NEW flag, state and byte counts, and FReasons the reasons by row. Writers note what they
 * change per kind in FDirty through Changed. Flush turns those notes into dataChanged signals on
 * the tick or result column, either from the single-shot repaint timer or, while locked, only when
 * Flush is called. Reset replaces everything and unlocks; the private writers are reserved for
 * TTransferRun.
 */
#include "session/RunModel.h"

#include "session/RunText.h"
#include "util/Paths.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <utility>

// The four end states. Listed and Transfer are not marks.
bool IsMark(TRowState state)
{
    return state == TRowState::Done || state == TRowState::Failed || state == TRowState::Skipped ||
           state == TRowState::Aborted;
}

TRunModel::TRunModel(QObject* parent) : QAbstractTableModel(parent)
{
    // Single-shot: a burst of changes starts it once, and they reach views together at most
    // RepaintMilliseconds later.
    FRepaint.setSingleShot(true);
    FRepaint.setInterval(RepaintMilliseconds);
    connect(&FRepaint, &QTimer::timeout, this, &TRunModel::Flush);
}

QString TRunModel::Target(int row) const
{
    // No bounds check here: the row must be valid.
    const TVelm& entry = FFiles[row];
    return AddPathDelimiter(entry.SaveDir) + entry.FileName;
}

QList<int> TRunModel::RowsIn(TRowState state) const
{
    QList<int> rows;
    for (int r = 0; r < Count(); ++r)
        if (FRows[size_t(r)].State == state)
            rows << r;
    return rows;
}

void TRunModel::Reset(QList<TVelm>&& files, const QStringList& latest)
{
    beginResetModel();
    // Pending notes are dropped, because the reset already tells views that everything changed.
    FRepaint.stop();
    FDirty = {};
    FFiles = std::move(files);
    FRows.assign(size_t(FFiles.size()), TRow{});
    FReasons.clear();
    FTickedCount = 0;
    // The lock is cleared, and lockedChanged is emitted only after endResetModel, so listeners see
    // the new rows.
    const bool wasLocked = std::exchange(FLocked, false);
    // Matched by exact FileName. An empty latest list leaves every Latest false without a pass
    // over the rows.
    const QSet<QString> latestNames(latest.begin(), latest.end());
    if (!latestNames.isEmpty())
        for (int i = 0; i < Count(); ++i)
            FRows[size_t(i)].Latest = latestNames.contains(FFiles[i].FileName);
    endResetModel();
    if (wasLocked)
        emit lockedChanged(false);
}

void TRunModel::Clear()
{
    Reset({}, {});
}

int TRunModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

int TRunModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TRunModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (!index.isValid() || !Valid(row))
        return {};
    const TVelm& entry = FFiles[row];
    const TRow& r = FRows[size_t(row)];
    switch (index.column()) {
    case colTick:
        if (role == Qt::CheckStateRole)
            return r.Ticked ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::AccessibleTextRole)
            return entry.FileName;
        break;
    case colName:
        // The tooltip holds a name the column has to cut short.
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
            return entry.FileName;
        if (role == LatestRole)
            return r.Latest;
        break;
    case colKind:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return entry.KindName;
        break;
    case colFolder:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return entry.SaveDir;
        if (role == Qt::ToolTipRole)
            return QDir::toNativeSeparators(entry.SaveDir);
        break;
    case colResult: {
        if (role == StateRole)
            return int(r.State);
        // -1 unless the row is in Transfer, so the accessible text is empty for a listed row.
        const int percent = Percent(r);
        if (role == PercentRole)
            return percent;
        if (role == Qt::AccessibleTextRole) {
            if (IsMark(r.State))
                return RunText::MarkName(r.State);
            if (percent >= 0)
                return RunText::InTransfer(percent);
            return QString();
        }
        if (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)
            return FReasons.value(row);
        // The column shows no text of its own; its state and progress come through StateRole and
        // PercentRole.
        if (role == Qt::DisplayRole)
            return QString();
        break;
    }
    case colAddress:
        if (role == Qt::DisplayRole)
            return entry.Url;
        break;
    default:
        break;
    }
    return {};
}

Qt::ItemFlags TRunModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The tick is checkable only while no run holds the rows; every other cell is only enabled and
    // selectable.
    if (index.column() == colTick && !FLocked)
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool TRunModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (FLocked || role != Qt::CheckStateRole || !index.isValid() || index.column() != colTick ||
        !Valid(index.row()))
        return false;
    // Anything but Qt::Checked, PartiallyChecked included, unticks the row.
    SetTicked(index.row(), value.toInt() == Qt::Checked);
    Flush(); // the member's own click shows at once
    return true;
}

bool TRunModel::SetAllTicked(bool ticked)
{
    if (FLocked)
        return false;
    // Nothing to signal. Changed with Count() - 1 would otherwise note the range 0 to -1.
    if (FRows.empty())
        return true;
    for (TRow& r : FRows)
        r.Ticked = ticked;
    // Set directly, since every row now has the same tick.
    FTickedCount = ticked ? Count() : 0;
    Changed(chTick, 0, Count() - 1, {Qt::CheckStateRole});
    Flush();
    return true;
}

bool TRunModel::TickFailed()
{
    if (FLocked)
        return false;
    // Rows in any other state are unticked. SetTicked notes only rows whose tick actually changes.
    for (int i = 0; i < Count(); ++i)
        SetTicked(i, State(i) == TRowState::Failed || State(i) == TRowState::Aborted);
    Flush();
    return true;
}

void TRunModel::Lock(bool locked)
{
    // Repeated calls with the same value emit nothing.
    if (FLocked == locked)
        return;
    FLocked = locked;
    emit lockedChanged(locked);
    if (Count() > 0) {
        // the check boxes' flags changed
        Changed(chTick, 0, Count() - 1, {Qt::CheckStateRole});
        // Needed because a locked model's Changed does not start the timer. When unlocking, it
        // also stops the timer Changed just started.
        Flush();
    }
}

QVariant TRunModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case colName:
        return QStringLiteral("ファイル名");
    case colKind:
        return QStringLiteral("データ種別");
    case colFolder:
        return QStringLiteral("保存先");
    case colResult:
        return QStringLiteral("結果");
    default:
        return QString();
    }
}

int TRunModel::Percent(const TRow& r)
{
    if (r.State != TRowState::Transfer)
        return -1;
    // Received * 100 / Announced, clamped to [0, 100]. For example, 512 of 2048 gives 25, and more
    // than announced gives 100. An unknown length (-1) or 0 gives 0.
    return r.Announced > 0 ? int(std::clamp<qint64>(r.Received * 100 / r.Announced, 0, 100)) : 0;
}

// Notes rows first to last as changed in the roles given. Rows marked one after the other, as a
// run marks them, grow one range; a run's tick thus costs what changed in it, never a pass over
// every row. Past a few ranges apart they become one span: the views then repaint some rows
// more, rather than hear a signal for every other row.
void TRunModel::Changed(TChange change, int first, int last, std::initializer_list<int> roles)
{
    constexpr size_t kMostRanges = 32;
    TDirty& dirty = FDirty[size_t(change)];
    for (const int role : roles)
        if (!dirty.Roles.contains(role))
            dirty.Roles.append(role);
    // A new range that overlaps or touches the last one grows it. With a last range of 3..5,
    // adding 6 gives 3..6, while adding 8 starts a new range.
    if (!dirty.Rows.empty() && first <= dirty.Rows.back().Last + 1 && last >= dirty.Rows.back().First - 1) {
        TRows& latest = dirty.Rows.back();
        latest.First = std::min(latest.First, first);
        latest.Last = std::max(latest.Last, last);
    } else if (dirty.Rows.size() < kMostRanges) {
        dirty.Rows.push_back({first, last});
    } else {
        TRows span{first, last};
        for (const TRows& rows : dirty.Rows) {
            span.First = std::min(span.First, rows.First);
            span.Last = std::max(span.Last, rows.Last);
        }
        dirty.Rows.assign(1, span);
    }
    // While a run holds the rows, its tick brings the changes to the views with its progress.
    if (!FLocked && !FRepaint.isActive())
        FRepaint.start();
}

void TRunModel::Flush()
{
    FRepaint.stop();
    // The column of each TChange, in its enum order.
    static constexpr int kColumns[ChangeCount] = {colTick, colResult, colResult};
    for (size_t change = 0; change < ChangeCount; ++change) {
        // Taken out and emptied before any signal, so a handler that marks rows again starts a
        // fresh note.
        TDirty dirty = std::exchange(FDirty[change], {});
        if (dirty.Rows.empty())
            continue;
        std::sort(dirty.Roles.begin(), dirty.Roles.end());
        std::sort(dirty.Rows.begin(), dirty.Rows.end(),
                  [](const TRows& a, const TRows& b) { return a.First < b.First; });
        // Ranges that touch are told as one; rows in between that did not change are not told.
        std::vector<TRows> told;
        // After sorting by First, overlapping or adjacent ranges join. 3..5 and 6..9 become 3..9,
        // while 3..5 and 7..7 stay apart.
        for (const TRows& rows : dirty.Rows) {
            if (!told.empty() && rows.First <= told.back().Last + 1)
                told.back().Last = std::max(told.back().Last, rows.Last);
            else
                told.push_back(rows);
        }
        const int column = kColumns[change];
        for (const TRows& rows : told) {
            // Clamped to the current row count; a range with no rows left sends nothing.
            const int last = std::min(rows.Last, Count() - 1);
            if (rows.First <= last)
                emit dataChanged(index(rows.First, column), index(last, column), dirty.Roles);
        }
    }
}

void TRunModel::SetTicked(int row, bool ticked)
{
    // Setting the same tick does nothing, which keeps FTickedCount exact. The run can tick while
    // locked, because only setData and the public setters check FLocked.
    if (!Valid(row) || FRows[size_t(row)].Ticked == ticked)
        return;
    FRows[size_t(row)].Ticked = ticked;
    FTickedCount += ticked ? 1 : -1;
    Changed(chTick, row, row, {Qt::CheckStateRole});
}

void TRunModel::SetState(int row, TRowState state, const QString& reason)
{
    if (!Valid(row))
        return;
    TRow& r = FRows[size_t(row)];
    const TRowState was = r.State;
    const int percent = Percent(r);
    r.State = state;
    // Leaving Transfer resets the bytes, so Percent gives -1, and a later Transfer starts at 0 of
    // an unknown length.
    if (state != TRowState::Transfer) {
        r.Received = 0;
        r.Announced = -1;
    }
    // A new state changes every result role. The same state changes the percent only when its
    // value moved.
    if (state != was)
        Changed(chMark, row, row, {StateRole, PercentRole, Qt::AccessibleTextRole});
    else if (Percent(r) != percent)
        Changed(chMark, row, row, {PercentRole, Qt::AccessibleTextRole});
    // A later run that completes a row takes its old reason away.
    if (reason == FReasons.value(row))
        return;
    if (reason.isEmpty())
        FReasons.remove(row);
    else
        FReasons.insert(row, reason);
    Changed(chMark, row, row, {Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

// Only what the views show counts: bytes that leave the percentage as it was change nothing.
void TRunModel::SetBytes(int row, qint64 received, qint64 announced)
{
    if (!Valid(row))
        return;
    TRow& r = FRows[size_t(row)];
    const int percent = Percent(r);
    r.Received = received;
    r.Announced = announced;
    if (Percent(r) != percent)
        Changed(chBytes, row, row, {PercentRole, Qt::AccessibleTextRole});
}
