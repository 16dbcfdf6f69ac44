#pragma once

// The program's HTTP transfer client on libcurl: GET into memory (capped) or into a file, with
// HTTP basic authentication, hand-followed redirects, limits that end every stall, retries and
// progress. A worker thread of its own does all network and file work (the proxy lookup, the
// folder and existence checks included); the caller's thread only hands over requests and
// receives queued signals, so it is never blocked and runs no nested event loop.

#include "download/TransferTypes.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class TTransferClient : public QObject
{
    Q_OBJECT
public:
    explicit TTransferClient(QObject* parent = nullptr);
    // Cancels what runs or waits and joins the worker. Every wait of the worker is bounded and
    // wakes on a cancel, so this returns promptly.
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

    // Each returns the request's id at once; finished() follows later with that id, also for a
    // request refused before it reaches the network. Requests start in the order given.
    quint64 Submit(const TTransferRequest& request);
    quint64 Get(const QString& url, bool bounded = false);
    // Into the file at path: received under a temporary name beside it and renamed over it only
    // when complete, so an earlier file of that name survives every failure. maxBytes > 0 caps it.
    quint64 Download(const QString& url, const QString& path, bool retry = false, qint64 maxBytes = 0);

    // Ends that request at once, wherever it is (queued, on the network, waiting for a retry);
    // its finished() comes with Aborted, unless its file was already complete and in place, which
    // is answered as done. Unknown or answered ids are ignored; a second call changes nothing.
    void Cancel(quint64 id);
    // Cancel() for all of them at once: none of them starts in the room another one's end makes.
    void Cancel(const QList<quint64>& ids);
    // Cancel() for every request given so far.
    void Abort();
    // A request was given whose finished() has not been delivered yet.
    bool IsBusy() const;
    // A new run: every server back to the parallel files set, no outage carried over; a hold for
    // a folder question ends too.
    void ResetPace();
    // The member has answered about a folder that could not be made: requests start again.
    void ResumeStarts();

signals:
    // The request goes to the network now (after its checks, before its first byte).
    void started(quint64 id);
    // Bytes received of the current response body and its announced length (-1 when unknown);
    // at most every ~50 ms, plus one at the end of each body.
    void progress(quint64 id, qint64 received, qint64 announced);
    // A burst of 429 or 503 answers, refused connections or low-speed timeouts: no more than
    // parallel files at once to that server from now on. Tries that began before its last
    // change count no more.
    void paceLowered(int parallel);
    // Clean completions after a slow-down: that server takes parallel files at once again.
    void paceRaised(int parallel);
    // The server asked for a pause (Retry-After): nothing goes to it for ms.
    void serverBusy(int ms);
    // Exactly once per request id, in the order the answers happen; always queued, never from
    // inside Submit, Cancel or Abort.
    void finished(const TTransferResult& result);

private:
    struct TShared;
    class TWorker;
    struct TEvent;

    // The worker's events, on this thread, in the order they happened.
    void Receive(const TEvent& event);
    void Deliver(const TTransferResult& result);

    std::shared_ptr<TShared> FShared;
    int FOutstanding = 0; // requests whose finished() has not been emitted yet
};

// Removes the temporary files of ours (left by a crash) in folder, but those named in keep (file
// names: parts being written); returns how many.
int RemoveStaleTransferFiles(const QString& folder, const QStringList& keep = {});
