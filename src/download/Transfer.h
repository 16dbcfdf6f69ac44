#pragma once

// The program's HTTP transfer client on libcurl: GET into memory (capped) or into a file, with
// HTTP basic authentication, hand-followed redirects, limits that end every stall, retries and
// progress. A worker thread of its own does all network and file work (the proxy lookup, the
// folder and existence checks included); the caller's thread only hands over requests and
// receives their answers, queued, so it is never blocked and runs no nested event loop.

#include "download/TransferTypes.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <unordered_map>

// What one request tells the one who gave it. Each call runs on the thread of the request's
// context, always queued (never from inside Submit, Cancel or Abort), in the order things happen,
// and never once the context is gone. Only Done is needed.
struct TTransferCalls
{
    // The request goes to the network now (after its checks, before its first byte).
    std::function<void()> Started;
    // Bytes received of the current response body and its announced length (-1 when unknown);
    // at most every ~50 ms, plus one at the end of each body.
    std::function<void(qint64 received, qint64 announced)> Progress;
    // The answer, exactly once, also for a request refused before it reaches the network.
    std::function<void(const TTransferResult& result)> Done;
};

class TTransferClient : public QObject
{
    Q_OBJECT
public:
    explicit TTransferClient(QObject* parent = nullptr);
    // Cancels what runs or waits and joins the worker. Every wait of the worker is bounded and
    // wakes on a cancel, so this returns promptly. Nothing more is answered.
    ~TTransferClient() override;

    // Take effect from the next request on.
    void SetOptions(const TTransferOptions& options);
    const TTransferOptions& Options() const;
    void SetCredentials(const QString& user, const QString& password);
    void ClearCredentials();
    QString UserName() const;
    // Files on the network at once, all servers together (1 to kMaxParallel; 1: one after the
    // other). From now on: what is on the network already stays there.
    void SetParallel(int files);
    int Parallel() const;

    // Each returns the request's id at once; its calls go to context (null: the client itself)
    // and end with Done. Requests start in the order given. A request whose context has gone
    // still runs to its end; its answer is dropped, and then it counts no more for IsBusy().
    // A request into a file (Path) is received under a temporary name beside it and renamed
    // over it only when complete, so an earlier file of that name survives every failure.
    quint64 Submit(const TTransferRequest& request, QObject* context, TTransferCalls calls);
    quint64 Submit(const TTransferRequest& request, QObject* context,
                   std::function<void(const TTransferResult& result)> done);

    // Ends that request at once, wherever it is (queued, on the network, waiting for a retry);
    // it is answered Aborted, unless its file was already complete and in place, which is
    // answered as done. Unknown or answered ids are ignored; a second call changes nothing.
    void Cancel(quint64 id);
    // Cancel() for all of them at once: none of them starts in the room another one's end makes.
    void Cancel(const QList<quint64>& ids);
    // Cancel() for every request given so far.
    void Abort();
    // A request was given that has not been answered yet.
    bool IsBusy() const;
    // A new run: every server back to the parallel files set, no outage carried over; a hold for
    // a folder question ends too.
    void ResetPace();
    // The member has answered about a folder that could not be made: requests start again.
    void ResumeStarts();

signals:
    // A burst of 429 or 503 answers, refused connections or low-speed timeouts: no more than
    // parallel files at once to that server from now on. Tries that began before its last
    // change count no more.
    void paceLowered(int parallel);
    // Clean completions after a slow-down: that server takes parallel files at once again.
    void paceRaised(int parallel);
    // The server asked for a pause (Retry-After): nothing goes to it for ms.
    void serverBusy(int ms);
    // The last request outstanding has been answered: IsBusy() is false now.
    void idle();

private:
    struct TShared;
    class TWorker;
    struct TEvent;

    struct TPending
    {
        QPointer<QObject> Context;
        TTransferCalls Calls;
    };

    // The worker's events, on this thread, in the order they happened.
    void Receive(const TEvent& event);
    const TPending* Heard(quint64 id) const;
    void Progress(quint64 id, qint64 received, qint64 announced);
    void Answer(const TTransferResult& result);
    template <typename F> void CallOut(QObject* context, F call);

    std::shared_ptr<TShared> FShared;
    // Requests not answered yet. Nodes stay where they are while others come and go.
    std::unordered_map<quint64, TPending> FPending;
};

// Removes the temporary files of ours (left by a crash) in folder, but those named in keep (file
// names: parts being written); returns how many.
int RemoveStaleTransferFiles(const QString& folder, const QStringList& keep = {});
