#pragma once

#include "download/Transfer.h"
#include "session/RunModel.h"
#include "session/RunText.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <vector>

struct TNaviSettings;

// One run of transfers: the files ticked at its start, handed to the client in list order a few
// ahead of those on the network, their answers, the stops, the counts and the progress. It is
// the only writer of the run model's rows while it lasts, and it holds the ticks until it ends.
class TTransferRun : public QObject
{
    Q_OBJECT
public:
    // Says something to the member; the run goes on when read is called.
    using TTell = std::function<void(const QString& text, bool report, std::function<void()> read)>;

    TTransferRun(TRunModel& model, TTransferClient& client, const TNaviSettings& settings, TTell tell,
                 QObject* parent = nullptr);
    // Flushes what the run saved and has not flushed yet (the program is closing), here.
    ~TTransferRun() override;

    // Only what is new: a file already in its folder is fetched again only when it has changed on
    // the server, whatever the overwrite setting. Before Start.
    void SetNewOnly(bool on) { FNewOnly = on; }
    // Transfers the ticked files, up to the member's number at once.
    void Start();
    // The member's Abort: nothing more starts; the files cut off on the network are marked when
    // their answers come, a file saved before the cancel reached it is done. settled() follows
    // once the files saved are on their disks.
    void Abort();
    // Started, and neither ended nor aborted.
    bool IsRunning() const { return FRunning; }
    const TRunCounts& Counts() const { return FCounts; }
    TRunProgress Progress() const;

    // Files handed to the client beyond those in transfer.
    static constexpr int QueuedAhead = 2;

signals:
    void started(int ticked);
    void fileStarted(int row);
    // mark is Done, Skipped or Failed; Listed for a row counted without a mark (no folder).
    void fileEnded(int row, TRowState mark, const QString& reason);
    // How the run goes, at most every RepaintMilliseconds and at every file's start and end.
    void progressChanged(const TRunProgress& progress);
    void paceLowered(int parallel);
    void paceRaised(int parallel);
    // The run is over and the files it saved are on their disks; Counts() is final. The
    // messages of its stops follow.
    void ended();
    // After an Abort: every answer is in and the files saved are on their disks; Counts() is
    // final.
    void settled();

private:
    bool FNewOnly = false;
    void Pump();
    // The calls of a row's request.
    void TransferStarted(int row);
    void TransferProgress(int row, qint64 received, qint64 announced);
    void TransferFinished(int row, const TTransferResult& result);
    void ServerBusy(int ms);
    void PaceChanged(int parallel, int change);
    void FlushSaved(std::function<void()> then);
    void StartWriteBack();
    void FlushNow();
    void EndRun();
    void Settle();
    void FolderMissing(int row, const TTransferResult& result);
    void StopRun(TRunStop why);
    void ShowRunMessages();
    void EndRunWhenDone();
    void TellStops(int from);
    void Ended(int row, TRowState mark, const QString& reason, qint64 bytes = 0);
    void FinishCounts();
    void Announce();
    void Tick();

    TRunModel& FModel;
    TTransferClient& FClient;
    const TNaviSettings& FSettings;
    TTell FTell;

    bool FRunning = false;
    bool FAborted = false;
    bool FEnding = false;              // every answer is in: the files saved are being flushed
    QStringList FSaved;                // files saved and not flushed yet
    QStringList FWriteBack;            // of those, the ones whose writing has not been started
    bool FOnPool = false;              // a batch is being handed to the disks, or the flush runs
    std::function<void()> FAfterFlush; // what waits for every file saved to be flushed
    std::vector<bool> FTicked;         // the run's files, as ticked at its start
    int FNext = 0;                     // the next row to look at
    QSet<quint64> FRequests;           // the run's requests still unanswered
    struct TWire
    {
        qint64 Received = 0;
        qint64 Announced = -1; // -1: not told
    };
    QHash<int, TWire> FOnWire; // the rows on the network and how much of each has come
    int FNewest = -1;          // the row that went to the network last
    bool FHold = false;        // a message about a file is up: no new file starts
    bool FShowing = false;
    struct TRunMessage
    {
        int Row;
        QString RowReason; // what the row keeps of it
        QString Text;
    };
    QList<TRunMessage> FMessages;   // folder messages waiting for the member, in list order
    QSet<QString> FFolderToldKinds; // kinds whose missing folder the member was told of
    TRunCounts FCounts;
    QElapsedTimer FClock;
    qint64 FDoneBytes = 0; // of the files that have ended done
    qint64 FDoneFiles = 0;
    qint64 FServerWaitUntil = 0; // FClock's time the server's pause ends
    int FPace = 0;               // files at once the server takes now; 0: as many as set
    int FPaceChange = 0;         // -1 lowered, 1 raised
    qint64 FPaceChangedAt = -1;  // FClock's time of the last change
    QTimer FServerWaitTick;
    QTimer FProgressThrottle;
    QElapsedTimer FLastAnnounced;
    struct TSample
    {
        qint64 Ms;
        qint64 Bytes;
    };
    QList<TSample> FSamples; // the run's bytes over the last seconds, for its speed
};
