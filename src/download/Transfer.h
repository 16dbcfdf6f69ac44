#pragma once

// The program's HTTP transfer client on libcurl: GET into memory (capped) or into a file, with
// HTTP basic authentication, hand-followed redirects, limits that end every stall, retries and
// progress. A worker thread of its own does all network and file work (the proxy lookup, the
// folder and existence checks included); the caller's thread only hands over requests and
// receives queued signals, so it is never blocked and runs no nested event loop.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

enum class TTransferError {
    None,
    BadAddress,     // not an http or https address; nothing was sent
    Connect,        // no connection: refused, unknown host, connect timeout, failed handshake
    Certificate,    // the server's certificate is not trusted; never tried again
    Timeout,        // no byte for StallTimeoutMs, too slow for the low-speed limit, or over the total
    ConnectionLost, // the connection ended before the whole response had come
    Protocol,       // an answer the client refuses: headers too large, a broken chunk and the like
    HttpStatus,     // a final status of 300 or more
    TooLarge,       // over MaxMemoryBody (Get) or maxBytes (Download)
    NoFolder,       // the target's folder is not there and cannot be made; nothing was sent
    Write,          // the file cannot be created, written or put in place; SystemError says why
    DiskFull,       // no room left on the target's disk
    Redirect,       // more than 5 redirects, or one to a scheme other than http and https
    Aborted,        // Cancel(), Abort() or the client's destruction
};

struct TTransferResult
{
    quint64 Id = 0;
    TTransferError Error = TTransferError::None;
    bool Skipped = false;  // SkipIfExists and the file was there: nothing was sent
    bool OnWire = false;   // the request went to the network (started() was sent for it)
    int Status = 0;        // final HTTP status, 0 when none
    QByteArray HeaderText; // raw header of the final response (status line + header lines, CR LF)
    QByteArray Body;       // the body for Get(); empty on failure
    QString Path;          // the file for Download()
    QString Detail;        // what went wrong, technical ("HTTP 404", curl's text, the path ...)
    int SystemError = 0;   // Write, DiskFull, NoFolder: the operating system's error number
    int Attempts = 1;
    qint64 Bytes = 0; // the body's length when it was kept: a saved file's size
    bool Ok() const { return Error == TTransferError::None; }
};
Q_DECLARE_METATYPE(TTransferResult)

constexpr int kMaxParallel = 8;

struct TTransferOptions
{
    int ConnectTimeoutMs = 15000;
    int StallTimeoutMs = 30000; // no byte received for this long -> Timeout
    // Slower than this many bytes a second, averaged over LowSpeedWindowMs -> Timeout.
    int LowSpeedBytesPerSecond = 1024;
    int LowSpeedWindowMs = 60000;
    // The whole of a request marked Bounded (small answers the member waits for) -> Timeout.
    int TotalTimeoutMs = 180000;
    qint64 MaxMemoryBody = 8 * 1024 * 1024; // Get(): a larger body -> TooLarge
    int Parallel = 1; // requests on the network at once (1 to kMaxParallel); 1: one after the other
    // Download(retry = true): waits before the tries after a drop, a timeout or a 5xx; one try
    // more than there are delays.
    QList<int> RetryDelaysMs{1000, 3000};
    // Download(retry = true): waits before the tries after a failed connect, the last one
    // repeated. They go on until the server has not been reached for UnreachableAfterMs (and at
    // least twice): a server that restarts is waited for, one that is down is given up.
    QList<int> ConnectRetryDelaysMs{1000, 2000, 4000, 8000};
    int UnreachableAfterMs = 15000;
    // A server slowed down (paceLowered) gets one step of its pace back after this many clean
    // completions, or after this long without a slow-down and at least one clean completion.
    int PaceRaiseAfterFiles = 8;
    int PaceRaiseAfterMs = 30000;
};

// One request, answered exactly once.
struct TTransferRequest
{
    QString Url;
    QString Path;              // empty: the body into memory (capped by MaxMemoryBody)
    bool Retry = false;        // a drop, a timeout, a failed connect or a 5xx is tried again
    qint64 MaxBytes = 0;       // > 0: a larger file -> TooLarge
    bool MakeFolder = false;   // the target's folder (and its parents) are made first
    bool SkipIfExists = false; // a file already at Path is left alone: Skipped
    bool Bounded = false;      // TotalTimeoutMs applies
    // A folder that cannot be made (NoFolder) holds back every request marked so, new ones and
    // retries alike, until ResumeStarts(): the member is being asked about it.
    bool HoldOnNoFolder = false;
};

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
    // A new run: every server back to the options' parallel files, no outage carried over; a
    // hold for a folder question ends too.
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

    void Deliver(const TTransferResult& result);

    std::shared_ptr<TShared> FShared;
    int FOutstanding = 0; // requests whose finished() has not been emitted yet
};

// Removes the temporary files of ours (left by a crash) in folder, but those named in keep (file
// names: parts being written); returns how many.
int RemoveStaleTransferFiles(const QString& folder, const QStringList& keep = {});
