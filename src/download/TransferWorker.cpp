#include "download/TransferWorker.h"

#include "util/Paths.h"
#include "util/SystemError.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using std::chrono::milliseconds;

const char* const kUserAgent = "Mozilla/3.0 (compatible; TALWinInetHTTPClient)";
constexpr long kBufferSize = 256 * 1024;
constexpr int kMaxRedirects = 5;
constexpr int kProgressIntervalMs = 50;
// The longest the worker sleeps without looking at its clocks and its queue.
constexpr int kMaxPollMs = 1000;
// A transfer that broke off after this much continues where it stopped on its next try.
constexpr qint64 kResumeFrom = 1024 * 1024;

} // namespace

void TTransferClient::TWorker::Run()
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

// Takes new requests and cancels; true when the worker is to end.
bool TTransferClient::TWorker::Intake()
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
            job.Site = &FOrigins[job.Origin];
            S->Queue.pop_front();
        }
        cancelled.swap(S->Cancelled);
        upTo = S->CancelUpTo;
        FParallel = std::clamp(S->Parallel, 1, kMaxParallel);
        if (S->PaceReset != FPaceReset) {
            // A new run: every server at the client's pace, no outage carried over.
            FPaceReset = S->PaceReset;
            for (auto& [name, origin] : FOrigins) {
                origin.Cap = 0;
                ++origin.PaceEpoch;
                origin.CleanSince = 0;
                origin.OutageTries = 0;
            }
            FHeld = false;
        }
        if (S->Resumes != FResumes) {
            FResumes = S->Resumes;
            FHeld = false;
        }
    }
    if (cancelled.empty() && upTo <= FCancelledUpTo)
        return false;
    if (upTo > FCancelledUpTo) {
        FHeld = false; // an Abort: nobody is asked any more
        for (auto& [name, origin] : FOrigins)
            origin.OutageTries = 0; // and what comes next is a new start
    }
    FCancelledUpTo = std::max(FCancelledUpTo, upTo);
    for (auto it = FJobs.begin(); it != FJobs.end();) {
        auto next = std::next(it);
        if (it->Q.Id <= upTo || cancelled.count(it->Q.Id))
            Finish(it, TTransferError::Aborted, QStringLiteral("aborted"));
        it = next;
    }
    return false;
}

// Files on the network at once, all servers together.
int TTransferClient::TWorker::Parallel() const
{
    ASSERT_WORKER_THREAD(this);
    return FParallel;
}

// Starts retries that are due and queued jobs, in order, while the pace has room: all servers
// together as many as the client says, each server as many as its own pace allows. A job that
// ends at its checks is answered at once and makes room for the next. A job waiting for its
// retry keeps its place: new ones of its server start only beside it, and a job that may not
// start holds back those of its server after it.
void TTransferClient::TWorker::StartJobs()
{
    ASSERT_WORKER_THREAD(this);
    const TClock::time_point now = TClock::now();
    const int wanted = Parallel();
    for (TJob& job : FJobs) {
        job.Site->Busy = job.Site->OnNetwork = 0;
        job.Site->Blocked = false;
    }
    int busy = 0;
    for (const TJob& job : FJobs) {
        if (job.Phase == TPhase::Queued)
            continue;
        ++busy;
        ++job.Site->Busy;
        job.Site->OnNetwork += job.Phase == TPhase::OnNetwork;
    }
    for (auto it = FJobs.begin(); it != FJobs.end();) {
        auto next = std::next(it);
        TJob& job = *it;
        TOrigin& origin = *job.Site;
        const int pace = PaceOf(origin, wanted);
        if (job.Phase == TPhase::Waiting) {
            if (now >= job.RetryAt && FOnNetwork < wanted && origin.OnNetwork < pace && !HeldBack(job, now)) {
                Retry(it);
                ++origin.OnNetwork;
            }
        } else if (job.Phase == TPhase::Queued) {
            if (busy >= wanted || (FHeld && job.Q.Request.HoldOnNoFolder))
                break;
            if (origin.Blocked || origin.Busy >= pace || HeldBack(job, now)) {
                origin.Blocked = true;
            } else if (Prepare(it)) {
                ++busy;
                ++origin.Busy;
                ++origin.OnNetwork;
            } else if (FHeld) {
                break; // its folder is being asked about
            }
        }
        it = next;
    }
}

// The checks before the network; true when the job went onto it.
bool TTransferClient::TWorker::Prepare(TJobIt it)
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
        if (const int error = r.MakeFolder ? MakeFolders(folder) : 0) {
            job.Result.SystemError = error;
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
        // No data file is empty: an empty one in its place is what a crash left, not the file.
        if (const QFileInfo there(r.Path); r.SkipIfExists && there.exists() && there.size() > 0) {
            job.Result.Skipped = true;
            Finish(it, TTransferError::None, QString());
            return false;
        }
        if (const int refusal = TargetRefusal(r.Path)) {
            FailWrite(it, refusal);
            return false;
        }
        if (FSweptSpellings.insert(folder).second) {
            const QString canonical = QFileInfo(folder).canonicalFilePath();
            if (FSwept.insert(canonical.isEmpty() ? folder : canonical).second) {
                // Never a part a request of ours is writing, whatever its folder's spelling.
                QStringList open;
                for (const TJob& other : FJobs)
                    if (other.File.IsOpen())
                        open << other.File.Name();
                RemoveStaleTransferFiles(folder, open);
            }
        }
        if (const int error = job.File.Create(r.Path)) {
            FailWrite(it, error);
            return false;
        }
    }
    job.Began = TClock::now();
    Tell({.Kind = TEvent::TKind::Started, .Id = job.Q.Id});
    job.Result.OnWire = true;
    Launch(job, job.Url);
    return true;
}

void TTransferClient::TWorker::FailWrite(TJobIt it, int error)
{
    ASSERT_WORKER_THREAD(this);
    it->Result.SystemError = error;
    Finish(it, IsDiskFullError(error) ? TTransferError::DiskFull : TTransferError::Write,
           it->Q.Request.Path + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

// One request and response of the job, at url, onto the multi handle.
void TTransferClient::TWorker::Launch(TJob& job, const QByteArray& url)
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
    job.SeenBytes = 0;
    job.WindowBytes = 0;
    job.ErrorText[0] = '\0';
    job.Limit = job.ToFile() ? job.Q.Request.MaxBytes : o.MaxMemoryBody;
    job.WindowStart = job.LastByte = job.LastReport = job.TryBegan = TClock::now();
    job.PaceEpoch = job.Site->PaceEpoch;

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
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxy.User.isEmpty() ? nullptr : proxy.Password.constData());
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

TCurlEasy TTransferClient::TWorker::TakeEasy()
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
void TTransferClient::TWorker::Unplug(TJob& job)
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
const TTransferClient::TWorker::TProxyChoice& TTransferClient::TWorker::ProxyFor(const QByteArray& url)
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

void TTransferClient::TWorker::ReadCompletions()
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

TTransferClient::TWorker::TJobIt TTransferClient::TWorker::Find(const TJob* job)
{
    for (auto it = FJobs.begin(); it != FJobs.end(); ++it)
        if (&*it == job)
            return it;
    return FJobs.end();
}

// A response has ended: follow a redirect, try again, or answer.
void TTransferClient::TWorker::Completed(TJobIt it, CURLcode code)
{
    ASSERT_WORKER_THREAD(this);
    TJob& job = *it;
    job.Result.HeaderText = job.Header;
    job.Result.Status = job.Status;
    Heard(job);
    if (job.Status == 429 || job.Status == 503) {
        SlowDown(job);
        job.RetryAfterMs = RetryAfterMs(job.Header, QDateTime::currentDateTimeUtc());
        if (job.RetryAfterMs > 0) {
            // Nothing goes to that server before the time it asked for, retries included.
            TClock::time_point& until = job.Site->HoldUntil;
            until = std::max(until, TClock::now() + milliseconds(job.RetryAfterMs));
            Tell({.Kind = TEvent::TKind::ServerBusy, .Value = job.RetryAfterMs});
        }
    }
    if (job.Stop == TStop::BadRange) {
        // Not the rest of the file begun (another version, another length, another range):
        // the part kept is thrown away and the file starts over, at once the first time, then
        // as a failed try while it has tries left.
        job.Offset = 0;
        job.Total = -1;
        job.Validator = {};
        if (job.File.IsOpen() && !job.StartedOver) {
            job.StartedOver = true;
            if (const int error = job.File.Truncate())
                return FailWrite(it, error);
            job.Hop = 0;
            Launch(job, job.Url);
            return;
        }
        return Failed(it, TTransferError::Protocol,
                      QStringLiteral("the range answered is not the one asked for"), job.File.IsOpen());
    }
    if (job.Stop == TStop::TooLarge)
        return Finish(it, TTransferError::TooLarge, QStringLiteral("larger than %1 bytes").arg(job.Limit));
    if (job.Stop == TStop::Write)
        return FailWrite(it, job.WriteError);
    if (code != CURLE_OK && job.Stop != TStop::Discarded) {
        const TTransferError error = ErrorOf(code, job.ErrorText);
        return Failed(it, error,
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
        // Less than announced is a connection cut short (tried again, resumed); more is refused.
        return Failed(it,
                      job.Received < job.Total ? TTransferError::ConnectionLost : TTransferError::Protocol,
                      QStringLiteral("%1 of %2 bytes").arg(job.Received).arg(job.Total));
    if (!job.ToFile())
        job.Result.Body = std::move(job.Memory);
    Finish(it, TTransferError::None, QString());
}

// A try has failed: again after its delay when the request and the kind of failure allow,
// otherwise the answer.
void TTransferClient::TWorker::Failed(TJobIt it, TTransferError error, const QString& detail, bool startOver)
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
    failure.StartOver = startOver;
    switch (error) {
    case TTransferError::Protocol:
        job.SoftFailures += startOver;
        break;
    case TTransferError::ConnectionLost:
    case TTransferError::Timeout:
    case TTransferError::HttpStatus:
        ++job.SoftFailures;
        break;
    case TTransferError::Connect: {
        // Every file keeps its tries; the outage is the server's, whichever files tried it. A try
        // begun before the server was last heard from is no part of an outage.
        ++job.ConnectFailures;
        TOrigin& origin = *job.Site;
        if (job.TryBegan < origin.LastSeen)
            break;
        const bool outageBegins = origin.OutageTries == 0;
        if (outageBegins || job.TryBegan < origin.OutageSince)
            origin.OutageSince = job.TryBegan;
        ++origin.OutageTries;
        if (outageBegins && job.Code == CURLE_COULDNT_CONNECT)
            SlowDown(job); // once for the whole outage
        failure.OutageTries = origin.OutageTries;
        failure.OutageMs = std::chrono::duration_cast<milliseconds>(now - origin.OutageSince).count();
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

bool TTransferClient::TWorker::OverTotal(const TJob& job, TClock::time_point now) const
{
    return job.Q.Request.Bounded && now - job.Began >= milliseconds(job.Q.Options.TotalTimeoutMs);
}

// The clocks: stalls, slow transfers, the total limit, progress to report.
void TTransferClient::TWorker::Watch(TClock::time_point now)
{
    ASSERT_WORKER_THREAD(this);
    for (auto it = FJobs.begin(); it != FJobs.end();) {
        auto next = std::next(it);
        TJob& job = *it;
        const TTransferOptions& o = job.Q.Options;
        if (job.Phase == TPhase::OnNetwork) {
            Heard(job);
            QString why;
            bool slow = false;
            if (now - job.LastByte >= milliseconds(std::max(1, o.StallTimeoutMs))) {
                why = QStringLiteral("no data for %1 ms").arg(o.StallTimeoutMs);
            } else if (OverTotal(job, now)) {
                why = QStringLiteral("not done within %1 ms").arg(o.TotalTimeoutMs);
            } else if (o.LowSpeedBytesPerSecond > 0 &&
                       now - job.WindowStart >= milliseconds(std::max(1, o.LowSpeedWindowMs))) {
                // The limit is for the line: each file on it is held to its share.
                const qint64 wanted =
                    qint64(o.LowSpeedBytesPerSecond) * o.LowSpeedWindowMs / 1000 / std::max(1, FOnNetwork);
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
            } else if (job.ProgressPending() && now - job.LastReport >= milliseconds(kProgressIntervalMs)) {
                TellProgress(job);
            }
        }
        it = next;
    }
}

void TTransferClient::TWorker::Retry(TJobIt it)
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

int TTransferClient::TWorker::NextWait(TClock::time_point now) const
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
        } else if (now < job.Site->HoldUntil) {
            until = std::min(until, job.Site->HoldUntil);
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
void TTransferClient::TWorker::Finish(TJobIt it, TTransferError error, const QString& detail)
{
    ASSERT_WORKER_THREAD(this);
    TJob& job = *it;
    Unplug(job);
    TTransferResult& result = job.Result;
    result.Error = error;
    result.Detail = detail;
    if (result.Ok()) {
        result.Bytes = job.ToFile() ? job.Received : qint64(job.Memory.size());
        if (result.OnWire)
            CleanCompletion(job);
    }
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
    TEvent answer{.Kind = TEvent::TKind::Answer, .Id = job.Q.Id, .Result = std::move(result)};
    if (FTail.Pending && FTail.Id == job.Q.Id) {
        FTail.Pending = false;
        answer.Tail = true;
        answer.Received = FTail.Received;
        answer.Announced = FTail.Announced;
    }
    Tell(std::move(answer));
    if (job.Easy) {
        curl_easy_setopt(job.Easy.get(), CURLOPT_PRIVATE, nullptr);
        curl_easy_setopt(job.Easy.get(), CURLOPT_HTTPHEADER, nullptr);
        FIdle.push_back(std::move(job.Easy));
    }
    job.Headers.reset();
    FJobs.erase(it);
}

void TTransferClient::TWorker::HoldTail(const TJob& job)
{
    ASSERT_WORKER_THREAD(this);
    if (FTail.Id != job.Q.Id)
        FlushTail(); // another job's end goes out first
    FTail = {true, job.Q.Id, job.Received, job.Announced};
}

void TTransferClient::TWorker::FlushTail()
{
    ASSERT_WORKER_THREAD(this);
    if (!std::exchange(FTail.Pending, false))
        return;
    Tell({.Kind = TEvent::TKind::Progress,
          .Id = FTail.Id,
          .Received = FTail.Received,
          .Announced = FTail.Announced});
}

void TTransferClient::TWorker::TellProgress(TJob& job)
{
    ASSERT_WORKER_THREAD(this);
    job.LastReport = TClock::now();
    job.ReportedReceived = job.Received;
    job.ReportedAnnounced = job.Announced;
    Tell({.Kind = TEvent::TKind::Progress,
          .Id = job.Q.Id,
          .Received = job.Received,
          .Announced = job.Announced});
}

// Hands the event to the client's thread; nothing once the client is going away.
void TTransferClient::TWorker::Tell(TEvent&& event)
{
    std::lock_guard lock(S->Lock);
    if (TTransferClient* client = S->Client)
        QMetaObject::invokeMethod(
            client, [client, event = std::move(event)] { client->Receive(event); }, Qt::QueuedConnection);
}
