#pragma once

// The rules of the HTTP exchange the transfer client keeps, as functions of plain values: what an
// address is, what curl's codes mean, what an answer's header says, and which failed try is made
// again after which wait. The worker holds the state and asks these.

#include "download/Transfer.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <curl/curl.h>

#include <optional>

// A server's Retry-After is honoured up to this long.
constexpr int kMaxRetryAfterMs = 30000;

// The address as it goes on the wire: its Shift_JIS bytes, percent-encoded where needed (bytes of
// 0x80 and above, controls, space and " < > \ ^ ` { | }; a % followed by two hex digits stays).
QByteArray WireAddress(const QString& url);

// "scheme://host:port" of an address, lower case, the scheme's port when it names none; empty
// when it does not parse or names no host. schemeOut, when given, receives the scheme.
QByteArray OriginOf(const QByteArray& url, QByteArray* schemeOut = nullptr);

bool IsWebScheme(const QByteArray& scheme);

// What curl's code for a finished transfer means; text is curl's error buffer (may be null).
TTransferError ErrorOf(CURLcode code, const char* text);

// The value of the first field of that name (lower case) in a response header (status line and
// header lines), trimmed; empty when there is none.
QByteArray HeaderField(const QByteArray& header, const QByteArray& name);

// The wait a 429 or 503 answer asks for in its Retry-After, in ms, between 0 and
// kMaxRetryAfterMs; -1 when it names none. Seconds, or an HTTP date in any of its three forms,
// counted from the answer's own Date when it has one, else from now.
int RetryAfterMs(const QByteArray& header, const QDateTime& now);

// "bytes first-last/total" of a 206 answer; the total may be "*" (unknown: -1).
struct TContentRange
{
    bool Valid = false;
    qint64 First = -1;
    qint64 Last = -1;
    qint64 Total = -1;
};

TContentRange ParseContentRange(const QByteArray& value);

// A Last-Modified this much older than the answer's Date is a strong validator.
constexpr qint64 kStrongModifiedSeconds = 60;

// What a file's first answer is known by, for If-Range: its ETag, or its Last-Modified when the
// ETag is missing or weak and the Last-Modified is strong (kStrongModifiedSeconds before the
// answer's Date). Both empty when it has none: the file cannot be resumed. Field is the header
// field's name, lower case.
struct TValidator
{
    QByteArray Field;
    QByteArray Value;
};

TValidator PickValidator(const QByteArray& header);

// A 206 answer (header, Content-Length or -1) to a try that asked for the rest of a file from
// offset: the whole file's length when the answer is exactly that rest (from offset to the last
// byte, of the total the first answer announced unless that was unknown (-1), with the validator
// If-Range sent); nothing otherwise.
std::optional<qint64> RestOfFileTotal(const QByteArray& header, qint64 contentLength, qint64 offset,
                                      qint64 total, const TValidator& validator);

// A failed try of a request, as the worker has counted it.
struct TFailure
{
    TTransferError Error = TTransferError::None;
    int Status = 0;          // the answer's HTTP status; 0: none
    bool Retry = false;      // the request may be tried again at all
    int SoftFailures = 0;    // drops, timeouts and error statuses of the request before this one
    int ConnectFailures = 0; // failed connects of the request before this one
    int OutageTries = 0;     // failed connects to its server since it last answered, this one included
    qint64 OutageMs = 0;     // since the first of those began
    int RetryAfterMs = -1;   // the wait the server asked for; -1: none
    bool StartOver = false;  // Protocol: a part that was not the rest of the file begun
};

// The wait before the next try, in ms; -1 when there is none and the failure is the answer. A
// drop, a timeout, a 5xx or a 429 is tried again after each of RetryDelaysMs in turn; a failed
// connect after ConnectRetryDelaysMs (the last repeated) until its server has been out of reach
// for UnreachableAfterMs and at least two tries; a part that did not fit starts over like a drop;
// nothing else. Never shorter than the server's
// Retry-After.
int RetryDelayMs(const TFailure& failure, const TTransferOptions& options);

// The header line of a conditional request for a file in place of size and mtime: If-None-Match
// with the ETag remembered, else If-Modified-Since the Last-Modified remembered, while the file is
// still the one remembered; otherwise If-Modified-Since the file's own time.
QByteArray ConditionFor(const TKnownFile& known, qint64 size, qint64 mtimeMs);
