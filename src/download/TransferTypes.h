#pragma once

// What goes between the transfer client and those who use it: a request, its options, its
// answer and the kinds of failure. Plain values, no behaviour.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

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
    bool OnWire = false;   // the request went to the network (it was told as started)
    int Status = 0;        // final HTTP status, 0 when none
    QByteArray HeaderText; // raw header of the final response (status line + header lines, CR LF)
    QByteArray Body;       // the body of a request into memory; empty on failure
    QString Path;          // the file of a request into a file
    QString Detail;        // what went wrong, technical ("HTTP 404", curl's text, the path ...)
    int SystemError = 0;   // Write, DiskFull, NoFolder: the operating system's error number
    int Attempts = 1;
    qint64 Bytes = 0; // the body's length when it was kept: a saved file's size
    bool Ok() const { return Error == TTransferError::None; }
};
Q_DECLARE_METATYPE(TTransferResult)

constexpr int kMaxParallel = 8; // files on the network at once, at most

struct TTransferOptions
{
    int ConnectTimeoutMs = 15000;
    int StallTimeoutMs = 30000; // no byte received for this long -> Timeout
    // Slower than this many bytes a second, averaged over LowSpeedWindowMs -> Timeout.
    int LowSpeedBytesPerSecond = 1024;
    int LowSpeedWindowMs = 60000;
    // The whole of a request marked Bounded (small answers the member waits for) -> Timeout.
    int TotalTimeoutMs = 180000;
    qint64 MaxMemoryBody = 8 * 1024 * 1024; // a body into memory: a larger one -> TooLarge
    // A request marked Retry: waits before the tries after a drop, a timeout or a 5xx; one try
    // more than there are delays.
    QList<int> RetryDelaysMs{1000, 3000};
    // A request marked Retry: waits before the tries after a failed connect, the last one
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
