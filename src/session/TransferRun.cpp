#include "session/TransferRun.h"

#include "session/FileOutcome.h"
#include "settings/NaviSettings.h"
#include "util/DiskFlush.h"
#include "util/Paths.h"
#include "util/PoolTask.h"

#include <QPointer>

#include <algorithm>

namespace {

// How long the status line tells of a change of the files at once.
constexpr qint64 kPaceNoteMs = 5000;

} // namespace

TTransferRun::~TTransferRun()
{
    if (!FSaved.isEmpty())
        FlushFiles(FSaved);
}

TTransferRun::TTransferRun(TRunModel& model, TTransferClient& client, const TNaviSettings& settings,
                           TTell tell, QObject* parent)
    : QObject(parent), FModel(model), FClient(client), FSettings(settings), FTell(std::move(tell))
{
    connect(&FClient, &TTransferClient::serverBusy, this, &TTransferRun::ServerBusy);
    connect(&FClient, &TTransferClient::paceLowered, this,
            [this](int parallel) { PaceChanged(parallel, -1); });
    connect(&FClient, &TTransferClient::paceRaised, this, [this](int parallel) { PaceChanged(parallel, 1); });
    // While the server's pause lasts, the time left is told every second; a change of the pace
    // is told for a moment.
    FServerWaitTick.setInterval(1000);
    connect(&FServerWaitTick, &QTimer::timeout, this, [this] {
        const qint64 now = FClock.elapsed();
        if (!FRunning ||
            (now >= FServerWaitUntil && (FPaceChangedAt < 0 || now - FPaceChangedAt > kPaceNoteMs)))
            FServerWaitTick.stop();
        Announce();
    });
    FProgressThrottle.setSingleShot(true);
    FProgressThrottle.setInterval(TRunModel::RepaintMilliseconds);
    connect(&FProgressThrottle, &QTimer::timeout, this, [this] {
        if (FRunning) {
            Tick();
        }
    });
}

void TTransferRun::Start()
{
    FPace = 0;
    FPaceChangedAt = -1;
    // The run's files are the ones ticked now; the ticks are locked until it ends.
    FTicked.assign(size_t(FModel.Count()), false);
    for (int i = 0; i < FModel.Count(); ++i) {
        FTicked[size_t(i)] = FModel.IsTicked(i);
        if (FTicked[size_t(i)])
            FModel.SetState(i, TRowState::Waiting, FModel.Reason(i));
    }
    FModel.Lock(true);
    FModel.Flush();
    FCounts.Ticked = FModel.TickedCount();
    FClock.start();
    FRunning = true;
    FClient.SetParallel(FSettings.gParallel);
    FClient.ResetPace();
    emit started(FCounts.Ticked);
    Pump();
}

void TTransferRun::Pump()
{
    // The next ticked files go to the client a few ahead of those in transfer, so it goes from
    // file to file without waiting for this thread. Their folders are made and their targets
    // looked at by the client's worker, never here.
    while (FRunning && !FHold && FCounts.Stop == TRunStop::None &&
           FRequests.size() < FClient.Parallel() + QueuedAhead && FNext < FModel.Count()) {
        const int row = FNext++;
        if (!FTicked[size_t(row)])
            continue;
        const TVelm& entry = FModel.Entry(row);
        // A name the server offers that is not a plain file name is never written anywhere.
        const QString refused = RefusedFileNameReason(entry.FileName);
        if (!refused.isEmpty()) {
            FCounts.Failure = WorseFailure(FCounts.Failure, TFailureClass::Protocol);
            Ended(row, TRowState::Failed, refused);
            continue;
        }
        if (entry.SaveDir.isEmpty()) {
            --FNext; // it stays ticked and unmarked, as do the files after it
            FCounts.Failure = WorseFailure(FCounts.Failure, TFailureClass::Settings);
            StopRun(TRunStop::NoFolder);
            break;
        }
        TTransferRequest request;
        request.Url = entry.Url;
        request.Path = AddPathDelimiter(entry.SaveDir) + entry.FileName;
        request.Retry = true;
        request.MakeFolder = true;
        request.SkipIfExists = FNewOnly || !FSettings.gOverwrite;
        request.HoldOnNoFolder = true;
        TTransferCalls calls;
        calls.Started = [this, row] { TransferStarted(row); };
        calls.Progress = [this, row](qint64 received, qint64 announced) {
            TransferProgress(row, received, announced);
        };
        calls.Done = [this, row](const TTransferResult& result) { TransferFinished(row, result); };
        FRequests.insert(FClient.Submit(request, this, std::move(calls)));
    }
    EndRunWhenDone();
}

void TTransferRun::TransferStarted(int row)
{
    if (!FRunning)
        return;
    FNewest = row;
    FOnWire.insert(row, {});
    FModel.SetState(row, TRowState::Transfer);
    Announce(); // the views name the file as it starts
    emit fileStarted(row);
}

void TTransferRun::TransferProgress(int row, qint64 received, qint64 announced)
{
    if (!FRunning)
        return;
    if (const auto wire = FOnWire.find(row); wire != FOnWire.end())
        *wire = {received, announced};
    FModel.SetBytes(row, received, announced);
    // The run's bytes over the last few seconds give its speed.
    const qint64 now = FClock.elapsed();
    FSamples.append({now, Progress().Bytes});
    while (FSamples.size() > 2 && FSamples.first().Ms < now - 5000)
        FSamples.removeFirst();
    Announce();
}

void TTransferRun::ServerBusy(int ms)
{
    if (!FRunning)
        return;
    FServerWaitUntil = std::max(FServerWaitUntil, FClock.elapsed() + ms);
    FServerWaitTick.start();
    Announce();
}

void TTransferRun::PaceChanged(int parallel, int change)
{
    if (!FRunning)
        return;
    FPace = parallel >= std::clamp(FSettings.gParallel, 1, kMaxParallel) ? 0 : parallel;
    FPaceChange = change;
    FPaceChangedAt = FClock.elapsed();
    FServerWaitTick.start();
    if (change < 0)
        emit paceLowered(parallel);
    else
        emit paceRaised(parallel);
    Announce();
}

// One tick of the run's picture: the rows that changed reach the views together with the
// progress snapshot.
void TTransferRun::Tick()
{
    FLastAnnounced.start();
    FModel.Flush();
    emit progressChanged(Progress());
}

void TTransferRun::Announce()
{
    // At once when the last word is old enough, else once the interval has passed.
    if (!FRunning || FProgressThrottle.isActive())
        return;
    const qint64 since = FLastAnnounced.isValid() ? FLastAnnounced.elapsed() : TRunModel::RepaintMilliseconds;
    if (since >= TRunModel::RepaintMilliseconds) {
        Tick();
    } else {
        FProgressThrottle.start(int(TRunModel::RepaintMilliseconds - since));
    }
}

TRunProgress TTransferRun::Progress() const
{
    TRunProgress p;
    p.Ticked = FCounts.Ticked;
    p.Finished = FCounts.Done + FCounts.Skipped + FCounts.Failed + FCounts.Aborted + FCounts.Unmarked;
    p.Bytes = FDoneBytes;
    p.Newest = FNewest;
    // The run's own account of the files on the network; the model only shows it.
    for (auto it = FOnWire.constBegin(); it != FOnWire.constEnd(); ++it) {
        const TWire& wire = it.value();
        p.InTransfer << it.key();
        p.Bytes += wire.Received;
        p.TransferReceived += wire.Received;
        // The gauge compares like with like: only the files whose length is known.
        if (wire.Announced >= 0) {
            p.KnownReceived += wire.Received;
            p.TransferAnnounced += wire.Announced;
        } else {
            p.AllAnnounced = false;
        }
    }
    std::sort(p.InTransfer.begin(), p.InTransfer.end());
    for (int row : p.InTransfer)
        p.Names << FModel.Entry(row).FileName;
    if (FSamples.size() >= 2 && FSamples.last().Ms > FSamples.first().Ms)
        p.BytesPerSecond = (FSamples.last().Bytes - FSamples.first().Bytes) * 1000 /
                           (FSamples.last().Ms - FSamples.first().Ms);
    // What is left: the rest of the files on the network, and the files still to come at the
    // size of those done so far.
    const int toCome = FCounts.Ticked - p.Finished - int(p.InTransfer.size());
    if (p.BytesPerSecond > 0 && p.AllAnnounced && (toCome == 0 || FDoneFiles > 0)) {
        const qint64 left = p.TransferAnnounced - p.TransferReceived +
                            (toCome > 0 ? qint64(toCome) * (FDoneBytes / FDoneFiles) : 0);
        p.SecondsLeft = (std::max<qint64>(0, left) + p.BytesPerSecond - 1) / p.BytesPerSecond;
    }
    if (FRunning && FServerWaitUntil > FClock.elapsed())
        p.ServerWaitSeconds = (FServerWaitUntil - FClock.elapsed() + 999) / 1000;
    p.Pace = FPace > 0 ? FPace : std::clamp(FSettings.gParallel, 1, kMaxParallel);
    if (FRunning && FPaceChangedAt >= 0 && FClock.elapsed() - FPaceChangedAt <= kPaceNoteMs)
        p.PaceChange = FPaceChange;
    return p;
}

void TTransferRun::TransferFinished(int row, const TTransferResult& result)
{
    FRequests.remove(result.Id);
    FOnWire.remove(row);
    const TFileOutcome outcome = FileOutcome(result, FCounts.Stop);
    FCounts.Failure = WorseFailure(FCounts.Failure, outcome.Failure);
    if (outcome.NoFolder) {
        FolderMissing(row, result);
        return;
    }
    if (outcome.Mark == TRowState::Done) {
        // flushed before the run's end is said
        FSaved << result.Path;
        FWriteBack << result.Path;
    }
    if (IsMark(outcome.Mark))
        Ended(row, outcome.Mark, outcome.Reason, result.Bytes);
    if (outcome.Stop == TRunStop::DiskFull)
        FCounts.StopFolder = FModel.Entry(row).SaveDir;
    if (outcome.Stop != TRunStop::None)
        StopRun(outcome.Stop);
    if (FRunning) {
        StartWriteBack();
        Pump();
    } else if (FAborted && FRequests.isEmpty()) {
        Settle();
    }
}

// After an Abort, every answer in: what the cut-off files came to is known now; it is said once
// the files saved are on their disks.
void TTransferRun::Settle()
{
    FCounts.Bytes = FDoneBytes;
    FCounts.ElapsedMs = FClock.elapsed();
    FlushSaved([this] { emit settled(); });
}

// Goes on once every file saved so far is on its disk (always later, never from inside this
// call).
void TTransferRun::FlushSaved(std::function<void()> then)
{
    FAfterFlush = std::move(then);
    FWriteBack.clear(); // the flush takes them
    if (!FOnPool)
        FlushNow();
}

// While the run goes on, the disks are asked to start writing what was saved, a batch at a
// time on a thread of the pool, each batch what was saved while the one before was handed over;
// so the flush before the end line finds little left to write. Starting the writing waits for
// nothing; a flush during the run would hold up the files being saved.
void TTransferRun::StartWriteBack()
{
    if (FOnPool || FWriteBack.isEmpty() || FAfterFlush)
        return;
    FOnPool = true;
    RunOnPool(
        this, [paths = std::exchange(FWriteBack, {})] { StartWritingFiles(paths); },
        [this] {
            FOnPool = false;
            if (FAfterFlush)
                FlushNow();
            else
                StartWriteBack();
        });
}

void TTransferRun::FlushNow()
{
    if (FSaved.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (auto then = std::exchange(FAfterFlush, {}))
                    then();
            },
            Qt::QueuedConnection);
        return;
    }
    FOnPool = true;
    RunOnPool(
        this, [paths = std::exchange(FSaved, {})] { FlushFiles(paths); },
        [this] {
            FOnPool = false;
            if (auto then = std::exchange(FAfterFlush, {}))
                then();
        });
}

// Said to the member once per kind and run, in list order; every row of the kind is counted
// without a mark and keeps the message's first line as its reason. The client holds every start
// until the member has answered.
void TTransferRun::FolderMissing(int row, const TTransferResult& result)
{
    const TVelm& entry = FModel.Entry(row);
    if (FFolderToldKinds.contains(entry.KindName)) {
        Ended(row, TRowState::Listed, RunText::NoFolderRow(entry.KindName));
        FClient.ResumeStarts();
        Pump();
        return;
    }
    FFolderToldKinds.insert(entry.KindName);
    FMessages.append({row, RunText::NoFolderRow(entry.KindName),
                      RunText::NoFolderMessage(entry.KindName, result.Detail, result.SystemError)});
    FHold = true;
    ShowRunMessages();
}

void TTransferRun::StopRun(TRunStop why)
{
    if (FCounts.Stops.contains(why))
        return;
    // Every stop is kept, the most serious first; the member hears of each.
    FCounts.Stops.insert(std::upper_bound(FCounts.Stops.begin(), FCounts.Stops.end(), why), why);
    FCounts.Stop = FCounts.Stops.first();
    FCounts.Stopped = true;
    if (why == TRunStop::NoFolder)
        return; // the files before it go on to their end
    // All together: one file's end must not make room for the next to start.
    FClient.Cancel(FRequests.values());
}

void TTransferRun::ShowRunMessages()
{
    if (FShowing)
        return;
    if (FMessages.isEmpty()) {
        FHold = false;
        FClient.ResumeStarts();
        Pump();
        return;
    }
    FShowing = true;
    const TRunMessage message = FMessages.takeFirst();
    QPointer<TTransferRun> self(this);
    FTell(message.Text, false, [self, message] {
        if (!self || !self->FRunning)
            return; // aborted while the message was up
        self->FShowing = false;
        self->Ended(message.Row, TRowState::Listed, message.RowReason);
        self->ShowRunMessages();
    });
}

void TTransferRun::EndRunWhenDone()
{
    if (!FRunning || FHold || FEnding || !FRequests.isEmpty())
        return;
    if (FCounts.Stop == TRunStop::None && FNext < FModel.Count())
        return;
    // The end line says the files are saved: so they are on their disks before it.
    FEnding = true;
    FlushSaved([this] {
        if (FRunning)
            EndRun();
        else
            emit settled(); // the member's Abort came during the flush
    });
}

void TTransferRun::EndRun()
{
    FEnding = false;
    // The last word on the run's progress, whatever the throttle held back.
    FProgressThrottle.stop();
    Tick();
    FinishCounts();
    FRunning = false;
    FModel.Lock(false);
    FProgressThrottle.stop();
    FServerWaitTick.stop();
    emit ended();
    TellStops(0);
}

void TTransferRun::TellStops(int from)
{
    for (int i = from; i < FCounts.Stops.size(); ++i) {
        QString text;
        bool report = false;
        switch (FCounts.Stops[i]) {
        case TRunStop::NoFolder:
            text = RunText::NoFolderReport();
            report = true;
            break;
        case TRunStop::Unreachable:
            text = RunText::Unreachable();
            break;
        case TRunStop::DiskFull:
            text = RunText::DiskFull(FCounts.StopFolder);
            break;
        default:
            continue;
        }
        QPointer<TTransferRun> self(this);
        FTell(text, report, [self, i] {
            if (self)
                self->TellStops(i + 1);
        });
        return;
    }
}

void TTransferRun::Abort()
{
    if (!FRunning)
        return;
    if (FEnding) {
        // Every file has answered and the saved ones are being flushed: nothing is cut off; the
        // end of the flush settles the run.
        FRunning = false;
        FAborted = true;
        FProgressThrottle.stop();
        FServerWaitTick.stop();
        FinishCounts();
        FModel.Lock(false);
        return;
    }
    // The files on the network end as cut off when their answers come; the queued ones are
    // simply not done.
    StopRun(TRunStop::Aborted);
    FRunning = false;
    FAborted = true;
    FMessages.clear();
    FHold = false;
    FProgressThrottle.stop();
    FServerWaitTick.stop();
    FinishCounts();
    FModel.Lock(false);
    if (FRequests.isEmpty())
        Settle();
}

void TTransferRun::Ended(int row, TRowState mark, const QString& reason, qint64 bytes)
{
    switch (mark) {
    case TRowState::Done:
        ++FCounts.Done;
        FDoneBytes += bytes; // the file's own answer: the row may have been reset by an Abort
        ++FDoneFiles;
        break;
    case TRowState::Skipped:
        ++FCounts.Skipped;
        break;
    case TRowState::Failed:
        ++FCounts.Failed;
        break;
    case TRowState::Aborted:
        ++FCounts.Aborted;
        break;
    default: // counted without a mark when its folder could not be made: not done, as it says
        ++FCounts.Unmarked;
        break;
    }
    if (IsMark(mark)) {
        // A processed row is unticked, whatever its mark.
        FModel.SetState(row, mark,
                        mark == TRowState::Failed || mark == TRowState::Aborted ? reason : QString());
        FModel.SetTicked(row, false);
    } else {
        FModel.SetState(row, TRowState::Listed, reason);
    }
    if (!FRunning)
        FModel.Flush(); // after an Abort: the last word on the row, at once
    emit fileEnded(row, mark, reason);
    Announce();
}

void TTransferRun::FinishCounts()
{
    FCounts.Bytes = FDoneBytes;
    FCounts.ElapsedMs = FClock.isValid() ? FClock.elapsed() : 0;
    // Rows the run never reached go back to plain rows.
    for (int i = 0; i < FModel.Count(); ++i)
        if (FModel.State(i) == TRowState::Waiting || FModel.State(i) == TRowState::Transfer)
            FModel.SetState(i, TRowState::Listed, FModel.Reason(i));
    FModel.Flush();
}
