#include "session/RunModel.h"

#include "session/RunText.h"
#include "util/Paths.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <utility>

bool IsMark(TRowState state)
{
    return state == TRowState::Done || state == TRowState::Failed || state == TRowState::Skipped ||
           state == TRowState::Aborted;
}

TRunModel::TRunModel(QObject* parent) : QAbstractTableModel(parent)
{
    FRepaint.setSingleShot(true);
    FRepaint.setInterval(RepaintMilliseconds);
    connect(&FRepaint, &QTimer::timeout, this, &TRunModel::Flush);
}

QString TRunModel::Target(int row) const
{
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
    FRepaint.stop();
    FDirtyFirst = FDirtyLast = -1;
    FFiles = std::move(files);
    FRows.assign(size_t(FFiles.size()), TRow{});
    FReasons.clear();
    FTickedCount = 0;
    const bool wasLocked = std::exchange(FLocked, false);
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
        const int percent = r.State == TRowState::Transfer && r.Announced > 0
                                ? int(std::clamp<qint64>(r.Received * 100 / r.Announced, 0, 100))
                                : (r.State == TRowState::Transfer ? 0 : -1);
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
    if (index.column() == colTick && !FLocked)
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool TRunModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (FLocked || role != Qt::CheckStateRole || !index.isValid() || index.column() != colTick ||
        !Valid(index.row()))
        return false;
    SetTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

bool TRunModel::SetAllTicked(bool ticked)
{
    if (FLocked)
        return false;
    if (FRows.empty())
        return true;
    for (TRow& r : FRows)
        r.Ticked = ticked;
    FTickedCount = ticked ? Count() : 0;
    Changed(0);
    Changed(Count() - 1);
    Flush();
    return true;
}

bool TRunModel::TickFailed()
{
    if (FLocked)
        return false;
    for (int i = 0; i < Count(); ++i)
        SetTicked(i, State(i) == TRowState::Failed || State(i) == TRowState::Aborted);
    return true;
}

void TRunModel::Lock(bool locked)
{
    if (FLocked == locked)
        return;
    FLocked = locked;
    emit lockedChanged(locked);
    if (Count() > 0) {
        // the check boxes' flags changed
        Changed(0);
        Changed(Count() - 1);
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

void TRunModel::Changed(int row)
{
    FDirtyFirst = FDirtyFirst < 0 ? row : std::min(FDirtyFirst, row);
    FDirtyLast = std::max(FDirtyLast, row);
    // While a run holds the rows, its tick brings the changes to the views with its progress.
    if (!FLocked && !FRepaint.isActive())
        FRepaint.start();
}

void TRunModel::Flush()
{
    FRepaint.stop();
    if (FDirtyFirst < 0)
        return;
    const int first = FDirtyFirst;
    const int last = std::min(FDirtyLast, Count() - 1);
    FDirtyFirst = FDirtyLast = -1;
    if (first <= last)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

void TRunModel::SetTicked(int row, bool ticked)
{
    if (!Valid(row) || FRows[size_t(row)].Ticked == ticked)
        return;
    FRows[size_t(row)].Ticked = ticked;
    FTickedCount += ticked ? 1 : -1;
    Changed(row); // the tick colours the whole row
    Flush();      // the member's own click shows at once
}

void TRunModel::SetState(int row, TRowState state, const QString& reason)
{
    if (!Valid(row))
        return;
    TRow& r = FRows[size_t(row)];
    r.State = state;
    if (state != TRowState::Transfer) {
        r.Received = 0;
        r.Announced = -1;
    }
    // A later run that completes a row takes its old reason away.
    if (reason.isEmpty())
        FReasons.remove(row);
    else
        FReasons.insert(row, reason);
    Changed(row);
}

void TRunModel::SetBytes(int row, qint64 received, qint64 announced)
{
    if (!Valid(row))
        return;
    TRow& r = FRows[size_t(row)];
    r.Received = received;
    r.Announced = announced;
    Changed(row);
}
