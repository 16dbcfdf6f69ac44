// What the worker keeps of each server between its files: the pace it takes files at, an outage
// and its end, a pause it asked for. Runs on the worker's thread, as all of the worker does.

#include "download/TransferWorker.h"

#include <algorithm>

namespace {

using std::chrono::milliseconds;

} // namespace

// Files at once to one server: the client's number, or less after a slow-down.
int TTransferClient::TWorker::PaceOf(const TOrigin& origin, int wanted) const
{
    return origin.Cap > 0 ? std::min(origin.Cap, wanted) : wanted;
}

// The server asked for less (429, 503), refused connections or was too slow: half the files at
// once to it, down to one. Tries that began before its last change are part of the same event
// and change nothing more.
void TTransferClient::TWorker::SlowDown(const TJob& job)
{
    ASSERT_WORKER_THREAD(this);
    TOrigin& origin = *job.Site;
    if (job.PaceEpoch != origin.PaceEpoch)
        return;
    ++origin.PaceEpoch;
    origin.CleanSince = 0;
    origin.PaceChanged = TClock::now();
    const int now = PaceOf(origin, Parallel());
    origin.Cap = std::max(1, now / 2);
    if (origin.Cap != now)
        Tell({.Kind = TEvent::TKind::PaceLowered, .Value = origin.Cap});
}

// A file of a slowed-down server came whole: after a stretch of them without a slow-down its
// pace goes one step back up (double), never above the client's number.
void TTransferClient::TWorker::CleanCompletion(TJob& job)
{
    ASSERT_WORKER_THREAD(this);
    TOrigin& origin = *job.Site;
    if (origin.Cap <= 0)
        return;
    ++origin.CleanSince;
    const TTransferOptions& o = job.Q.Options;
    const TClock::time_point now = TClock::now();
    if (origin.CleanSince < std::max(1, o.PaceRaiseAfterFiles) &&
        now - origin.PaceChanged < milliseconds(o.PaceRaiseAfterMs))
        return;
    const int wanted = Parallel();
    const int raised = std::min(wanted, std::max(origin.Cap, 1) * 2);
    origin.Cap = raised >= wanted ? 0 : raised;
    ++origin.PaceEpoch;
    origin.CleanSince = 0;
    origin.PaceChanged = now;
    Tell({.Kind = TEvent::TKind::PaceRaised, .Value = raised});
}

// Bytes from the job's server: it is there, whatever its other connections do.
void TTransferClient::TWorker::Heard(TJob& job)
{
    ASSERT_WORKER_THREAD(this);
    if (job.Bytes == job.SeenBytes)
        return;
    job.SeenBytes = job.Bytes;
    job.Site->OutageTries = 0;
    job.Site->LastSeen = std::max(job.Site->LastSeen, job.LastByte);
}

// What a server's own state holds back: a Retry-After, a folder question.
bool TTransferClient::TWorker::HeldBack(const TJob& job, TClock::time_point now) const
{
    ASSERT_WORKER_THREAD(this);
    if (FHeld && job.Q.Request.HoldOnNoFolder)
        return true;
    return now < job.Site->HoldUntil;
}
