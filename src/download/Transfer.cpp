#include "download/Transfer.h"

#include "download/TransferWorker.h"
#include "util/AnsiText.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

namespace {

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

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

void TTransferClient::SetParallel(int files)
{
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Parallel = std::clamp(files, 1, kMaxParallel);
    }
    curl_multi_wakeup(FShared->Multi); // more room: the worker starts what waits for it
}

int TTransferClient::Parallel() const
{
    std::lock_guard lock(FShared->Lock);
    return FShared->Parallel;
}

quint64 TTransferClient::Submit(const TTransferRequest& request)
{
    TQueuedRequest queued;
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
    Cancel(QList<quint64>{id});
}

void TTransferClient::Cancel(const QList<quint64>& ids)
{
    bool any = false;
    {
        std::lock_guard lock(FShared->Lock);
        for (const quint64 id : ids) {
            if (id == 0 || id >= FShared->NextId || id <= FShared->CancelUpTo)
                continue;
            FShared->Cancelled.insert(id);
            any = true;
        }
    }
    if (any)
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

void TTransferClient::Receive(const TEvent& event)
{
    switch (event.Kind) {
    case TEvent::TKind::Started:
        emit started(event.Id);
        return;
    case TEvent::TKind::Progress:
        emit progress(event.Id, event.Received, event.Announced);
        return;
    case TEvent::TKind::Answer:
        if (event.Tail)
            emit progress(event.Id, event.Received, event.Announced);
        Deliver(event.Result);
        return;
    case TEvent::TKind::PaceLowered:
        emit paceLowered(event.Value);
        return;
    case TEvent::TKind::PaceRaised:
        emit paceRaised(event.Value);
        return;
    case TEvent::TKind::ServerBusy:
        emit serverBusy(event.Value);
        return;
    }
}

void TTransferClient::Deliver(const TTransferResult& result)
{
    --FOutstanding;
    emit finished(result);
}
