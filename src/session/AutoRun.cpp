#include "session/AutoRun.h"

#include "session/ConnectionSession.h"

#include <QTimer>

TAutoRun::TAutoRun(TConnectionSession& session, QObject* parent) : QObject(parent), FSession(session)
{
    connect(&FSession, &TConnectionSession::listReady, this, [this] {
        if (!FEnabled)
            return;
        FActive = true;
        FRunStarted = false; // a new connection's list: no run of it yet
        // After the list has been shown: the window renders it before its rows move.
        QTimer::singleShot(0, this, &TAutoRun::RunList);
    });
    connect(&FSession, &TConnectionSession::runStarted, this, [this] {
        FRunStarted = true;
        FFailed.clear();
        FFetched.clear();
    });
    connect(&FSession, &TConnectionSession::fileEnded, this,
            [this](int row, TRowState mark, const QString& reason) {
                const QString name = FSession.Model()->Entry(row).FileName;
                if (mark == TRowState::Done)
                    FFetched << name;
                else if (mark == TRowState::Failed || mark == TRowState::Aborted)
                    FFailed.append({name, reason});
            });
    connect(&FSession, &TConnectionSession::runEnded, this, [this](const TRunCounts& run) {
        FCounts = run;
        End(run.Failure);
    });
    connect(&FSession, &TConnectionSession::abortedRunSettled, this, [this](const TRunCounts& run) {
        FCounts = run;
        End(run.Failure);
    });
    connect(&FSession, &TConnectionSession::connectionFailed, this, [this](TFailureClass failure) {
        if (!FActive)
            return;
        FEndedBeforeRun = true;
        End(failure == TFailureClass::None ? TFailureClass::Generic : failure);
    });
    connect(&FSession, &TConnectionSession::stateChanged, this, [this](TSessionState state) {
        // Stopped before a run: nothing more is coming once the connection is idle.
        if (FActive && FStopping && state == TSessionState::Idle && !FRunStarted) {
            FEndedBeforeRun = true;
            End(TFailureClass::None);
        }
    });
}

void TAutoRun::Start(const TListRequest& request)
{
    FEnabled = true;
    FActive = true;
    FStopping = false;
    FRunStarted = false;
    FEndedBeforeRun = false;
    FFailure = TFailureClass::None;
    FCounts = {};
    FFailed.clear();
    FFetched.clear();
    FSession.Connect(request);
    // A Connect refused at once (the settings) has said so and announced its failure already.
}

void TAutoRun::Stop()
{
    FStopping = true;
    if (FSession.State() == TSessionState::Idle) {
        if (FActive) {
            FEndedBeforeRun = !FRunStarted;
            End(TFailureClass::None);
        }
        return;
    }
    FSession.Abort();
}

void TAutoRun::RunList()
{
    if (!FActive || FSession.State() != TSessionState::Listed)
        return;
    const int rows = FSession.Model()->Count();
    if (rows == 0) {
        // Nothing listed: nothing new, and nothing failed.
        End(TFailureClass::None);
        return;
    }
    FSession.StartRun(QList<bool>(rows, true), true);
}

void TAutoRun::End(TFailureClass failure)
{
    if (!FActive)
        return;
    FActive = false;
    FFailure = failure;
    emit ended(failure);
}
