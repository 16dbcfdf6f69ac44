#include "download/Transfer.h"

#include "util/AnsiText.h"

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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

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

const char* const kUserAgent = "Mozilla/3.0 (compatible; TALWinInetHTTPClient)";
constexpr long kBufferSize = 256 * 1024;
constexpr int kMaxRedirects = 5;
constexpr int kProgressIntervalMs = 50;
// The body of an error or redirect answer is read and thrown away (so the connection can be
// used again) up to this much; a longer one ends the connection instead.
constexpr qint64 kDiscardLimit = 1024 * 1024;
constexpr auto kJoinDeadline = std::chrono::seconds(3);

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

QString SystemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file a Download() writes: a temporary name of ours beside the final one, plain
// unbuffered writes (curl hands over up to kBufferSize at a time), no flush.
class TPartFile
{
public:
    ~TPartFile() { Discard(); }

    bool Create(const QString& finalPath, QString* error)
    {
        const QFileInfo info(finalPath);
        const QString folder = info.absolutePath();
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
                return true;
            }
            if (errno != EEXIST)
                break;
        }
        *error = finalPath + QLatin1String(": ") + SystemErrorText(errno);
        return false;
    }

    bool Write(const char* data, size_t size, QString* error)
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
                *error = SystemErrorText(errno);
                return false;
            }
            data += n;
            size -= size_t(n);
        }
        return true;
    }

    // Starts over, for a retry.
    bool Truncate(QString* error)
    {
#ifdef Q_OS_WIN
        const bool ok = _chsize_s(FFd, 0) == 0 && _lseeki64(FFd, 0, SEEK_SET) == 0;
#else
        const bool ok = ::ftruncate(FFd, 0) == 0 && ::lseek(FFd, 0, SEEK_SET) == 0;
#endif
        if (!ok)
            *error = SystemErrorText(errno);
        return ok;
    }

    // Closes the file and puts it in place of finalPath (replacing an earlier file).
    bool Commit(const QString& finalPath, QString* error)
    {
#ifdef Q_OS_WIN
        const bool closed = _close(FFd) == 0;
#else
        const bool closed = ::close(FFd) == 0;
#endif
        FFd = -1;
        if (!closed) {
            *error = SystemErrorText(errno);
            return false;
        }
#ifdef Q_OS_WIN
        const std::wstring from = QDir::toNativeSeparators(FTemp).toStdWString();
        const std::wstring to = QDir::toNativeSeparators(finalPath).toStdWString();
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            *error = QStringLiteral("MoveFileEx error %1").arg(GetLastError());
            return false;
        }
#else
        if (std::rename(QFile::encodeName(FTemp).constData(), QFile::encodeName(finalPath).constData()) !=
            0) {
            *error = SystemErrorText(errno);
            return false;
        }
#endif
        FTemp.clear();
        return true;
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

} // namespace

// ---------------------------------------------------------------------------------------------

struct TTransferClient::TRequest
{
    quint64 Id = 0;
    QByteArray Url; // wire form
    QByteArray Origin;
    QString Path; // empty for Get()
    bool ToFile = false;
    bool Retry = false;
    qint64 MaxBytes = 0;
    QByteArray User; // Shift_JIS; empty: none
    QByteArray Password;
    QByteArray Proxy; // empty: curl's own choice (environment variables)
    long ProxyType = CURLPROXY_HTTP;
    QByteArray ProxyUser;
    QByteArray ProxyPassword;
    TTransferOptions Options;
};

struct TTransferClient::TShared
{
    ~TShared()
    {
        if (Multi)
            curl_multi_cleanup(Multi);
    }

    std::mutex Lock;
    std::condition_variable DoneChanged;
    std::deque<TRequest> Queue;        // under Lock
    TTransferClient* Client = nullptr; // under Lock; null once the client goes away
    bool Done = false;                 // under Lock: the worker has ended
    std::atomic<quint64> AbortUpTo{0}; // requests with an id up to this one are aborted
    std::atomic<bool> Stop{false};
    CURLM* Multi = nullptr; // created before the worker starts, cleaned up with the last owner
    std::thread Thread;

    // The client's thread only.
    quint64 NextId = 1;
    TTransferOptions Options;
    QString User;
    QString Password;
};

// The worker thread: owns the easy handle (kept for every request, so its connection is reused)
// and drives the multi handle with curl_multi_poll. Everything in here runs on that thread.
class TTransferClient::TWorker
{
public:
    explicit TWorker(std::shared_ptr<TShared> shared) : S(std::move(shared))
    {
        FEasy = curl_easy_init();
        curl_easy_setopt(FEasy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(FEasy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(FEasy, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(FEasy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(FEasy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(FEasy, CURLOPT_BUFFERSIZE, kBufferSize);
        curl_easy_setopt(FEasy, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(FEasy, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(FEasy, CURLOPT_ERRORBUFFER, FErrorText);
        curl_easy_setopt(FEasy, CURLOPT_HEADERFUNCTION, &TWorker::OnHeader);
        curl_easy_setopt(FEasy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(FEasy, CURLOPT_WRITEFUNCTION, &TWorker::OnBody);
        curl_easy_setopt(FEasy, CURLOPT_WRITEDATA, this);
    }
    ~TWorker() { curl_easy_cleanup(FEasy); }

    void Run()
    {
        while (!S->Stop) {
            TRequest request;
            {
                std::lock_guard lock(S->Lock);
                if (!S->Queue.empty()) {
                    request = std::move(S->Queue.front());
                    S->Queue.pop_front();
                }
            }
            if (request.Id == 0) {
                curl_multi_poll(S->Multi, nullptr, 0, 60000, nullptr); // until a wakeup
                continue;
            }
            Post(Perform(request));
        }
    }

private:
    enum class TBody { Unknown, Keep, Discard };
    enum class TStop { None, TooLarge, Write, Discarded };

    bool Aborted() const { return FRequest->Id <= S->AbortUpTo.load() || S->Stop.load(); }

    // Hands the result to the client's thread; nothing once the client is going away.
    void Post(const TTransferResult& result)
    {
        // The last progress of the body rides with the result: one wake-up of the client's
        // thread per file, not two.
        const bool tail = std::exchange(FTail.Pending, false);
        const TTail last = FTail;
        std::lock_guard lock(S->Lock);
        if (TTransferClient* client = S->Client)
            QMetaObject::invokeMethod(
                client,
                [client, result, tail, last] {
                    if (tail)
                        emit client->progress(last.Id, last.Received, last.Announced);
                    client->Deliver(result);
                },
                Qt::QueuedConnection);
    }

    // The end of a body, reported with the result unless another response follows first.
    struct TTail
    {
        bool Pending = false;
        quint64 Id = 0;
        qint64 Received = 0;
        qint64 Announced = -1;
    };
    TTail FTail;

    void HoldTail()
    {
        FTail = {true, FRequest->Id, FReceived, FAnnounced};
        FReportedReceived = FReceived;
        FReportedAnnounced = FAnnounced;
    }

    void FlushTail()
    {
        if (!std::exchange(FTail.Pending, false))
            return;
        std::lock_guard lock(S->Lock);
        if (TTransferClient* client = S->Client)
            QMetaObject::invokeMethod(
                client,
                [client, last = FTail] { emit client->progress(last.Id, last.Received, last.Announced); },
                Qt::QueuedConnection);
    }

    void PostProgress()
    {
        FLastReport = TClock::now();
        FReportedReceived = FReceived;
        FReportedAnnounced = FAnnounced;
        const quint64 id = FRequest->Id;
        const qint64 received = FReceived;
        const qint64 announced = FAnnounced;
        std::lock_guard lock(S->Lock);
        if (TTransferClient* client = S->Client)
            QMetaObject::invokeMethod(
                client, [client, id, received, announced] { emit client->progress(id, received, announced); },
                Qt::QueuedConnection);
    }

    bool ProgressPending() const
    {
        return FBody == TBody::Keep && (FReceived != FReportedReceived || FAnnounced != FReportedAnnounced);
    }

    TTransferResult Perform(const TRequest& request)
    {
        FRequest = &request;
        TTransferResult result;
        result.Id = request.Id;
        result.Path = request.Path;
        if (Aborted()) {
            result.Error = TTransferError::Aborted;
            result.Detail = QStringLiteral("aborted");
            return result;
        }
        TPartFile file;
        FFile = nullptr;
        if (request.ToFile) {
            QString error;
            if (!file.Create(request.Path, &error)) {
                result.Error = TTransferError::Write;
                result.Detail = error;
                return result;
            }
            FFile = &file;
        }

        const QList<int>& delays = request.Options.RetryDelaysMs;
        for (int attempt = 1;; ++attempt) {
            result.Attempts = attempt;
            Attempt(result);
            const bool retryable = result.Error == TTransferError::ConnectionLost ||
                                   result.Error == TTransferError::Timeout ||
                                   result.Error == TTransferError::Connect ||
                                   (result.Error == TTransferError::HttpStatus && result.Status >= 500);
            if (!request.Retry || !retryable || attempt > delays.size())
                break;
            if (!WaitUnlessAborted(delays[attempt - 1])) {
                result.Error = TTransferError::Aborted;
                result.Detail = QStringLiteral("aborted");
                break;
            }
            QString error;
            if (FFile && !FFile->Truncate(&error)) {
                result.Error = TTransferError::Write;
                result.Detail = request.Path + QLatin1String(": ") + error;
                break;
            }
        }

        if (FFile) {
            QString error;
            if (result.Ok() && !file.Commit(request.Path, &error)) {
                result.Error = TTransferError::Write;
                result.Detail = request.Path + QLatin1String(": ") + error;
            }
            file.Discard();
            FFile = nullptr;
        }
        if (!result.Ok())
            result.Body.clear();
        FRequest = nullptr;
        return result;
    }

    // Sleeps for ms unless an abort comes first; false on an abort.
    bool WaitUnlessAborted(int ms)
    {
        const auto until = TClock::now() + std::chrono::milliseconds(ms);
        while (!Aborted()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - TClock::now()).count();
            if (left <= 0)
                return true;
            curl_multi_poll(S->Multi, nullptr, 0, int(std::min<qint64>(left, 60000)), nullptr);
        }
        return false;
    }

    // One try: the address asked for and the redirects from it.
    void Attempt(TTransferResult& result)
    {
        const TRequest& request = *FRequest;
        result.Body.clear();
        QByteArray url = request.Url;
        for (int hop = 0;; ++hop) {
            const bool home = OriginOf(url) == request.Origin;
            const CURLcode code = Transfer(url, home);
            result.HeaderText = FHeader;
            result.Status = FStatus;
            if (FAborted) {
                result.Error = TTransferError::Aborted;
                result.Detail = QStringLiteral("aborted");
                return;
            }
            if (FStalled) {
                result.Error = TTransferError::Timeout;
                result.Detail = QStringLiteral("no data for %1 ms").arg(request.Options.StallTimeoutMs);
                return;
            }
            if (FStop == TStop::TooLarge) {
                result.Error = TTransferError::TooLarge;
                result.Detail = QStringLiteral("larger than %1 bytes").arg(FLimit);
                return;
            }
            if (FStop == TStop::Write) {
                result.Error = TTransferError::Write;
                result.Detail = request.Path + QLatin1String(": ") + FWriteError;
                return;
            }
            if (code != CURLE_OK && FStop != TStop::Discarded) {
                result.Error = ErrorOf(code);
                result.Detail = QString::fromLocal8Bit(FErrorText[0] ? FErrorText : curl_easy_strerror(code));
                return;
            }
            char* location = nullptr;
            if (FStatus >= 300 && FStatus < 400 &&
                curl_easy_getinfo(FEasy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
                QByteArray scheme;
                const QByteArray next(location);
                if (OriginOf(next, &scheme).isEmpty() || !IsWebScheme(scheme)) {
                    result.Error = TTransferError::Redirect;
                    result.Detail = QStringLiteral("redirect to %1").arg(QString::fromLatin1(next));
                    return;
                }
                if (hop >= kMaxRedirects) {
                    result.Error = TTransferError::Redirect;
                    result.Detail = QStringLiteral("more than %1 redirects").arg(kMaxRedirects);
                    return;
                }
                url = next;
                continue;
            }
            if (FStatus >= 300 || FStatus < 200) {
                result.Error = TTransferError::HttpStatus;
                result.Detail = QStringLiteral("HTTP %1").arg(FStatus);
                return;
            }
            result.Error = TTransferError::None;
            result.Detail.clear();
            if (!request.ToFile)
                result.Body = std::move(FMemory);
            return;
        }
    }

    static TTransferError ErrorOf(CURLcode code)
    {
        switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return TTransferError::BadAddress;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_OPERATION_TIMEDOUT: // only the connect timeout is curl's; a stall is ours
            return TTransferError::Connect;
        case CURLE_FILESIZE_EXCEEDED:
            return TTransferError::TooLarge;
        default:
            return TTransferError::ConnectionLost;
        }
    }

    // One request and response on the easy handle, driven by the multi handle.
    CURLcode Transfer(const QByteArray& url, bool home)
    {
        const TRequest& request = *FRequest;
        FlushTail(); // another response of the same request: the last one's end goes first
        FHeader.clear();
        FMemory.clear();
        FStatus = 0;
        FBody = TBody::Unknown;
        FStop = TStop::None;
        FDiscarded = 0;
        FReceived = 0;
        FAnnounced = -1;
        FReportedReceived = 0;
        FReportedAnnounced = -1;
        FAborted = false;
        FStalled = false;
        FErrorText[0] = '\0';
        FLimit = request.ToFile ? request.MaxBytes : request.Options.MaxMemoryBody;

        curl_easy_setopt(FEasy, CURLOPT_URL, url.constData());
        // The credentials go to the origin asked for only.
        curl_easy_setopt(FEasy, CURLOPT_USERNAME,
                         home && !request.User.isEmpty() ? request.User.constData() : nullptr);
        curl_easy_setopt(FEasy, CURLOPT_PASSWORD,
                         home && !request.User.isEmpty() ? request.Password.constData() : nullptr);
        curl_easy_setopt(FEasy, CURLOPT_PROXY, request.Proxy.isEmpty() ? nullptr : request.Proxy.constData());
        curl_easy_setopt(FEasy, CURLOPT_PROXYTYPE, request.ProxyType);
        curl_easy_setopt(FEasy, CURLOPT_PROXYUSERNAME,
                         request.ProxyUser.isEmpty() ? nullptr : request.ProxyUser.constData());
        curl_easy_setopt(FEasy, CURLOPT_PROXYPASSWORD,
                         request.ProxyUser.isEmpty() ? nullptr : request.ProxyPassword.constData());
        curl_easy_setopt(FEasy, CURLOPT_CONNECTTIMEOUT_MS, long(request.Options.ConnectTimeoutMs));

        const auto stall = std::chrono::milliseconds(std::max(1, request.Options.StallTimeoutMs));
        FLastByte = TClock::now();
        FLastReport = FLastByte;
        curl_multi_add_handle(S->Multi, FEasy);
        CURLcode code = CURLE_OK;
        for (;;) {
            int running = 0;
            const CURLMcode multiCode = curl_multi_perform(S->Multi, &running);
            bool done = false;
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(S->Multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == FEasy) {
                    code = message->data.result;
                    done = true;
                }
            }
            if (done)
                break;
            if (multiCode != CURLM_OK) {
                code = CURLE_RECV_ERROR;
                break;
            }
            if (Aborted()) {
                FAborted = true;
                break;
            }
            const auto now = TClock::now();
            if (now - FLastByte >= stall) {
                FStalled = true;
                break;
            }
            using std::chrono::duration_cast;
            using std::chrono::milliseconds;
            if (ProgressPending() && now - FLastReport >= milliseconds(kProgressIntervalMs))
                PostProgress();
            long wait = long(duration_cast<milliseconds>(FLastByte + stall - now).count()) + 1;
            long curlWait = -1;
            curl_multi_timeout(S->Multi, &curlWait);
            if (curlWait >= 0)
                wait = std::min(wait, curlWait);
            if (ProgressPending())
                wait = std::min<long>(wait, long(duration_cast<milliseconds>(
                                                     FLastReport + milliseconds(kProgressIntervalMs) - now)
                                                     .count()) +
                                                1);
            wait = std::clamp<long>(wait, 0, 1000);
            if (wait > 0)
                curl_multi_poll(S->Multi, nullptr, 0, int(wait), nullptr);
        }
        // Taking the handle out before it is done closes its connection: what a stall or an
        // abort wants.
        curl_multi_remove_handle(S->Multi, FEasy);
        if (FStatus == 0) {
            long status = 0;
            curl_easy_getinfo(FEasy, CURLINFO_RESPONSE_CODE, &status);
            FStatus = int(status);
        }
        if (ProgressPending())
            HoldTail();
        return code;
    }

    // -- curl callbacks: they only record; nothing is called or emitted from here ----------

    static size_t OnHeader(char* data, size_t size, size_t count, void* self)
    {
        return static_cast<TWorker*>(self)->Header(data, size * count);
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self)
    {
        return static_cast<TWorker*>(self)->Body(data, size * count);
    }

    size_t Header(const char* data, size_t size)
    {
        FLastByte = TClock::now();
        const QByteArray line(data, qsizetype(size));
        if (line.startsWith("HTTP/")) {
            // a new response (after a 1xx answer or a proxy's CONNECT answer)
            FHeader = line;
            return size;
        }
        if (line == "\r\n" || line == "\n") {
            long status = 0;
            curl_easy_getinfo(FEasy, CURLINFO_RESPONSE_CODE, &status);
            if (status < 200)
                return size;
            FStatus = int(status);
            if (FStatus >= 300) {
                FBody = TBody::Discard;
                return size;
            }
            FBody = TBody::Keep;
            curl_off_t length = -1;
            curl_easy_getinfo(FEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            FAnnounced = length >= 0 ? qint64(length) : -1;
            if (FLimit > 0 && FAnnounced > FLimit) {
                FStop = TStop::TooLarge;
                return 0;
            }
            FReportedAnnounced = -2; // the announced length is news: one report even for an empty body
            return size;
        }
        FHeader += line;
        return size;
    }

    size_t Body(const char* data, size_t size)
    {
        FLastByte = TClock::now();
        if (FBody != TBody::Keep) {
            // an error or redirect answer: its body is not wanted
            FDiscarded += qint64(size);
            if (FDiscarded > kDiscardLimit) {
                FStop = TStop::Discarded;
                return 0;
            }
            return size;
        }
        if (FLimit > 0 && FReceived + qint64(size) > FLimit) {
            FStop = TStop::TooLarge;
            return 0;
        }
        if (FFile) {
            if (!FFile->Write(data, size, &FWriteError)) {
                FStop = TStop::Write;
                return 0;
            }
        } else {
            FMemory.append(data, qsizetype(size));
        }
        FReceived += qint64(size);
        return size;
    }

    std::shared_ptr<TShared> S;
    CURL* FEasy = nullptr;
    char FErrorText[CURL_ERROR_SIZE] = {};

    // the request and the response in progress
    const TRequest* FRequest = nullptr;
    TPartFile* FFile = nullptr;
    QByteArray FMemory;
    QByteArray FHeader;
    int FStatus = 0;
    TBody FBody = TBody::Unknown;
    TStop FStop = TStop::None;
    QString FWriteError;
    qint64 FLimit = 0;
    qint64 FDiscarded = 0;
    qint64 FReceived = 0;
    qint64 FAnnounced = -1;
    qint64 FReportedReceived = 0;
    qint64 FReportedAnnounced = -1;
    bool FAborted = false;
    bool FStalled = false;
    TClock::time_point FLastByte;
    TClock::time_point FLastReport;
};

// ---------------------------------------------------------------------------------------------

TTransferClient::TTransferClient(QObject* parent) : QObject(parent), FShared(std::make_shared<TShared>())
{
    GlobalInit();
    qRegisterMetaType<TTransferResult>();
    FShared->Client = this;
    FShared->Multi = curl_multi_init();
    FShared->Thread = std::thread([shared = FShared] {
        {
            TWorker worker(shared);
            worker.Run();
        }
        std::lock_guard lock(shared->Lock);
        shared->Done = true;
        shared->DoneChanged.notify_all();
    });
}

TTransferClient::~TTransferClient()
{
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Client = nullptr;
        FShared->Queue.clear();
    }
    FShared->Stop = true;
    FShared->AbortUpTo = std::numeric_limits<quint64>::max();
    curl_multi_wakeup(FShared->Multi);
    std::unique_lock lock(FShared->Lock);
    const bool ended = FShared->DoneChanged.wait_for(lock, kJoinDeadline, [this] { return FShared->Done; });
    lock.unlock();
    // A worker stuck past the deadline keeps the shared state alive by itself and tells no one.
    if (ended)
        FShared->Thread.join();
    else
        FShared->Thread.detach();
}

void TTransferClient::SetOptions(const TTransferOptions& options)
{
    FShared->Options = options;
}

void TTransferClient::SetCredentials(const QString& user, const QString& password)
{
    FShared->User = user;
    FShared->Password = password;
    FProxies.clear();
}

void TTransferClient::ClearCredentials()
{
    FShared->User.clear();
    FShared->Password.clear();
    FProxies.clear();
}

QString TTransferClient::UserName() const
{
    return FShared->User;
}

quint64 TTransferClient::Get(const QString& url)
{
    TRequest request;
    request.Url = WireAddress(url);
    return Enqueue(std::move(request));
}

quint64 TTransferClient::Download(const QString& url, const QString& path, bool retry, qint64 maxBytes)
{
    TRequest request;
    request.Url = WireAddress(url);
    request.Path = path;
    request.ToFile = true;
    request.Retry = retry;
    request.MaxBytes = std::max<qint64>(0, maxBytes);
    return Enqueue(std::move(request));
}

quint64 TTransferClient::Enqueue(TRequest&& request)
{
    request.Id = FShared->NextId++;
    request.Options = FShared->Options;
    ++FOutstanding;
    QByteArray scheme;
    request.Origin = OriginOf(request.Url, &scheme);
    if (request.Origin.isEmpty() || !IsWebScheme(scheme)) {
        TTransferResult result;
        result.Id = request.Id;
        result.Path = request.Path;
        result.Error = TTransferError::BadAddress;
        result.Detail = QStringLiteral("not an http or https address");
        QMetaObject::invokeMethod(
            this, [this, result] { Deliver(result); }, Qt::QueuedConnection);
        return result.Id;
    }
    if (!FShared->User.isEmpty()) {
        request.User = ToAnsi(FShared->User);
        request.Password = ToAnsi(FShared->Password);
    }
    // The system's proxy, asked here on the client's thread, once per origin for as long as the
    // credentials stand (a connection); without one curl goes by the environment variables
    // (http_proxy, https_proxy, no_proxy) by itself.
    auto known = FProxies.constFind(request.Origin);
    if (known == FProxies.constEnd()) {
        TProxyChoice choice;
        const QList<QNetworkProxy> proxies =
            QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl::fromEncoded(request.Url)));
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
        known = FProxies.insert(request.Origin, choice);
    }
    request.Proxy = known->Proxy;
    request.ProxyType = known->Type;
    request.ProxyUser = known->User;
    request.ProxyPassword = known->Password;
    const quint64 id = request.Id;
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Queue.push_back(std::move(request));
    }
    curl_multi_wakeup(FShared->Multi);
    return id;
}

void TTransferClient::Abort()
{
    FShared->AbortUpTo = FShared->NextId - 1;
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
