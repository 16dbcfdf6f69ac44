#include "download/Transfer.h"

#include "download/CurlHandles.h"
#include "download/PartFile.h"
#include "download/WireRules.h"
#include "util/AnsiText.h"
#include "util/SystemError.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char* const kUserAgent = "Mozilla/3.0 (compatible; TALWinInetHTTPClient)";
constexpr long kBufferSize = 256 * 1024;
constexpr int kMaxRedirects = 5;
constexpr int kProgressIntervalMs = 50;
// The longest the worker sleeps without looking at its clocks and its queue.
constexpr int kMaxPollMs = 1000;
// A transfer that broke off after this much continues where it stopped on its next try.
constexpr qint64 kResumeFrom = 1024 * 1024;
// The body of an error or redirect answer is read and thrown away (so the connection can be
// used again) up to this much; a longer one ends the connection instead.
constexpr qint64 kDiscardLimit = 1024 * 1024;

// Everything of the worker's runs on its own thread: its state has no lock. Debug builds check.
#define ASSERT_WORKER_THREAD(worker)                                                                         \
    Q_ASSERT_X(std::this_thread::get_id() == (worker)->FThread, Q_FUNC_INFO, "off the worker's thread")

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TQueued
{
    quint64 Id = 0;
    TTransferRequest Request;
    TTransferOptions Options;
    QByteArray User; // Shift_JIS; empty: none
    QByteArray Password;
};

} // namespace

struct TTransferClient::TShared
{
    std::mutex Lock;
    std::deque<TQueued> Queue;         // under Lock
    std::set<quint64> Cancelled;       // under Lock
    quint64 CancelUpTo = 0;            // under Lock: every id up to this one is cancelled
    bool Stop = false;                 // under Lock
    quint64 PaceReset = 0;             // under Lock: a new count restores the parallel files
    quint64 Resumes = 0;               // under Lock: a new count ends a hold for a folder question
    TTransferClient* Client = nullptr; // under Lock; null once the client goes away
    CURLM* Multi = nullptr;
    std::thread Thread;

    // The client's thread only.
    quint64 NextId = 1;
    TTransferOptions Options;
    QString User;
    QString Password;
};

// The worker thread: owns the multi handle's transfers. Every request becomes a job; a job goes
// through its checks, onto the network (as many at once as the options allow, in the order
// given), through its redirects and retries, and ends with one answer. Everything in here runs
// on that thread; curl's callbacks only record.
class TTransferClient::TWorker
{
public:
    explicit TWorker(std::shared_ptr<TShared> shared) : S(std::move(shared)) {}

    void Run()
    {
        FThread = std::this_thread::get_id();
        for (;;) {
            if (Intake())
                break;
            StartJobs();
            if (FOnNetwork > 0) {
                int running = 0;
                curl_multi_perform(S->Multi, &running);
                ReadCompletions();
            }
            Watch(TClock::now());
            StartJobs(); // into the room that answers made
            curl_multi_poll(S->Multi, nullptr, 0, NextWait(TClock::now()), nullptr);
        }
        // The client is going away: everything ends here, nothing is answered.
        while (!FJobs.empty())
            Finish(FJobs.begin(), TTransferError::Aborted, QStringLiteral("aborted"));
    }

private:
    enum class TBody { Unknown, Keep, Discard };
    enum class TStop { None, TooLarge, Write, Discarded, BadRange };
    enum class TPhase { Queued, OnNetwork, Waiting };

    struct TJob
    {
        TQueued Q;
        TWorker* W = nullptr;
        TPhase Phase = TPhase::Queued;
        TTransferResult Result;
        QByteArray Url; // the address of the current hop, wire form
        QByteArray Origin;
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
        quint64 PaceEpoch = 0;    // the pace this try began under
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
        qint64 Bytes = 0; // everything that came on this try, headers included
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

    // Takes new requests and cancels; true when the worker is to end.
    bool Intake()
    {
        ASSERT_WORKER_THREAD(this);
        std::set<quint64> cancelled;
        quint64 upTo = 0;
        {
            std::lock_guard lock(S->Lock);
            if (S->Stop)
                return true;
            while (!S->Queue.empty()) {
                TJob& job = FJobs.emplace_back();
                job.Q = std::move(S->Queue.front());
                job.W = this;
                job.Result.Id = job.Q.Id;
                job.Result.Path = job.Q.Request.Path;
                QByteArray scheme;
                job.Url = WireAddress(job.Q.Request.Url);
                job.Origin = OriginOf(job.Url, &scheme);
                job.AddressOk = !job.Origin.isEmpty() && IsWebScheme(scheme);
                S->Queue.pop_front();
            }
            cancelled.swap(S->Cancelled);
            upTo = S->CancelUpTo;
            if (S->PaceReset != FPaceReset) {
                FPaceReset = S->PaceReset;
                FCap = 0;
                ++FPaceEpoch;
                FHeld = false;
            }
            if (S->Resumes != FResumes) {
                FResumes = S->Resumes;
                FHeld = false;
            }
        }
        if (cancelled.empty() && upTo <= FCancelledUpTo)
            return false;
        if (upTo > FCancelledUpTo)
            FHeld = false; // an Abort: nobody is asked any more
        FCancelledUpTo = std::max(FCancelledUpTo, upTo);
        for (auto it = FJobs.begin(); it != FJobs.end();) {
            auto next = std::next(it);
            if (it->Q.Id <= upTo || cancelled.count(it->Q.Id))
                Finish(it, TTransferError::Aborted, QStringLiteral("aborted"));
            it = next;
        }
        return false;
    }

    int Parallel() const
    {
        ASSERT_WORKER_THREAD(this);
        const int wanted = FJobs.empty() ? 1 : std::clamp(FJobs.front().Q.Options.Parallel, 1, kMaxParallel);
        return FCap > 0 ? std::min(FCap, wanted) : wanted;
    }

    // The server asked for less (429, 503), refused connections or was too slow: half the files
    // at once for the rest of the run, down to one. Tries that began before the last change are
    // part of the same event and change nothing more.
    void SlowDown(const TJob& job)
    {
        ASSERT_WORKER_THREAD(this);
        if (job.PaceEpoch != FPaceEpoch)
            return;
        ++FPaceEpoch;
        const int now = Parallel();
        FCap = std::max(1, now / 2);
        if (FCap != now)
            Post([cap = FCap](TTransferClient* client) { emit client->paceLowered(cap); });
    }

    // What a server's own state holds back: a Retry-After, a folder question.
    bool HeldBack(const TJob& job, TClock::time_point now) const
    {
        ASSERT_WORKER_THREAD(this);
        if (FHeld && job.Q.Request.HoldOnNoFolder)
            return true;
        const auto origin = FOrigins.find(job.Origin);
        return origin != FOrigins.end() && now < origin->second.HoldUntil;
    }

    // Starts retries that are due and queued jobs, in order, while the pace has room; a job that
    // ends at its checks is answered at once and makes room for the next. A job waiting for its
    // retry keeps its place: new ones start only beside it.
    void StartJobs()
    {
        ASSERT_WORKER_THREAD(this);
        const TClock::time_point now = TClock::now();
        int busy = 0;
        for (auto it = FJobs.begin(); it != FJobs.end();) {
            auto next = std::next(it);
            TJob& job = *it;
            if (job.Phase == TPhase::OnNetwork) {
                ++busy;
            } else if (job.Phase == TPhase::Waiting) {
                ++busy;
                if (now >= job.RetryAt && FOnNetwork < Parallel() && !HeldBack(job, now))
                    Retry(it);
            } else if (busy < Parallel() && !HeldBack(job, now)) {
                if (Prepare(it))
                    ++busy;
                else if (FHeld)
                    break; // its folder is being asked about
            } else {
                break;
            }
            it = next;
        }
    }

    // The checks before the network; true when the job went onto it.
    bool Prepare(TJobIt it)
    {
        ASSERT_WORKER_THREAD(this);
        TJob& job = *it;
        const TTransferRequest& r = job.Q.Request;
        if (!job.AddressOk) {
            Finish(it, TTransferError::BadAddress, QStringLiteral("not an http or https address"));
            return false;
        }
        if (job.ToFile()) {
            const QString folder = QFileInfo(r.Path).absolutePath();
            if (r.MakeFolder && !QDir().mkpath(folder)) {
                job.Result.SystemError = QFileInfo(folder).exists() ? ENOTDIR : EACCES;
                if (r.HoldOnNoFolder)
                    FHeld = true;
                Finish(it, TTransferError::NoFolder, folder);
                return false;
            }
            // Something other than a plain file in its place is never taken for the file.
            if (const int refusal = TargetRefusal(r.Path); refusal == EISDIR || refusal == EEXIST) {
                FailWrite(it, refusal);
                return false;
            }
            if (r.SkipIfExists && QFileInfo::exists(r.Path)) {
                job.Result.Skipped = true;
                Finish(it, TTransferError::None, QString());
                return false;
            }
            if (const int refusal = TargetRefusal(r.Path)) {
                FailWrite(it, refusal);
                return false;
            }
            if (FSwept.insert(folder).second)
                RemoveStaleTransferFiles(folder);
            if (const int error = job.File.Create(r.Path)) {
                FailWrite(it, error);
                return false;
            }
        }
        job.Began = TClock::now();
        Post([id = job.Q.Id](TTransferClient* client) { emit client->started(id); });
        job.Result.OnWire = true;
        Launch(job, job.Url);
        return true;
    }

    void FailWrite(TJobIt it, int error)
    {
        ASSERT_WORKER_THREAD(this);
        it->Result.SystemError = error;
        Finish(it, IsDiskFullError(error) ? TTransferError::DiskFull : TTransferError::Write,
               it->Q.Request.Path + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(error)));
    }

    // One request and response of the job, at url, onto the multi handle.
    void Launch(TJob& job, const QByteArray& url)
    {
        ASSERT_WORKER_THREAD(this);
        FlushTail(); // another response of the same request: the last one's end goes first
        const TTransferOptions& o = job.Q.Options;
        job.Phase = TPhase::OnNetwork;
        job.Header.clear();
        job.Memory.clear();
        job.Status = 0;
        job.Body = TBody::Unknown;
        job.Stop = TStop::None;
        job.Discarded = 0;
        job.Received = job.Offset;
        job.Announced = -1;
        job.ReportedReceived = 0;
        job.ReportedAnnounced = -1;
        job.Bytes = 0;
        job.WindowBytes = 0;
        job.ErrorText[0] = '\0';
        job.Limit = job.ToFile() ? job.Q.Request.MaxBytes : o.MaxMemoryBody;
        job.WindowStart = job.LastByte = job.LastReport = job.TryBegan = TClock::now();
        job.PaceEpoch = FPaceEpoch;

        if (!job.Easy)
            job.Easy = TakeEasy();
        CURL* e = job.Easy.get();
        curl_easy_setopt(e, CURLOPT_PRIVATE, &job);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job.ErrorText);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &job);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &job);
        curl_easy_setopt(e, CURLOPT_URL, url.constData());
        // The credentials go to the origin asked for only.
        const bool home = OriginOf(url) == job.Origin && !job.Q.User.isEmpty();
        curl_easy_setopt(e, CURLOPT_USERNAME, home ? job.Q.User.constData() : nullptr);
        curl_easy_setopt(e, CURLOPT_PASSWORD, home ? job.Q.Password.constData() : nullptr);
        const TProxyChoice& proxy = ProxyFor(url);
        curl_easy_setopt(e, CURLOPT_PROXY, proxy.Proxy.isEmpty() ? nullptr : proxy.Proxy.constData());
        curl_easy_setopt(e, CURLOPT_PROXYTYPE, proxy.Type);
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxy.User.isEmpty() ? nullptr : proxy.User.constData());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD,
                         proxy.User.isEmpty() ? nullptr : proxy.Password.constData());
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, o.ConnectTimeoutMs)));
        // A resumed try asks for the rest, and only if the file is still the one it began.
        job.Headers.reset();
        job.RetryAfterMs = -1;
        if (job.Offset > 0) {
            curl_easy_setopt(e, CURLOPT_RANGE, QByteArray::number(job.Offset).append('-').constData());
            job.Headers.reset(curl_slist_append(nullptr, ("If-Range: " + job.Validator.Value).constData()));
        } else {
            curl_easy_setopt(e, CURLOPT_RANGE, nullptr);
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, job.Headers.get());
        curl_multi_add_handle(S->Multi, e);
        ++FOnNetwork;
    }

    TCurlEasy TakeEasy()
    {
        ASSERT_WORKER_THREAD(this);
        if (!FIdle.empty()) {
            TCurlEasy idle = std::move(FIdle.back());
            FIdle.pop_back();
            return idle;
        }
        TCurlEasy easy(curl_easy_init());
        CURL* e = easy.get();
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
        // A name lookup still running is left behind at the end instead of waited for.
        curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
#endif
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TWorker::OnHeader);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TWorker::OnBody);
        return easy;
    }

    // Takes the job's handle off the network. Before it is done this closes its connection:
    // what a stall, a cut or a cancel wants.
    void Unplug(TJob& job)
    {
        ASSERT_WORKER_THREAD(this);
        if (job.Phase != TPhase::OnNetwork)
            return;
        curl_multi_remove_handle(S->Multi, job.Easy.get());
        --FOnNetwork;
        job.Phase = TPhase::Waiting;
        if (job.Status == 0) {
            long status = 0;
            curl_easy_getinfo(job.Easy.get(), CURLINFO_RESPONSE_CODE, &status);
            job.Status = int(status);
        }
        if (job.ProgressPending()) {
            HoldTail(job);
            job.ReportedReceived = job.Received;
            job.ReportedAnnounced = job.Announced;
        }
    }

    // The system's proxy for an address, asked once per origin for the worker's life; without one
    // curl goes by the environment variables (http_proxy, https_proxy, no_proxy) by itself.
    const TProxyChoice& ProxyFor(const QByteArray& url)
    {
        ASSERT_WORKER_THREAD(this);
        const QByteArray origin = OriginOf(url);
        auto known = FProxies.find(origin);
        if (known != FProxies.end())
            return known->second;
        TProxyChoice choice;
        const QList<QNetworkProxy> proxies =
            QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl::fromEncoded(url)));
        if (!proxies.isEmpty()) {
            const QNetworkProxy& proxy = proxies.first();
            if (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::Socks5Proxy) {
                const bool socks = proxy.type() == QNetworkProxy::Socks5Proxy;
                QUrl address;
                address.setScheme(socks ? QStringLiteral("socks5h") : QStringLiteral("http"));
                address.setHost(proxy.hostName());
                address.setPort(proxy.port());
                choice.Proxy = address.toEncoded();
                choice.Type = socks ? long(CURLPROXY_SOCKS5_HOSTNAME) : long(CURLPROXY_HTTP);
                choice.User = proxy.user().toUtf8();
                choice.Password = proxy.password().toUtf8();
            }
        }
        return FProxies.emplace(origin, choice).first->second;
    }

    void ReadCompletions()
    {
        ASSERT_WORKER_THREAD(this);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(S->Multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            TJob* job = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&job));
            const CURLcode code = message->data.result;
            job->Code = code;
            Unplug(*job);
            Completed(Find(job), code);
        }
    }

    TJobIt Find(const TJob* job)
    {
        for (auto it = FJobs.begin(); it != FJobs.end(); ++it)
            if (&*it == job)
                return it;
        return FJobs.end();
    }

    // A response has ended: follow a redirect, try again, or answer.
    void Completed(TJobIt it, CURLcode code)
    {
        ASSERT_WORKER_THREAD(this);
        TJob& job = *it;
        job.Result.HeaderText = job.Header;
        job.Result.Status = job.Status;
        if (job.Status > 0 || job.Bytes > 0)
            FOrigins[job.Origin].OutageTries = 0; // the server answered
        if (job.Status == 429 || job.Status == 503) {
            SlowDown(job);
            job.RetryAfterMs = RetryAfterMs(job.Header, QDateTime::currentDateTimeUtc());
            if (job.RetryAfterMs > 0) {
                // Nothing goes to that server before the time it asked for, retries included.
                TClock::time_point& until = FOrigins[job.Origin].HoldUntil;
                until = std::max(until, TClock::now() + milliseconds(job.RetryAfterMs));
                Post([ms = job.RetryAfterMs](TTransferClient* client) { emit client->serverBusy(ms); });
            }
        }
        if (job.Stop == TStop::BadRange) {
            // Not the rest of the file begun (another version, another length, another range):
            // the part kept is thrown away and the file starts over, once.
            if (job.File.IsOpen() && !job.StartedOver) {
                job.StartedOver = true;
                job.Offset = 0;
                job.Total = -1;
                job.Validator = {};
                if (const int error = job.File.Truncate())
                    return FailWrite(it, error);
                job.Hop = 0;
                Launch(job, job.Url);
                return;
            }
            return Failed(it, TTransferError::Protocol,
                          QStringLiteral("the range answered is not the one asked for"));
        }
        if (job.Stop == TStop::TooLarge)
            return Finish(it, TTransferError::TooLarge,
                          QStringLiteral("larger than %1 bytes").arg(job.Limit));
        if (job.Stop == TStop::Write)
            return FailWrite(it, job.WriteError);
        if (code != CURLE_OK && job.Stop != TStop::Discarded) {
            const TTransferError error = ErrorOf(code, job.ErrorText);
            return Failed(
                it, error,
                QString::fromLocal8Bit(job.ErrorText[0] ? job.ErrorText : curl_easy_strerror(code)));
        }
        char* location = nullptr;
        if (job.Status >= 300 && job.Status < 400 &&
            curl_easy_getinfo(job.Easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
            QByteArray scheme;
            const QByteArray next(location);
            if (OriginOf(next, &scheme).isEmpty() || !IsWebScheme(scheme))
                return Finish(it, TTransferError::Redirect,
                              QStringLiteral("redirect to %1").arg(QString::fromLatin1(next)));
            if (job.Hop >= kMaxRedirects)
                return Finish(it, TTransferError::Redirect,
                              QStringLiteral("more than %1 redirects").arg(kMaxRedirects));
            ++job.Hop;
            Launch(job, next);
            return;
        }
        if (job.Status >= 300 || job.Status < 200)
            return Failed(it, TTransferError::HttpStatus, QStringLiteral("HTTP %1").arg(job.Status));
        if (job.ToFile() && job.Total >= 0 && job.Received != job.Total)
            return Failed(it, TTransferError::Protocol,
                          QStringLiteral("%1 of %2 bytes").arg(job.Received).arg(job.Total));
        if (!job.ToFile())
            job.Result.Body = std::move(job.Memory);
        Finish(it, TTransferError::None, QString());
    }

    // A try has failed: again after its delay when the request and the kind of failure allow,
    // otherwise the answer.
    void Failed(TJobIt it, TTransferError error, const QString& detail)
    {
        ASSERT_WORKER_THREAD(this);
        TJob& job = *it;
        const TClock::time_point now = TClock::now();
        TFailure failure;
        failure.Error = error;
        failure.Status = job.Status;
        failure.Retry = job.Q.Request.Retry;
        failure.SoftFailures = job.SoftFailures;
        failure.ConnectFailures = job.ConnectFailures;
        failure.RetryAfterMs = job.RetryAfterMs;
        switch (error) {
        case TTransferError::ConnectionLost:
        case TTransferError::Timeout:
        case TTransferError::HttpStatus:
            ++job.SoftFailures;
            break;
        case TTransferError::Connect: {
            // Every file keeps its tries; the outage is the server's, whichever files tried it.
            TOrigin& origin = FOrigins[job.Origin];
            const bool outageBegins = origin.OutageTries == 0;
            if (outageBegins || job.TryBegan < origin.OutageSince)
                origin.OutageSince = job.TryBegan;
            ++origin.OutageTries;
            if (outageBegins && job.Code == CURLE_COULDNT_CONNECT)
                SlowDown(job); // once for the whole outage
            failure.OutageTries = origin.OutageTries;
            failure.OutageMs = std::chrono::duration_cast<milliseconds>(now - origin.OutageSince).count();
            ++job.ConnectFailures;
            break;
        }
        default:
            break;
        }
        const int delay = RetryDelayMs(failure, job.Q.Options);
        if (delay < 0 || OverTotal(job, now))
            return Finish(it, error, detail);
        job.Phase = TPhase::Waiting;
        job.RetryAt = now + milliseconds(delay);
        job.Result.Detail = detail;
    }

    bool OverTotal(const TJob& job, TClock::time_point now) const
    {
        return job.Q.Request.Bounded && now - job.Began >= milliseconds(job.Q.Options.TotalTimeoutMs);
    }

    // The clocks: stalls, slow transfers, the total limit, progress to report.
    void Watch(TClock::time_point now)
    {
        ASSERT_WORKER_THREAD(this);
        for (auto it = FJobs.begin(); it != FJobs.end();) {
            auto next = std::next(it);
            TJob& job = *it;
            const TTransferOptions& o = job.Q.Options;
            if (job.Phase == TPhase::OnNetwork) {
                QString why;
                bool slow = false;
                if (now - job.LastByte >= milliseconds(std::max(1, o.StallTimeoutMs))) {
                    why = QStringLiteral("no data for %1 ms").arg(o.StallTimeoutMs);
                } else if (OverTotal(job, now)) {
                    why = QStringLiteral("not done within %1 ms").arg(o.TotalTimeoutMs);
                } else if (o.LowSpeedBytesPerSecond > 0 &&
                           now - job.WindowStart >= milliseconds(std::max(1, o.LowSpeedWindowMs))) {
                    // The limit is for the line: each file on it is held to its share.
                    const qint64 wanted = qint64(o.LowSpeedBytesPerSecond) * o.LowSpeedWindowMs / 1000 /
                                          std::max(1, FOnNetwork);
                    if (job.Bytes - job.WindowBytes < wanted) {
                        why = QStringLiteral("slower than %1 bytes/s for %2 ms")
                                  .arg(o.LowSpeedBytesPerSecond)
                                  .arg(o.LowSpeedWindowMs);
                        slow = true;
                    }
                    job.WindowStart = now;
                    job.WindowBytes = job.Bytes;
                }
                if (!why.isEmpty()) {
                    if (slow)
                        SlowDown(job); // a line too slow for this many files
                    Unplug(job);
                    job.Result.HeaderText = job.Header;
                    job.Result.Status = job.Status;
                    if (OverTotal(job, now))
                        Finish(it, TTransferError::Timeout, why);
                    else
                        Failed(it, TTransferError::Timeout, why);
                } else if (job.ProgressPending() &&
                           now - job.LastReport >= milliseconds(kProgressIntervalMs)) {
                    PostProgress(job);
                }
            }
            it = next;
        }
    }

    void Retry(TJobIt it)
    {
        ASSERT_WORKER_THREAD(this);
        TJob& job = *it;
        if (job.File.IsOpen()) {
            // A long part continues where it stopped; a short one, or one the server gave no
            // validator for, starts over.
            if (job.Received >= kResumeFrom && !job.Validator.Value.isEmpty()) {
                job.Offset = job.Received;
            } else {
                job.Offset = 0;
                if (const int error = job.File.Truncate())
                    return FailWrite(it, error);
            }
        }
        ++job.Result.Attempts;
        job.Hop = 0;
        Launch(job, job.Url);
    }

    int NextWait(TClock::time_point now) const
    {
        ASSERT_WORKER_THREAD(this);
        auto until = now + milliseconds(kMaxPollMs);
        for (const TJob& job : FJobs) {
            const TTransferOptions& o = job.Q.Options;
            if (job.Phase == TPhase::OnNetwork) {
                until = std::min(until, job.LastByte + milliseconds(std::max(1, o.StallTimeoutMs)));
                if (o.LowSpeedBytesPerSecond > 0)
                    until = std::min(until, job.WindowStart + milliseconds(std::max(1, o.LowSpeedWindowMs)));
                if (job.Q.Request.Bounded)
                    until = std::min(until, job.Began + milliseconds(o.TotalTimeoutMs));
                if (job.ProgressPending())
                    until = std::min(until, job.LastReport + milliseconds(kProgressIntervalMs));
            } else if (job.Phase == TPhase::Waiting && now < job.RetryAt) {
                until = std::min(until, job.RetryAt);
            } else if (const auto origin = FOrigins.find(job.Origin);
                       origin != FOrigins.end() && now < origin->second.HoldUntil) {
                until = std::min(until, origin->second.HoldUntil);
            }
            // A retry due that waits for room, or a folder question, is woken by what makes room.
        }
        long wait = long(std::chrono::duration_cast<milliseconds>(until - now).count()) + 1;
        if (FOnNetwork > 0) {
            long curlWait = -1;
            curl_multi_timeout(S->Multi, &curlWait);
            if (curlWait >= 0)
                wait = std::min(wait, curlWait);
        }
        return int(std::clamp<long>(wait, 0, kMaxPollMs));
    }

    // The answer: the file put in place (or thrown away), the result to the client, the handle
    // back to the pool.
    void Finish(TJobIt it, TTransferError error, const QString& detail)
    {
        ASSERT_WORKER_THREAD(this);
        TJob& job = *it;
        Unplug(job);
        TTransferResult& result = job.Result;
        result.Error = error;
        result.Detail = detail;
        if (result.Ok())
            result.Bytes = job.ToFile() ? job.Received : qint64(job.Memory.size());
        if (result.Ok() && job.File.IsOpen()) {
            if (const int failure = job.File.Commit(job.Q.Request.Path)) {
                result.SystemError = failure;
                result.Error = IsDiskFullError(failure) ? TTransferError::DiskFull : TTransferError::Write;
                result.Bytes = 0;
                result.Detail =
                    job.Q.Request.Path + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(failure));
            }
        }
        job.File.Discard();
        if (!result.Ok())
            result.Body.clear();
        const bool tail = FTail.Pending && FTail.Id == job.Q.Id;
        if (tail)
            FTail.Pending = false;
        const TTail last = FTail;
        Post([result = std::move(result), tail, last](TTransferClient* client) {
            if (tail)
                emit client->progress(last.Id, last.Received, last.Announced);
            client->Deliver(result);
        });
        if (job.Easy) {
            curl_easy_setopt(job.Easy.get(), CURLOPT_PRIVATE, nullptr);
            curl_easy_setopt(job.Easy.get(), CURLOPT_HTTPHEADER, nullptr);
            FIdle.push_back(std::move(job.Easy));
        }
        job.Headers.reset();
        FJobs.erase(it);
    }

    // Runs fn with the client on the client's thread; nothing once the client is going away.
    template <typename F> void Post(F&& fn)
    {
        std::lock_guard lock(S->Lock);
        if (TTransferClient* client = S->Client)
            QMetaObject::invokeMethod(
                client, [client, fn = std::forward<F>(fn)] { fn(client); }, Qt::QueuedConnection);
    }

    // The end of a body, reported with the job's result unless another response follows first:
    // one wake-up of the client's thread per file, not two.
    struct TTail
    {
        bool Pending = false;
        quint64 Id = 0;
        qint64 Received = 0;
        qint64 Announced = -1;
    };
    TTail FTail;

    void HoldTail(const TJob& job)
    {
        ASSERT_WORKER_THREAD(this);
        if (FTail.Id != job.Q.Id)
            FlushTail(); // another job's end goes out first
        FTail = {true, job.Q.Id, job.Received, job.Announced};
    }

    void FlushTail()
    {
        ASSERT_WORKER_THREAD(this);
        if (!std::exchange(FTail.Pending, false))
            return;
        Post([last = FTail](TTransferClient* client) {
            emit client->progress(last.Id, last.Received, last.Announced);
        });
    }

    void PostProgress(TJob& job)
    {
        ASSERT_WORKER_THREAD(this);
        job.LastReport = TClock::now();
        job.ReportedReceived = job.Received;
        job.ReportedAnnounced = job.Announced;
        Post([id = job.Q.Id, received = job.Received, announced = job.Announced](TTransferClient* client) {
            emit client->progress(id, received, announced);
        });
    }

    // -- curl callbacks: they only record; nothing is called or emitted from here ----------

    static size_t OnHeader(char* data, size_t size, size_t count, void* job)
    {
        return Header(*static_cast<TJob*>(job), data, size * count);
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* job)
    {
        return Body(*static_cast<TJob*>(job), data, size * count);
    }

    static size_t Header(TJob& job, const char* data, size_t size)
    {
        ASSERT_WORKER_THREAD(job.W);
        job.LastByte = TClock::now();
        job.Bytes += qint64(size);
        const QByteArray line(data, qsizetype(size));
        if (line.startsWith("HTTP/")) {
            // a new response (after a 1xx answer or a proxy's CONNECT answer)
            job.Header = line;
            return size;
        }
        if (line == "\r\n" || line == "\n") {
            long status = 0;
            curl_easy_getinfo(job.Easy.get(), CURLINFO_RESPONSE_CODE, &status);
            if (status < 200)
                return size;
            job.Status = int(status);
            if (job.Status >= 300) {
                job.Body = TBody::Discard;
                return size;
            }
            job.Body = TBody::Keep;
            curl_off_t length = -1;
            curl_easy_getinfo(job.Easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (!StartBody(job, length >= 0 ? qint64(length) : -1))
                return 0;
            if (job.Limit > 0 && job.Announced > job.Limit) {
                job.Stop = TStop::TooLarge;
                return 0;
            }
            job.ReportedAnnounced = -2; // the announced length is news: one report even for an empty body
            return size;
        }
        job.Header += line;
        return size;
    }

    // A 2xx answer's header is complete: a 206 goes on from the part kept, a 200 is the whole
    // file (from its first byte, whatever was kept). false stops the transfer.
    static bool StartBody(TJob& job, qint64 length)
    {
        if (job.Status == 206) {
            const std::optional<qint64> total =
                RestOfFileTotal(job.Header, length, job.Offset, job.Total, job.Validator);
            if (!total) {
                job.Stop = TStop::BadRange;
                return false;
            }
            job.Total = *total;
            job.Announced = job.Total;
            return true;
        }
        if (job.Offset > 0) {
            // The file changed or the server sends it whole: start over.
            if (const int error = job.File.Truncate()) {
                job.WriteError = error;
                job.Stop = TStop::Write;
                return false;
            }
            job.Offset = 0;
            job.Received = 0;
        }
        job.Validator = PickValidator(job.Header);
        job.Total = length;
        job.Announced = length;
        return true;
    }

    static size_t Body(TJob& job, const char* data, size_t size)
    {
        ASSERT_WORKER_THREAD(job.W);
        job.LastByte = TClock::now();
        job.Bytes += qint64(size);
        if (job.Body != TBody::Keep) {
            // an error or redirect answer: its body is not wanted
            job.Discarded += qint64(size);
            if (job.Discarded > kDiscardLimit) {
                job.Stop = TStop::Discarded;
                return 0;
            }
            return size;
        }
        if (job.Limit > 0 && job.Received + qint64(size) > job.Limit) {
            job.Stop = TStop::TooLarge;
            return 0;
        }
        if (job.File.IsOpen()) {
            if (const int error = job.File.Write(data, size)) {
                job.WriteError = error;
                job.Stop = TStop::Write;
                return 0;
            }
        } else {
            job.Memory.append(data, qsizetype(size));
        }
        job.Received += qint64(size);
        return size;
    }

    std::shared_ptr<TShared> S;
    std::thread::id FThread; // the one all of this runs on
    TJobs FJobs;             // in the order given
    int FOnNetwork = 0;
    quint64 FCancelledUpTo = 0;
    int FCap = 0;           // the parallel files allowed after a slow-down; 0: as the options say
    quint64 FPaceEpoch = 0; // counts the pace's changes
    quint64 FPaceReset = 0;
    bool FHeld = false; // a folder question: requests marked HoldOnNoFolder wait
    quint64 FResumes = 0;
    std::vector<TCurlEasy> FIdle; // handles between jobs
    std::map<QByteArray, TProxyChoice> FProxies;
    struct TOrigin
    {
        int OutageTries = 0;            // tries that could not connect since it last answered
        TClock::time_point OutageSince; // when the first of them began
        TClock::time_point HoldUntil;   // its Retry-After
    };
    std::map<QByteArray, TOrigin> FOrigins;
    std::set<QString> FSwept; // folders already cleared of stale temporaries
};

// ---------------------------------------------------------------------------------------------

TTransferClient::TTransferClient(QObject* parent) : QObject(parent), FShared(std::make_shared<TShared>())
{
    GlobalInit();
    qRegisterMetaType<TTransferResult>();
    FShared->Client = this;
    FShared->Multi = curl_multi_init();
    // Connections stay open between files, as many as files may run at once.
    curl_multi_setopt(FShared->Multi, CURLMOPT_MAXCONNECTS, long(kMaxParallel));
    curl_multi_setopt(FShared->Multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(kMaxParallel));
    FShared->Thread = std::thread([shared = FShared] {
        TWorker worker(shared);
        worker.Run();
    });
}

TTransferClient::~TTransferClient()
{
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Client = nullptr;
        FShared->Stop = true;
        FShared->Queue.clear();
    }
    curl_multi_wakeup(FShared->Multi);
    FShared->Thread.join();
    curl_multi_cleanup(FShared->Multi);
}

void TTransferClient::SetOptions(const TTransferOptions& options)
{
    FShared->Options = options;
}

const TTransferOptions& TTransferClient::Options() const
{
    return FShared->Options;
}

void TTransferClient::SetCredentials(const QString& user, const QString& password)
{
    FShared->User = user;
    FShared->Password = password;
}

void TTransferClient::ClearCredentials()
{
    FShared->User.clear();
    FShared->Password.clear();
}

QString TTransferClient::UserName() const
{
    return FShared->User;
}

quint64 TTransferClient::Submit(const TTransferRequest& request)
{
    TQueued queued;
    queued.Id = FShared->NextId++;
    queued.Request = request;
    queued.Options = FShared->Options;
    if (!FShared->User.isEmpty()) {
        queued.User = ToAnsi(FShared->User);
        queued.Password = ToAnsi(FShared->Password);
    }
    ++FOutstanding;
    const quint64 id = queued.Id;
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Queue.push_back(std::move(queued));
    }
    curl_multi_wakeup(FShared->Multi);
    return id;
}

quint64 TTransferClient::Get(const QString& url, bool bounded)
{
    TTransferRequest request;
    request.Url = url;
    request.Bounded = bounded;
    return Submit(request);
}

quint64 TTransferClient::Download(const QString& url, const QString& path, bool retry, qint64 maxBytes)
{
    TTransferRequest request;
    request.Url = url;
    request.Path = path;
    request.Retry = retry;
    request.MaxBytes = std::max<qint64>(0, maxBytes);
    return Submit(request);
}

void TTransferClient::Cancel(quint64 id)
{
    if (id == 0 || id >= FShared->NextId)
        return;
    {
        std::lock_guard lock(FShared->Lock);
        if (id <= FShared->CancelUpTo)
            return;
        FShared->Cancelled.insert(id);
    }
    curl_multi_wakeup(FShared->Multi);
}

void TTransferClient::Abort()
{
    {
        std::lock_guard lock(FShared->Lock);
        FShared->CancelUpTo = FShared->NextId - 1;
        FShared->Cancelled.clear();
    }
    curl_multi_wakeup(FShared->Multi);
}

void TTransferClient::ResumeStarts()
{
    {
        std::lock_guard lock(FShared->Lock);
        ++FShared->Resumes;
    }
    curl_multi_wakeup(FShared->Multi);
}

void TTransferClient::ResetPace()
{
    {
        std::lock_guard lock(FShared->Lock);
        ++FShared->PaceReset;
    }
    curl_multi_wakeup(FShared->Multi);
}

bool TTransferClient::IsBusy() const
{
    return FOutstanding > 0;
}

void TTransferClient::Deliver(const TTransferResult& result)
{
    --FOutstanding;
    emit finished(result);
}
