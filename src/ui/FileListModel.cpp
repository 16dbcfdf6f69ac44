#include "ui/FileListModel.h"

#include <QSet>

namespace {
const char* const kMarkNames[] = {"完了", "失敗", "既存"};
}

TFileListModel::TFileListModel(const QList<TVelm>& files, QObject* parent)
    : QAbstractTableModel(parent), FFiles(files)
{
}

void TFileListModel::Reset(const QStringList& latest)
{
    beginResetModel();
    FRows = int(qMin<qsizetype>(FFiles.size(), std::numeric_limits<int>::max()));
    FTickedCount = 0;
    FTicked.assign(size_t(FRows), false);
    FMarks.assign(size_t(FRows), qint8(-1));
    FReasons.clear();
    const QSet<QString> latestNames(latest.begin(), latest.end());
    FLatest.assign(size_t(FRows), false);
    if (!latestNames.isEmpty())
        for (int i = 0; i < FRows; ++i)
            FLatest[size_t(i)] = latestNames.contains(FFiles[i].FileName);
    endResetModel();
}

void TFileListModel::Clear()
{
    beginResetModel();
    FRows = 0;
    FTickedCount = 0;
    FTicked.clear();
    FMarks.clear();
    FLatest.clear();
    FReasons.clear();
    endResetModel();
}

int TFileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : FRows;
}

int TFileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (!index.isValid() || row >= FRows || row >= FFiles.size())
        return {};
    const TVelm& entry = FFiles[row];
    switch (index.column()) {
    case 0:
        if (role == Qt::CheckStateRole)
            return FTicked[size_t(row)] ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::AccessibleTextRole)
            return entry.FileName;
        break;
    case 1:
        // The tooltip holds a name the column has to cut short.
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
            return entry.FileName;
        if (role == LatestRole)
            return bool(FLatest[size_t(row)]);
        break;
    case 2:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return entry.KindName;
        break;
    case 3:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return entry.SaveDir;
        break;
    case 4: {
        const int mark = FMarks[size_t(row)];
        if (role == MarkRole)
            return mark;
        if (role == Qt::AccessibleTextRole && mark >= 0 && mark <= 2)
            return QString::fromUtf8(kMarkNames[mark]);
        if (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)
            return FReasons.value(row);
        if (role == Qt::DisplayRole)
            return QString();
        break;
    }
    case 5:
        if (role == Qt::DisplayRole)
            return entry.Url;
        break;
    default:
        break;
    }
    return {};
}

bool TFileListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole)
        return false;
    SetTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() == 0)
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 1:
        return QStringLiteral("ファイル名");
    case 2:
        return QStringLiteral("データ種別");
    case 3:
        return QStringLiteral("保存先");
    case 4:
        return QStringLiteral("結果");
    default:
        return QString();
    }
}

void TFileListModel::RowChanged(int row)
{
    // The tick colours the whole row.
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void TFileListModel::SetTicked(int row, bool ticked)
{
    if (row < 0 || row >= FRows || FTicked[size_t(row)] == ticked)
        return;
    FTicked[size_t(row)] = ticked;
    FTickedCount += ticked ? 1 : -1;
    RowChanged(row);
}

void TFileListModel::SetAllTicked(bool ticked)
{
    if (FRows == 0)
        return;
    FTicked.assign(size_t(FRows), ticked);
    FTickedCount = ticked ? FRows : 0;
    emit dataChanged(index(0, 0), index(FRows - 1, ColumnCount - 1));
}

void TFileListModel::SetMark(int row, int mark, const QString& reason)
{
    if (row < 0 || row >= FRows)
        return;
    FMarks[size_t(row)] = qint8(mark);
    if (reason.isEmpty())
        FReasons.remove(row);
    else
        FReasons.insert(row, reason);
    RowChanged(row);
}

QString TFileGrid::text(int row, int column) const
{
    return model() ? model()->index(row, column).data().toString() : QString();
}
