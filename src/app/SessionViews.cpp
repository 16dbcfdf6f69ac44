#include "app/SessionViews.h"

#include "app/RunStatusBar.h"
#include "catalogue/ProviderCatalogue.h"
#include "session/ConnectionSession.h"
#include "settings/NaviSettings.h"
#include "ui/uniBrowser.h"
#include "ui/uniDownload.h"

#include <QLabel>

namespace {

void bindDownloadPage(TConnectionSession& session, TfraDownload* page)
{
    QObject::connect(&session, &TConnectionSession::listReady, page, [page](const QString& announcements) {
        page->SetAnnouncements(announcements);
        page->ShowFileList();
    });
    QObject::connect(&session, &TConnectionSession::runStarted, page, &TfraDownload::RunStarted);
    QObject::connect(&session, &TConnectionSession::runProgress, page, &TfraDownload::ShowProgress);
    QObject::connect(&session, &TConnectionSession::runEnded, page, &TfraDownload::RunEnded);
    // The member's two intents.
    QObject::connect(page, &TfraDownload::startRequested, &session,
                     qOverload<>(&TConnectionSession::StartRun));
    QObject::connect(page, &TfraDownload::tickFailedRequested, &session, &TConnectionSession::TickFailed);
}

// Logged in: the status bar names provider and course, the download page waits for its list; an
// Abort takes the names away and gives the login page its first line again.
void bindLogin(TConnectionSession& session, const TSessionViews& views, const TNaviSettings& settings)
{
    QObject::connect(&session, &TConnectionSession::loginInstruction, views.Login,
                     &TfraBrowser::SetInstruction);
    QObject::connect(&session, &TConnectionSession::loggedIn, views.Provider, [&session, views, &settings] {
        views.Provider->setText(ProviderNames(settings.gProvider));
        views.Course->setText(CourseNames(session.ConnectionCourse()));
        views.Download->ResetForSearch();
    });
    QObject::connect(&session, &TConnectionSession::aborted, views.Provider, [views] {
        views.Provider->clear();
        views.Course->clear();
        views.Login->ResetInstruction();
    });
}

void bindRunStatus(TConnectionSession& session, TRunStatusBar* status)
{
    QObject::connect(&session, &TConnectionSession::runStarted, status, &TRunStatusBar::RunStarted);
    QObject::connect(&session, &TConnectionSession::runProgress, status, &TRunStatusBar::ShowProgress);
    QObject::connect(&session, &TConnectionSession::runEnded, status, &TRunStatusBar::RunEnded);
    QObject::connect(&session, &TConnectionSession::aborted, status, &TRunStatusBar::Aborted);
    QObject::connect(&session, &TConnectionSession::abortedRunSettled, status, &TRunStatusBar::AbortSettled);
    QObject::connect(&session, &TConnectionSession::stateChanged, status, [status](TSessionState state) {
        if (state == TSessionState::LoggingIn || state == TSessionState::CheckingCredit)
            status->ShowText(QString());
    });
    // bar1 follows the server's settings file on its way.
    QObject::connect(&session, &TConnectionSession::stateChanged, status, [status](TSessionState state) {
        if (state == TSessionState::FetchingList)
            status->SettingsFetchStarted();
        else if (state != TSessionState::Running)
            status->SettingsFetchEnded();
    });
    QObject::connect(&session, &TConnectionSession::fileProgress, status,
                     [&session, status](qint64 received, qint64 announced) {
                         if (session.State() == TSessionState::FetchingList)
                             status->ShowSettingsFetch(received, announced);
                     });
}

} // namespace

void BindSessionViews(TConnectionSession& session, const TSessionViews& views, const TNaviSettings& settings)
{
    bindDownloadPage(session, views.Download);
    bindLogin(session, views, settings);
    bindRunStatus(session, views.RunStatus);
}
