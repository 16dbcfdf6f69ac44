/*
 * The caller's side of a transfer client whose network work runs on a worker thread started in the
 * constructor. Both sides share a TShared block: Submit copies options and credentials into a
 * queued request, and Submit, Cancel, Abort, SetParallel, ResumeStarts and ResetPace change shared
 * fields under its lock and then wake the worker with curl_multi_wakeup. The worker's events come
 * back through Receive, which routes them to the per-request calls held in FPending or to the
 * client's signals; Answer removes a request and emits idle when none are left.
 */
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
    // curl_global_init is not thread-safe and is meant to run once per process, so every client
    // shares this one call.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

TTransferClient::TTransferClient(QObject* parent) : QObject(parent), FShared(std::make_shared<TShared>())
{
    GlobalInit();
    FShared->Client = this;
    FShared->Multi = curl_multi_init();
    // Connections stay open between files, as many as files may run at once.
    curl_multi_setopt(FShared->Multi, CURLMOPT_MAXCONNECTS, long(kMaxParallel));
    curl_multi_setopt(FShared->Multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(kMaxParallel));
    // The thread holds its own copy of the shared pointer, so TShared stays alive for the worker
    // while the client is being destroyed.
    FShared->Thread = std::thread([shared = FShared] {
        TWorker worker(shared);
        worker.Run();
    });
}

TTransferClient::~TTransferClient()
{
    {
        std::lock_guard lock(FShared->Lock);
        // Set under the lock before the wakeup, so the woken worker finds Stop set and nothing
        // queued; join waits for it to end before the multi handle is freed.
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
        // Clamped: 0 gives 1, and anything above kMaxParallel gives kMaxParallel.
        FShared->Parallel = std::clamp(files, 1, kMaxParallel);
    }
    curl_multi_wakeup(FShared->Multi); // more room: the worker starts what waits for it
}

int TTransferClient::Parallel() const
{
    std::lock_guard lock(FShared->Lock);
    return FShared->Parallel;
}

quint64 TTransferClient::Submit(const TTransferRequest& request, QObject* context, TTransferCalls calls)
{
    Q_ASSERT(calls.Done);
    TQueuedRequest queued;
    queued.Id = FShared->NextId++;
    queued.Request = request;
    // Options and credentials are copied now, so a later SetOptions or SetCredentials leaves this
    // request as it is.
    queued.Options = FShared->Options;
    if (!FShared->User.isEmpty()) {
        // Credentials go along converted by ToAnsi, and only when a user name is set.
        queued.User = ToAnsi(FShared->User);
        queued.Password = ToAnsi(FShared->Password);
    }
    const quint64 id = queued.Id;
    // Registered before the request is queued, so its answer always finds an entry; a null context
    // sends the calls to the client itself.
    FPending.emplace(id, TPending{context ? context : this, std::move(calls)});
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Queue.push_back(std::move(queued));
    }
    curl_multi_wakeup(FShared->Multi);
    return id;
}

quint64 TTransferClient::Submit(const TTransferRequest& request, QObject* context,
                                std::function<void(const TTransferResult& result)> done)
{
    return Submit(request, context, TTransferCalls{{}, {}, std::move(done)});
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
            // Skips ids never handed out (0, or NextId and above) and ids already covered by an
            // Abort.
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
        // Every id given so far is now at or below CancelUpTo, which makes the separate set
        // needless: after ids 1 to 5 it is 5 and the set is emptied.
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
    return !FPending.empty();
}

// A call runs on its context's thread: here at once when that is this thread (the event that
// brought it was queued already), else queued there, where it is dropped with the context. It
// runs from a copy of its own: it may end the client, and the request's calls with it.
template <typename F> void TTransferClient::CallOut(QObject* context, F call)
{
    if (context->thread() == thread())
        call();
    else
        QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

void TTransferClient::Receive(const TEvent& event)
{
    switch (event.Kind) {
    case TEvent::TKind::Started:
        if (const TPending* pending = Heard(event.Id); pending && pending->Calls.Started)
            CallOut(pending->Context, pending->Calls.Started);
        return;
    case TEvent::TKind::Progress:
        Progress(event.Id, event.Received, event.Announced);
        return;
    case TEvent::TKind::Answer: {
        // The Progress call may destroy the client; the QPointer tells whether Answer may still
        // run.
        const QPointer<TTransferClient> self(this);
        if (event.Tail)
            Progress(event.Id, event.Received, event.Announced);
        if (self)
            Answer(event.Result);
        return;
    }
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

// The request's calls while its context is there to hear them.
const TTransferClient::TPending* TTransferClient::Heard(quint64 id) const
{
    const auto found = FPending.find(id);
    // An entry whose context has been destroyed counts as not heard, since its QPointer reads
    // null.
    return found != FPending.end() && found->second.Context ? &found->second : nullptr;
}

void TTransferClient::Progress(quint64 id, qint64 received, qint64 announced)
{
    if (const TPending* pending = Heard(id); pending && pending->Calls.Progress)
        CallOut(pending->Context,
                [call = pending->Calls.Progress, received, announced] { call(received, announced); });
}

// The request counts no more from here on, whether its context is there to hear it or not.
void TTransferClient::Answer(const TTransferResult& result)
{
    const auto found = FPending.find(result.Id);
    if (found == FPending.end())
        return;
    // Moved out and erased before Done runs, so a Done that submits, cancels or destroys the
    // client finds the map already updated.
    const TPending pending = std::move(found->second);
    FPending.erase(found);
    const QPointer<TTransferClient> self(this);
    if (pending.Context && pending.Calls.Done)
        CallOut(pending.Context, [done = pending.Calls.Done, result] { done(result); });
    // idle only when the client survived Done and no request is left.
    if (self && FPending.empty())
        emit idle();
}
