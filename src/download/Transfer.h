#pragma once

// The program's HTTP transfer client on libcurl: GET into memory (capped) or into a file, with
// HTTP basic authentication, hand-followed redirects, a stall watchdog, retries and progress.
// A worker thread of its own does all network and file work; the caller's thread only queues
// requests and receives queued signals, so it is never blocked and runs no nested event loop.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

enum class TTransferError {
    None,
    BadAddress,     // not an http or https address; nothing was sent
    Connect,        // no connection (refused, unknown host, connect timeout, TLS handshake)
    Timeout,        // no byte for StallTimeoutMs
    ConnectionLost, // the connection ended before the whole response had come
    HttpStatus,     // a final status of 300 or more
    TooLarge,       // over MaxMemoryBody (Get) or maxBytes (Download)
    Write,          // the file cannot be created, written or renamed; Detail names the path
    Redirect,       // more than 5 redirects, or one to a scheme other than http and https
    Aborted,        // Abort() or the client's destruction
};

struct TTransferResult
{
    quint64 Id = 0;
    TTransferError Error = TTransferError::None;
    int Status = 0;        // final HTTP status, 0 when none
    QByteArray HeaderText; // raw header of the final response (status line + header lines, CR LF)
    QByteArray Body;       // the body for Get(); empty on failure
    QString Path;          // the file for Download()
    QString Detail;        // what went wrong, for a tooltip or message ("HTTP 404", the path ...)
    int Attempts = 1;
    bool Ok() const { return Error == TTransferError::None; }
};
Q_DECLARE_METATYPE(TTransferResult)

struct TTransferOptions
{
    int ConnectTimeoutMs = 15000;
    int StallTimeoutMs = 30000;             // no byte received for this long -> Timeout
    qint64 MaxMemoryBody = 8 * 1024 * 1024; // Get(): a larger body -> TooLarge
    QList<int> RetryDelaysMs{1000, 3000};   // Download(retry = true): waits before tries 2, 3, ...
};

class TTransferClient : public QObject
{
    Q_OBJECT
public:
    explicit TTransferClient(QObject* parent = nullptr);
    ~TTransferClient() override; // aborts what runs or waits, joins the worker with a deadline

    // Take effect from the next request on.
    void SetOptions(const TTransferOptions& options);
    void SetCredentials(const QString& user, const QString& password);
    void ClearCredentials();
    QString UserName() const;

    // Each returns the request's id at once; finished() follows later with that id. Requests run
    // one after another in the order given.
    quint64 Get(const QString& url); // body into memory (capped by MaxMemoryBody)
    // Into the file at path: received under a temporary name beside it and renamed over it only
    // when complete, so an earlier file of that name survives every failure. maxBytes > 0 caps it.
    // retry: a dropped connection, a timeout, a failed connect or a 5xx status is tried again
    // after each of RetryDelaysMs; 4xx never.
    quint64 Download(const QString& url, const QString& path, bool retry = false, qint64 maxBytes = 0);

    // Ends the transfer in progress (or its wait for a retry) and every request still queued at
    // once; their finished() then come with Aborted.
    void Abort();
    // A request was given whose finished() has not been delivered yet.
    bool IsBusy() const;

signals:
    // Bytes received of the current response body and its announced length (-1 when unknown);
    // at most every ~50 ms, plus one at the end of each body.
    void progress(quint64 id, qint64 received, qint64 announced);
    // Exactly once per request id; always queued, never from inside Get, Download or Abort.
    void finished(const TTransferResult& result);

private:
    struct TRequest;
    struct TShared;
    class TWorker;

    quint64 Enqueue(TRequest&& request);
    void Deliver(const TTransferResult& result);

    struct TProxyChoice
    {
        QByteArray Proxy; // empty: curl's own choice
        long Type = 0;
        QByteArray User;
        QByteArray Password;
    };

    std::shared_ptr<TShared> FShared;
    QHash<QByteArray, TProxyChoice> FProxies; // by origin
    int FOutstanding = 0; // requests whose finished() has not been emitted yet
};

// Removes the temporary files of ours (left by a crash) in folder; returns how many.
int RemoveStaleTransferFiles(const QString& folder);

// The address as it goes on the wire: its Shift_JIS bytes, percent-encoded where needed (bytes of
// 0x80 and above, controls, space and " < > \ ^ ` { | }; a % followed by two hex digits stays).
QByteArray WireAddress(const QString& url);
