#pragma once

#include "session/RunTypes.h"

#include <QList>
#include <QObject>
#include <QString>

class TConnectionSession;
struct TListRequest;

// A file the run could not fetch, and why, for whoever reports the run afterwards.
struct TFailedFile
{
    QString Name;
    QString Reason;
};

// Fetches what is new without anybody ticking: once the connection shows its list, every file
// of it is ticked and the run starts; the run asks for a file already in its folder only when it
// has changed on the server. The window uses it for its one-step option; the unattended run
// connects through it and ends with what it came to.
class TAutoRun : public QObject
{
    Q_OBJECT
public:
    explicit TAutoRun(TConnectionSession& session, QObject* parent = nullptr);

    // While on, every list the connection shows is run by itself.
    void SetEnabled(bool on) { FEnabled = on; }
    bool IsEnabled() const { return FEnabled; }
    // It follows a connection to its end: from the list it runs (or Start) until ended. The run
    // started while it follows is its own; a later one of the connection is the member's.
    bool IsFollowing() const { return FActive; }
    // Connects with the request and goes on alone to the run's end; ended follows.
    void Start(const TListRequest& request);
    // Ends it early: the connection is aborted; ended follows once every answer is in.
    void Stop();

    // What the last connection came to: the kind of its worst trouble (None: every file fetched
    // or already there), the run's counts, the files that failed. The counts and files are kept
    // for every run of the connection, the member's own too.
    TFailureClass Failure() const { return FFailure; }
    const TRunCounts& Counts() const { return FCounts; }
    const QList<TFailedFile>& FailedFiles() const { return FFailed; }
    // The names of the files it fetched, in the order they came.
    const QStringList& Fetched() const { return FFetched; }
    // The connection ended before a run (it failed, or it was stopped).
    bool EndedBeforeRun() const { return FEndedBeforeRun; }

signals:
    // The connection and its run are over: failure is the worst kind of trouble, None if none.
    void ended(TFailureClass failure);

private:
    void RunList();
    void End(TFailureClass failure);

    TConnectionSession& FSession;
    bool FEnabled = false;
    bool FActive = false; // a connection this run follows to its end
    bool FStopping = false;
    bool FRunStarted = false; // the connection followed has started a run (the session's last run
                              // may be an earlier connection's)
    bool FEndedBeforeRun = false;
    TFailureClass FFailure = TFailureClass::None;
    TRunCounts FCounts;
    QList<TFailedFile> FFailed;
    QStringList FFetched;
};
