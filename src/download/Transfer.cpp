#include "download/Transfer.h"

#include "util/AnsiText.h"
#include "util/Paths.h"
#include "util/SystemError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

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
// A server's Retry-After is honoured up to this long.
constexpr int kMaxRetryAfterMs = 30000;
// The body of an error or redirect answer is read and thrown away (so the connection can be
// used again) up to this much; a longer one ends the connection instead.
constexpr qint64 kDiscardLimit = 1024 * 1024;

const QLatin1String kTempPrefix(".velmira-");
const QLatin1String kTempSuffix(".part");

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "scheme://host:port" of an address, lower case; empty when it does not parse.
QByteArray OriginOf(const QByteArray& url, QByteArray* schemeOut = nullptr)
{
    CURLU* h = curl_url();
    QByteArray origin;
    if (curl_url_set(h, CURLUPART_URL, url.constData(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0' &&
            curl_url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            origin =
                QByteArray(scheme).toLower() + "://" + QByteArray(host).toLower() + ':' + QByteArray(port);
            if (schemeOut)
                *schemeOut = QByteArray(scheme).toLower();
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(h);
    return origin;
}

bool IsWebScheme(const QByteArray& scheme)
{
    return scheme == "http" || scheme == "https";
}

#ifdef Q_OS_WIN
int LastRenameError()
{
    return ErrnoFromWindowsError(GetLastError());
}
#endif

// The file a download writes: a temporary name of ours beside the final one, plain unbuffered
// writes (curl hands over up to kBufferSize at a time), no flush. Errors are errno values.
class TPartFile
{
public:
    ~TPartFile() { Discard(); }
    bool IsOpen() const { return FFd >= 0; }

    int Create(const QString& finalPath)
    {
        const QString folder = QFileInfo(finalPath).absolutePath();
        for (int i = 0; i < 16; ++i) {
            const QString name = folder + QLatin1Char('/') + kTempPrefix +
                                 QString::number(QRandomGenerator::global()->generate(), 16)
                                     .rightJustified(8, QLatin1Char('0')) +
                                 kTempSuffix;
#ifdef Q_OS_WIN
            const std::wstring native = QDir::toNativeSeparators(name).toStdWString();
            FFd = _wopen(native.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
#else
            FFd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
            if (FFd >= 0) {
                FTemp = name;
                return 0;
            }
            if (errno != EEXIST)
                break;
        }
        return errno;
    }

    int Write(const char* data, size_t size)
    {
        while (size > 0) {
#ifdef Q_OS_WIN
            const int chunk = int(std::min<size_t>(size, 1 << 30));
            const int n = _write(FFd, data, unsigned(chunk));
#else
            const ssize_t n = ::write(FFd, data, size);
#endif
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            data += n;
            size -= size_t(n);
        }
        return 0;
    }

    // Starts over, for a retry.
    int Truncate()
    {
#ifdef Q_OS_WIN
        const bool ok = _chsize_s(FFd, 0) == 0 && _lseeki64(FFd, 0, SEEK_SET) == 0;
#else
        const bool ok = ::ftruncate(FFd, 0) == 0 && ::lseek(FFd, 0, SEEK_SET) == 0;
#endif
        return ok ? 0 : errno;
    }

    // Closes the file and puts it in place of finalPath (replacing an earlier file).
    int Commit(const QString& finalPath)
    {
#ifdef Q_OS_WIN
        const bool closed = _close(FFd) == 0;
#else
        const bool closed = ::close(FFd) == 0;
#endif
        FFd = -1;
        if (!closed)
            return errno;
#ifdef Q_OS_WIN
        const std::wstring from = QDir::toNativeSeparators(FTemp).toStdWString();
        const std::wstring to = QDir::toNativeSeparators(finalPath).toStdWString();
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
            return LastRenameError();
#else
        if (std::rename(QFile::encodeName(FTemp).constData(), QFile::encodeName(finalPath).constData()) != 0)
            return errno;
#endif
        FTemp.clear();
        return 0;
    }

    void Discard()
    {
        if (FFd >= 0) {
#ifdef Q_OS_WIN
            _close(FFd);
#else
            ::close(FFd);
#endif
            FFd = -1;
        }
        if (!FTemp.isEmpty()) {
#ifdef Q_OS_WIN
            _wunlink(QDir::toNativeSeparators(FTemp).toStdWString().c_str());
#else
            ::unlink(QFile::encodeName(FTemp).constData());
#endif
            FTemp.clear();
        }
    }

private:
    int FFd = -1;
    QString FTemp;
};

// Why a target that is there cannot be replaced: a folder in its place, or a file marked
// read-only (which Windows refuses to replace, and which the member means to keep). 0: none.
// Marked read-only is writable by nobody: no write permission bit here, the read-only attribute
// on Windows (which Qt reports as no write permission at all).
int TargetRefusal(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return 0;
    if (info.isDir())
        return EISDIR;
    if (!(info.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)))
        return EACCES;
    return 0;
}

TTransferError ErrorOf(CURLcode code, const char* text)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return TTransferError::BadAddress;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_OPERATION_TIMEDOUT: // only the connect timeout is curl's; the others are ours
        return TTransferError::Connect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return TTransferError::Certificate;
    case CURLE_FILESIZE_EXCEEDED:
        return TTransferError::TooLarge;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_OUT_OF_MEMORY: // what a header larger than curl takes gives before 8.6
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
        return TTransferError::Protocol;
    default:
        // A broken chunk or an oversized header is reported as a receive error: curl's text
        // tells it from a drop.
        if (code == CURLE_RECV_ERROR && text) {
            const QByteArray said = QByteArray(text).toLower();
            if (said.contains("chunk") || said.contains("header"))
                return TTransferError::Protocol;
        }
        return TTransferError::ConnectionLost;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

namespace {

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
    std::deque<TQueued> Queue;        // under Lock
    std::set<quint64> Cancelled;      // under Lock
    quint64 CancelUpTo = 0;           // under Lock: every id up to this one is cancelled
    bool Stop = false;                // under Lock
    quint64 PaceReset = 0;            // under Lock: a new count restores the parallel files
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
    ~TWorker()
    {
        for (CURL* easy : FIdle)
            curl_easy_cleanup(easy);
    }

    void Run()
    {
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
        CURL* Easy = nullptr;
        TPartFile File;
        QByteArray Validator; // ETag or Last-Modified of the last complete answer: for If-Range
        qint64 Offset = 0;    // bytes kept from earlier tries: this try asks for the rest
        qint64 Total = -1;    // the whole file's length as announced
        curl_slist* Headers = nullptr;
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
                S->Queue.pop_front();
            }
            cancelled.swap(S->Cancelled);
            upTo = S->CancelUpTo;
            if (S->PaceReset != FPaceReset) {
                FPaceReset = S->PaceReset;
                FCap = 0;
            }
        }
        if (cancelled.empty() && upTo <= FCancelledUpTo)
            return false;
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
        const int wanted = FJobs.empty() ? 1 : std::clamp(FJobs.front().Q.Options.Parallel, 1, kMaxParallel);
        return FCap > 0 ? std::min(FCap, wanted) : wanted;
    }

    // The server asked for less (429, 503) or refused connections: half the files at once for the
    // rest of the run, down to one.
    void SlowDown()
    {
        const int now = Parallel();
        FCap = std::max(1, now / 2);
        if (FCap != now)
            Post([cap = FCap](TTransferClient* client) { emit client->paceLowered(cap); });
    }

    // Starts queued jobs in order while there is room; a job that ends at its checks is
    // answered at once and makes room for the next.
    void StartJobs()
    {
        int busy = 0;
        for (auto it = FJobs.begin(); it != FJobs.end();) {
            auto next = std::next(it);
            if (it->Phase != TPhase::Queued) {
                ++busy;
            } else if (busy < Parallel()) {
                if (Prepare(it))
                    ++busy;
            } else {
                break;
            }
            it = next;
        }
    }

    // The checks before the network; true when the job went onto it.
    bool Prepare(TJobIt it)
    {
        TJob& job = *it;
        const TTransferRequest& r = job.Q.Request;
        QByteArray scheme;
        job.Url = WireAddress(r.Url);
        job.Origin = OriginOf(job.Url, &scheme);
        if (job.Origin.isEmpty() || !IsWebScheme(scheme)) {
            Finish(it, TTransferError::BadAddress, QStringLiteral("not an http or https address"));
            return false;
        }
        if (job.ToFile()) {
            const QString folder = QFileInfo(r.Path).absolutePath();
            if (const int error = r.MakeFolder ? MakeFolders(folder) : 0) {
                job.Result.SystemError = error;
                Finish(it, TTransferError::NoFolder, folder);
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
        it->Result.SystemError = error;
        Finish(it, IsDiskFullError(error) ? TTransferError::DiskFull : TTransferError::Write,
               it->Q.Request.Path + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(error)));
    }

    // One request and response of the job, at url, onto the multi handle.
    void Launch(TJob& job, const QByteArray& url)
    {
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
        job.WindowStart = job.LastByte = job.LastReport = TClock::now();

        if (!job.Easy)
            job.Easy = TakeEasy();
        CURL* e = job.Easy;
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
        curl_slist_free_all(std::exchange(job.Headers, nullptr));
        job.RetryAfterMs = -1;
        if (job.Offset > 0) {
            curl_easy_setopt(e, CURLOPT_RANGE, QByteArray::number(job.Offset).append('-').constData());
            job.Headers = curl_slist_append(nullptr, ("If-Range: " + job.Validator).constData());
        } else {
            curl_easy_setopt(e, CURLOPT_RANGE, nullptr);
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, job.Headers);
        curl_multi_add_handle(S->Multi, e);
        ++FOnNetwork;
    }

    CURL* TakeEasy()
    {
        CURL* e = nullptr;
        if (!FIdle.empty()) {
            e = FIdle.back();
            FIdle.pop_back();
            return e;
        }
        e = curl_easy_init();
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
        return e;
    }

    // Takes the job's handle off the network. Before it is done this closes its connection:
    // what a stall, a cut or a cancel wants.
    void Unplug(TJob& job)
    {
        if (job.Phase != TPhase::OnNetwork)
            return;
        curl_multi_remove_handle(S->Multi, job.Easy);
        --FOnNetwork;
        job.Phase = TPhase::Waiting;
        if (job.Status == 0) {
            long status = 0;
            curl_easy_getinfo(job.Easy, CURLINFO_RESPONSE_CODE, &status);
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
        TJob& job = *it;
        job.Result.HeaderText = job.Header;
        job.Result.Status = job.Status;
        if (job.Status > 0)
            FUnreachable.erase(job.Origin); // the server answered
        if (job.Status == 429 || job.Status == 503) {
            SlowDown();
            job.RetryAfterMs = RetryAfterMs(job.Header);
        }
        if (job.Stop == TStop::BadRange)
            return Failed(it, TTransferError::Protocol, QStringLiteral("the range answered is not the one asked for"));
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
            curl_easy_getinfo(job.Easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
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

    // The wait a 429 or 503 answer asks for, in ms; -1 when it names none.
    static int RetryAfterMs(const QByteArray& header)
    {
        for (const QByteArray& line : header.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon < 0 || line.left(colon).trimmed().toLower() != "retry-after")
                continue;
            const QByteArray value = line.mid(colon + 1).trimmed();
            bool number = false;
            const qint64 seconds = value.toLongLong(&number);
            if (number)
                return int(std::clamp<qint64>(seconds, 0, kMaxRetryAfterMs / 1000) * 1000);
            const QDateTime when = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
            if (when.isValid())
                return int(std::clamp<qint64>(QDateTime::currentDateTimeUtc().msecsTo(when), 0, kMaxRetryAfterMs));
        }
        return -1;
    }

    // A try has failed: again after its delay when the request and the kind of failure allow,
    // otherwise the answer.
    void Failed(TJobIt it, TTransferError error, const QString& detail)
    {
        TJob& job = *it;
        const QList<int>& delays = job.Q.Options.RetryDelaysMs;
        const int attempt = job.Result.Attempts;
        bool again = false;
        switch (error) {
        case TTransferError::ConnectionLost:
        case TTransferError::Timeout:
            again = attempt <= delays.size();
            break;
        case TTransferError::HttpStatus:
            again = (job.Status >= 500 || job.Status == 429) && attempt <= delays.size();
            break;
        case TTransferError::Connect:
            if (job.Code == CURLE_COULDNT_CONNECT)
                SlowDown();
            // Once at most, and not when the last try of this server could not connect either.
            again = attempt == 1 && !delays.isEmpty() && !FUnreachable.count(job.Origin);
            FUnreachable.insert(job.Origin);
            break;
        default:
            break;
        }
        if (!job.Q.Request.Retry || !again || OverTotal(job, TClock::now()))
            return Finish(it, error, detail);
        job.Phase = TPhase::Waiting;
        job.RetryAt = TClock::now() + milliseconds(std::max(delays[attempt - 1], job.RetryAfterMs));
        job.Result.Detail = detail;
    }

    bool OverTotal(const TJob& job, TClock::time_point now) const
    {
        return job.Q.Request.Bounded && now - job.Began >= milliseconds(job.Q.Options.TotalTimeoutMs);
    }

    // The clocks: stalls, slow transfers, the total limit, retries due, progress to report.
    void Watch(TClock::time_point now)
    {
        for (auto it = FJobs.begin(); it != FJobs.end();) {
            auto next = std::next(it);
            TJob& job = *it;
            const TTransferOptions& o = job.Q.Options;
            if (job.Phase == TPhase::OnNetwork) {
                QString why;
                if (now - job.LastByte >= milliseconds(std::max(1, o.StallTimeoutMs))) {
                    why = QStringLiteral("no data for %1 ms").arg(o.StallTimeoutMs);
                } else if (OverTotal(job, now)) {
                    why = QStringLiteral("not done within %1 ms").arg(o.TotalTimeoutMs);
                } else if (o.LowSpeedBytesPerSecond > 0 &&
                           now - job.WindowStart >= milliseconds(std::max(1, o.LowSpeedWindowMs))) {
                    const qint64 wanted = qint64(o.LowSpeedBytesPerSecond) * o.LowSpeedWindowMs / 1000;
                    if (job.Bytes - job.WindowBytes < wanted)
                        why = QStringLiteral("slower than %1 bytes/s for %2 ms")
                                  .arg(o.LowSpeedBytesPerSecond)
                                  .arg(o.LowSpeedWindowMs);
                    job.WindowStart = now;
                    job.WindowBytes = job.Bytes;
                }
                if (!why.isEmpty()) {
                    Unplug(job);
                    job.Result.HeaderText = job.Header;
                    job.Result.Status = job.Status;
                    if (OverTotal(job, now))
                        Finish(it, TTransferError::Timeout, why);
                    else
                        Failed(it, TTransferError::Timeout, why);
                } else if (job.ProgressPending() && now - job.LastReport >= milliseconds(kProgressIntervalMs)) {
                    PostProgress(job);
                }
            } else if (job.Phase == TPhase::Waiting && now >= job.RetryAt) {
                Retry(it);
            }
            it = next;
        }
    }

    void Retry(TJobIt it)
    {
        TJob& job = *it;
        if (job.File.IsOpen()) {
            // A long part continues where it stopped; a short one, or one the server gave no
            // validator for, starts over.
            if (job.Received >= kResumeFrom && !job.Validator.isEmpty()) {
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
            } else if (job.Phase == TPhase::Waiting) {
                until = std::min(until, job.RetryAt);
            }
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
        TJob& job = *it;
        Unplug(job);
        TTransferResult& result = job.Result;
        result.Error = error;
        result.Detail = detail;
        if (result.Ok() && job.File.IsOpen()) {
            if (const int failure = job.File.Commit(job.Q.Request.Path)) {
                result.SystemError = failure;
                result.Error = IsDiskFullError(failure) ? TTransferError::DiskFull : TTransferError::Write;
                result.Detail = job.Q.Request.Path + QLatin1String(": ") +
                                QString::fromLocal8Bit(std::strerror(failure));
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
            curl_easy_setopt(job.Easy, CURLOPT_PRIVATE, nullptr);
            curl_easy_setopt(job.Easy, CURLOPT_HTTPHEADER, nullptr);
            FIdle.push_back(job.Easy);
        }
        curl_slist_free_all(std::exchange(job.Headers, nullptr));
        FJobs.erase(it);
    }

    // Runs fn with the client on the client's thread; nothing once the client is going away.
    template <typename F>
    void Post(F&& fn)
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
        if (FTail.Id != job.Q.Id)
            FlushTail(); // another job's end goes out first
        FTail = {true, job.Q.Id, job.Received, job.Announced};
    }

    void FlushTail()
    {
        if (!std::exchange(FTail.Pending, false))
            return;
        Post([last = FTail](TTransferClient* client) {
            emit client->progress(last.Id, last.Received, last.Announced);
        });
    }

    void PostProgress(TJob& job)
    {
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
            curl_easy_getinfo(job.Easy, CURLINFO_RESPONSE_CODE, &status);
            if (status < 200)
                return size;
            job.Status = int(status);
            if (job.Status >= 300) {
                job.Body = TBody::Discard;
                return size;
            }
            job.Body = TBody::Keep;
            curl_off_t length = -1;
            curl_easy_getinfo(job.Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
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
        const QByteArray header = job.Header.toLower();
        const auto field = [&header, &job](const char* name) {
            const qsizetype at = header.indexOf(QByteArray("\n") + name + ':');
            if (at < 0)
                return QByteArray();
            const qsizetype from = at + 1 + qsizetype(std::strlen(name)) + 1;
            const qsizetype end = header.indexOf('\n', from);
            return job.Header.mid(from, end < 0 ? -1 : end - from).trimmed();
        };
        if (job.Status == 206 && job.Offset > 0) {
            // "bytes first-last/total"
            const QByteArray range = field("content-range");
            const qsizetype dash = range.indexOf('-');
            const qsizetype slash = range.indexOf('/');
            bool okFirst = false;
            bool okTotal = false;
            const qint64 first = range.mid(6, dash - 6).trimmed().toLongLong(&okFirst);
            const qint64 total = range.mid(slash + 1).trimmed().toLongLong(&okTotal);
            if (!range.startsWith("bytes ") || dash < 0 || slash < 0 || !okFirst || first != job.Offset) {
                job.Stop = TStop::BadRange;
                return false;
            }
            job.Total = okTotal ? total : (length >= 0 ? job.Offset + length : -1);
            job.Announced = job.Total;
            return true;
        }
        if (job.Status == 206) {
            job.Stop = TStop::BadRange; // a part nobody asked for
            return false;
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
        QByteArray validator = field("etag");
        if (validator.isEmpty() || validator.startsWith("W/"))
            validator = field("last-modified");
        job.Validator = validator;
        job.Total = length;
        job.Announced = length;
        return true;
    }

    static size_t Body(TJob& job, const char* data, size_t size)
    {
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
    TJobs FJobs; // in the order given
    int FOnNetwork = 0;
    quint64 FCancelledUpTo = 0;
    int FCap = 0; // the parallel files allowed after a slow-down; 0: as the options say
    quint64 FPaceReset = 0;
    std::vector<CURL*> FIdle; // handles between jobs
    std::map<QByteArray, TProxyChoice> FProxies;
    std::set<QByteArray> FUnreachable; // origins whose last try could not connect
    std::set<QString> FSwept;          // folders already cleared of stale temporaries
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

// ---------------------------------------------------------------------------------------------

int RemoveStaleTransferFiles(const QString& folder)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.velmira-[0-9a-f]{8}\\.part$"));
    const QDir dir(folder);
    int removed = 0;
    const QStringList names = dir.entryList({kTempPrefix + QLatin1Char('*') + kTempSuffix},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (pattern.match(name).hasMatch() && QFile::remove(dir.filePath(name)))
            ++removed;
    }
    return removed;
}

QByteArray WireAddress(const QString& url)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = ToAnsi(url);
    QByteArray wire;
    wire.reserve(bytes.size() + bytes.size() / 2);
    const auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        bool escape = c >= 0x80 || c < 0x20 || c == 0x7f || std::strchr(" \"<>\\^`{|}", c) != nullptr;
        if (c == '%')
            escape = !(i + 2 < bytes.size() && isHex(bytes[i + 1]) && isHex(bytes[i + 2]));
        if (escape) {
            wire += '%';
            wire += hex[c >> 4];
            wire += hex[c & 0x0f];
        } else {
            wire += char(c);
        }
    }
    return wire;
}
