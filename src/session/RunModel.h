#pragma once

#include "download/FileList.h"
#include "session/RunTypes.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <QTimer>

#include <array>
#include <initializer_list>
#include <vector>

// The connection's list as the download page shows it: one row per offered file with its tick,
// its NEW picture, where it stands in a run, why it failed and how much of it has come.
// Views change the ticks through setData (refused during a run, as flags() says); the connection
// gives it its list and the run is the only writer of the rest. Changes reach views together, at
// most every RepaintMilliseconds (while a run holds the rows, at its tick): one dataChanged for
// each column and kind of change, naming the roles that changed, over the rows that changed.
class TRunModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum TColumn { colTick, colName, colKind, colFolder, colResult, colAddress, ColumnCount };
    static constexpr int LatestRole = Qt::UserRole + 1;  // bool: the name is one of the NEW files
    static constexpr int StateRole = Qt::UserRole + 2;   // TRowState as int
    static constexpr int PercentRole = Qt::UserRole + 3; // int: of a file on the network, -1 else
    static constexpr int RepaintMilliseconds = 50;

    explicit TRunModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The tick of colTick through Qt::CheckStateRole; false during a run.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    int Count() const { return int(FFiles.size()); }
    const TVelm& Entry(int row) const { return FFiles[row]; }
    const QList<TVelm>& Entries() const { return FFiles; }
    // The file's place on disk: its folder and name.
    QString Target(int row) const;
    bool IsTicked(int row) const { return Valid(row) && FRows[size_t(row)].Ticked; }
    bool AnyTicked() const { return FTickedCount > 0; }
    int TickedCount() const { return FTickedCount; }
    TRowState State(int row) const { return Valid(row) ? FRows[size_t(row)].State : TRowState::Listed; }
    QString Reason(int row) const { return FReasons.value(row); }
    qint64 Received(int row) const { return Valid(row) ? FRows[size_t(row)].Received : 0; }
    qint64 Announced(int row) const { return Valid(row) ? FRows[size_t(row)].Announced : -1; }
    QList<int> RowsIn(TRowState state) const;
    // A run holds the ticks: they are the run's files until it ends.
    bool IsLocked() const { return FLocked; }

    // The member's intents on every row at once; refused during a run.
    bool SetAllTicked(bool ticked);
    // Ticks the rows that failed (or were cut off) in the last run, and only them.
    bool TickFailed();

    // The connection's list: a new one, or none.
    void Reset(QList<TVelm>&& files, const QStringList& latest);
    void Clear();

signals:
    // The ticks can (not) be changed now.
    void lockedChanged(bool locked);

private:
    // The run's writing: no one else writes the rows.
    friend class TTransferRun;
    void Lock(bool locked);
    void SetTicked(int row, bool ticked);
    void SetState(int row, TRowState state, const QString& reason = QString());
    void SetBytes(int row, qint64 received, qint64 announced);
    // What changed reaches the views now, not at the next repaint.
    void Flush();

    // The kinds of change, each told apart: its column and the roles it may change.
    enum TChange {
        chTick,  // colTick: the tick, or whether it can be changed
        chMark,  // colResult: where the row stands, why
        chBytes, // colResult: how much of a file on the network has come
        ChangeCount
    };
    struct TRows
    {
        int First;
        int Last;
    };
    struct TDirty
    {
        QList<int> Roles;
        std::vector<TRows> Rows; // ranges, in the order marked; runs of rows grow in place
    };

    struct TRow
    {
        bool Ticked = false;
        bool Latest = false;
        TRowState State = TRowState::Listed;
        qint64 Received = 0;
        qint64 Announced = -1;
    };

    bool Valid(int row) const { return row >= 0 && row < int(FRows.size()); }
    // Of a file on the network: how much of it has come, 0 while its length is unknown; -1 else.
    static int Percent(const TRow& r);
    void Changed(TChange change, int first, int last, std::initializer_list<int> roles);

    QList<TVelm> FFiles;
    std::vector<TRow> FRows;
    QHash<int, QString> FReasons;
    int FTickedCount = 0;
    bool FLocked = false;
    std::array<TDirty, ChangeCount> FDirty;
    QTimer FRepaint;
};
