#pragma once

#include "download/FileList.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <QTableView>

#include <vector>

// The download list as the grid shows it: one row per entry of the connection's list, with the
// row's tick, its NEW picture and its result mark. The entries themselves stay in the connection;
// only what the page adds is kept here, so half a million rows show at once.
class TFileListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int ColumnCount = 6;
    static constexpr int LatestRole = Qt::UserRole + 1; // bool: the name is one of the NEW files
    static constexpr int MarkRole = Qt::UserRole + 2;   // int: the result mark, -1 for none

    TFileListModel(const QList<TVelm>& files, QObject* parent = nullptr);

    // Rows for every entry of the list, unticked and without marks.
    void Reset(const QStringList& latest);
    void Clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    bool IsTicked(int row) const { return row >= 0 && row < FRows && FTicked[size_t(row)]; }
    void SetTicked(int row, bool ticked);
    void SetAllTicked(bool ticked);
    bool AnyTicked() const { return FTickedCount > 0; }
    int Mark(int row) const { return row >= 0 && row < FRows ? FMarks[size_t(row)] : -1; }
    // reason: why the file failed, for the mark's tooltip; empty for none.
    void SetMark(int row, int mark, const QString& reason);

private:
    void RowChanged(int row);

    const QList<TVelm>& FFiles;
    int FRows = 0;
    int FTickedCount = 0;
    std::vector<bool> FTicked;
    std::vector<bool> FLatest;
    std::vector<qint8> FMarks;
    QHash<int, QString> FReasons;
};

// The grid of the download page: a view over the list with the row count of a table.
class TFileGrid : public QTableView
{
    Q_OBJECT
public:
    using QTableView::QTableView;
    int rowCount() const { return model() ? model()->rowCount() : 0; }
    int currentRow() const { return currentIndex().row(); }
    // The text of a cell, as a table widget's item would give it.
    QString text(int row, int column) const;
};
