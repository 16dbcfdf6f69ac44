#pragma once

// The transfer client's insides, for its own files only: the requests handed over, the state both
// threads see, and the worker thread that does all network and file work.

#include "download/CurlHandles.h"
#include "download/PartFile.h"
#include "download/Transfer.h"
#include "download/WireRules.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

struct TQueuedRequest
{
    quint64 Id = 0;
    TTransferRequest Request;
    TTransferOptions Options;
    QByteArray User; // Shift_JIS; empty: none
    QByteArray Password;
};

struct TTransferClient::TShared
{
    std::mutex Lock;
    std::deque<TQueuedRequest> Queue;  // under Lock
    std::set<quint64> Cancelled;       // under Lock
    quint64 CancelUpTo = 0;            // under Lock: every id up to this one is cancelled
    bool Stop = false;                 // under Lock
    quint64 PaceReset = 0;             // under Lock: a new count restores the parallel files
    quint64 Resumes = 0;               // under Lock: a new count ends a hold for a folder question
    TTransferClient* Client = nullptr; // under Lock; null once the client goes away
    int Parallel = 1;                  // under Lock: files on the network at once
    CURLM* Multi = nullptr;
    std::thread Thread;

    // The client's thread only.
    quint64 NextId = 1;
    TTransferOptions Options;
    QString User;
    QString Password;
};

// What the worker tells the client, in the order it happens. The client alone passes it on: to
// the request's calls, or as its own signals.
struct TTransferClient::TEvent
{
    enum class TKind { Started, Progress, Answer, PaceLowered, PaceRaised, ServerBusy };
    TKind Kind = TKind::Answer;
    quint64 Id = 0; // Started, Progress, Answer
    // Progress; an Answer with Tail: the end of its body, told before the answer (one wake-up
    // of the client's thread per file, not two).
    qint64 Received = 0;
    qint64 Announced = -1;
    bool Tail = false;
    int Value = 0;               // PaceLowered, PaceRaised: files at once; ServerBusy: ms
    TTransferResult Result = {}; // Answer
};

// The worker thread: owns the multi handle's transfers. Every request becomes a job; a job goes
// through its checks, onto the network (as many at once as the client allows, in the order
// given), through its redirects and retries, and ends with one answer. Everything in here runs
// on that thread; curl's callbacks only record.
class TTransferClient::TWorker
{
public:
    explicit TWorker(std::shared_ptr<TShared> shared) : S(std::move(shared)) {}
    void Run();

private:
    using TClock = std::chrono::steady_clock;

    enum class TBody { Unknown, Keep, Discard };
    enum class TStop { None, TooLarge, Write, Discarded, BadRange };
    enum class TPhase { Queued, OnNetwork, Waiting };

    // What the worker knows of a server: its outage, its pace, its pause.
    struct TOrigin
    {
        // An outage: tries that could not connect since the server was last heard from. It ends
        // with any byte from the server (on any file), a new run or an Abort.
        int OutageTries = 0;
        TClock::time_point OutageSince; // when the first of them began
        TClock::time_point LastSeen;    // the last byte from it
        TClock::time_point HoldUntil;   // its Retry-After
        // Its pace: files at once after a slow-down (0: as the client says), counting its
        // changes; clean completions since the last change raise it again.
        int Cap = 0;
        quint64 PaceEpoch = 0;
        int CleanSince = 0;
        TClock::time_point PaceChanged;
        // StartJobs' count of its jobs on the network or waiting for a retry, and on the network.
        int Busy = 0;
        int OnNetwork = 0;
        bool Blocked = false; // StartJobs: its next job may not start now; those after it wait too
    };

    struct TJob
    {
        TQueuedRequest Q;
        TWorker* W = nullptr;
        TPhase Phase = TPhase::Queued;
        TTransferResult Result;
        QByteArray Url; // the address of the current hop, wire form
        QByteArray Origin;
        TOrigin* Site = nullptr; // the worker's record of Origin
        int Hop = 0;
        TCurlEasy Easy;
        TPartFile File;
        bool AddressOk = false;   // an http or https address that parses
        TValidator Validator;     // of the file's first answer: for If-Range, and a part must carry it too
        qint64 Offset = 0;        // bytes kept from earlier tries: this try asks for the rest
        qint64 Total = -1;        // the whole file's length as its first answer announced it
        bool StartedOver = false; // a part that did not fit was thrown away once already
        int SoftFailures = 0;     // drops, timeouts and 5xx answers so far
        int ConnectFailures = 0;  // tries that could not connect so far
        quint64 PaceEpoch = 0;    // its server's pace this try began under
        TClock::time_point TryBegan;
        TCurlList Headers;
        CURLcode Code = CURLE_OK;
        int RetryAfterMs = -1;
        TClock::time_point Began;   // first on the network; the total limit counts from here
        TClock::time_point RetryAt; // Waiting: when the next try starts

        // the response in progress
        QByteArray Header;
        QByteArray Memory;
        int Status = 0;
        TBody Body = TBody::Unknown;
        TStop Stop = TStop::None;
        int WriteError = 0;
        qint64 Limit = 0;
        qint64 Discarded = 0;
        qint64 Received = 0;
        qint64 Announced = -1;
        qint64 ReportedReceived = 0;
        qint64 ReportedAnnounced = -1;
        qint64 Bytes = 0;     // everything that came on this try, headers included
        qint64 SeenBytes = 0; // Bytes when the worker last noted that its server answers
        qint64 WindowBytes = 0;
        TClock::time_point WindowStart;
        TClock::time_point LastByte;
        TClock::time_point LastReport;
        char ErrorText[CURL_ERROR_SIZE] = {};

        bool ToFile() const { return !Q.Request.Path.isEmpty(); }
        bool ProgressPending() const
        {
            return Body == TBody::Keep && (Received != ReportedReceived || Announced != ReportedAnnounced);
        }
    };
    using TJobs = std::list<TJob>;
    using TJobIt = TJobs::iterator;

    struct TProxyChoice
    {
        QByteArray Proxy; // empty: curl's own choice (the environment variables)
        long Type = CURLPROXY_HTTP;
        QByteArray User;
        QByteArray Password;
    };

    // The end of a body, reported with the job's result unless another response follows first:
    // one wake-up of the client's thread per file, not two.
    struct TTail
    {
        bool Pending = false;
        quint64 Id = 0;
        qint64 Received = 0;
        qint64 Announced = -1;
    };

    bool Intake();
    int Parallel() const;
    int PaceOf(const TOrigin& origin, int wanted) const;
    void SlowDown(const TJob& job);
    void CleanCompletion(TJob& job);
    void Heard(TJob& job);
    bool HeldBack(const TJob& job, TClock::time_point now) const;
    void StartJobs();
    bool Prepare(TJobIt it);
    void FailWrite(TJobIt it, int error);
    void Launch(TJob& job, const QByteArray& url);
    TCurlEasy TakeEasy();
    void Unplug(TJob& job);
    const TProxyChoice& ProxyFor(const QByteArray& url);
    void ReadCompletions();
    TJobIt Find(const TJob* job);
    void Completed(TJobIt it, CURLcode code);
    // startOver: a part that was not the rest of the file begun, thrown away.
    void Failed(TJobIt it, TTransferError error, const QString& detail, bool startOver = false);
    bool OverTotal(const TJob& job, TClock::time_point now) const;
    void Watch(TClock::time_point now);
    void Retry(TJobIt it);
    int NextWait(TClock::time_point now) const;
    void Finish(TJobIt it, TTransferError error, const QString& detail);
    void Tell(TEvent&& event);
    void HoldTail(const TJob& job);
    void FlushTail();
    void TellProgress(TJob& job);

    // curl's callbacks (TransferReceive.cpp): they only record; nothing is called or emitted
    // from there.
    static size_t OnHeader(char* data, size_t size, size_t count, void* job);
    static size_t OnBody(char* data, size_t size, size_t count, void* job);
    static size_t Header(TJob& job, const char* data, size_t size);
    static bool StartBody(TJob& job, qint64 length);
    static size_t Body(TJob& job, const char* data, size_t size);

    std::shared_ptr<TShared> S;
    TTail FTail;
    int FParallel = 1;       // S->Parallel as of the last intake
    std::thread::id FThread; // the one all of this runs on
    TJobs FJobs;             // in the order given
    int FOnNetwork = 0;
    quint64 FCancelledUpTo = 0;
    quint64 FPaceReset = 0;
    bool FHeld = false; // a folder question: requests marked HoldOnNoFolder wait
    quint64 FResumes = 0;
    std::vector<TCurlEasy> FIdle; // handles between jobs
    std::map<QByteArray, TProxyChoice> FProxies;
    std::map<QByteArray, TOrigin> FOrigins; // never erased from: jobs point into it
    // Folders already cleared of stale temporaries: as spelled, and as what they are (two
    // spellings, a link say, of one folder are swept once).
    std::set<QString> FSweptSpellings;
    std::set<QString> FSwept;
};

// Everything of the worker's runs on its own thread: its state has no lock. Debug builds check.
#define ASSERT_WORKER_THREAD(worker)                                                                         \
    Q_ASSERT_X(std::this_thread::get_id() == (worker)->FThread, Q_FUNC_INFO, "off the worker's thread")
