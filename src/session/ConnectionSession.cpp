/*
 * Carries one connection through its states: Connect checks the settings and picks the browser
 * road or the credit road, and that road calls back AccessProven or AccessRefused. FetchList then
 * fetches the server's settings file, a worker thread reads it into a list, and ListBuilt hands
 * the list to the model for StartRun and BeginRun. Most entry points check FState first and return
 * if it does not fit. FGeneration stamps every deferred step and FWaitingFor names the one
 * transfer whose answer counts, so Abort or a new Connect makes older callbacks do nothing. Abort
 * passes through Ending and reaches Idle only once the client is idle and the builder thread is
 * gone.
 */
#include "session/ConnectionSession.h"

#include "catalogue/Endpoints.h"
#include "catalogue/ProviderCatalogue.h"
#include "download/SettingsFile.h"
#include "login/LoginDriver.h"
#include "session/CreditLogin.h"
#include "session/FileOutcome.h"
#include "settings/NaviSettings.h"
#include "util/Clock.h"
#include "util/Paths.h"
#include "util/SystemError.h"
#include "util/TextCipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThread>

#include <algorithm>
#include <memory>

// Both login roads get this session as their TLoginOwner, through its private base.
TConnectionSession::TConnectionSession(TNaviSettings& settings, TProviderCatalogue& catalogue,
                                       const TTransferOptions& options, QObject* parent)
    : QObject(parent), FSettings(settings), FCatalogue(catalogue), FClient(new TTransferClient(this)),
      FModel(new TRunModel(this)),
      FDriver(std::make_unique<TLoginDriver>(settings, catalogue, static_cast<TLoginOwner&>(*this))),
      FCredit(new TCreditLogin(settings, catalogue, *FClient, static_cast<TLoginOwner&>(*this), this))
{
    FClient->SetOptions(options);
    // Until every answer is in, Connect is not offered again.
    connect(FClient, &TTransferClient::idle, this, [this] {
        // Either the client's idle or the builder's finished handler can come last, so each one
        // checks that the other is done before going to Idle.
        if (FState == TSessionState::Ending && !FBuilder)
            SetState(TSessionState::Idle);
    });
}

TConnectionSession::~TConnectionSession()
{
    // Detaches the driver and closes any lent login page before the members are destroyed.
    SetLoginPages(nullptr);
    if (FBuilder) {
        // Blocks until the worker returns. The worker captured only copies and a shared result, so
        // nothing it touches is freed under it.
        FBuilder->wait(); // it holds nothing of ours but its own copies; it only has to end
        delete FBuilder;
    }
}

void TConnectionSession::SweepWorkDir(const QString& workDir)
{
    RemoveStaleTransferFiles(workDir);
    // The same name FetchList gives the settings file's copy.
    QFile::remove(AddPathDelimiter(workDir) + QStringLiteral("settei.tmp"));
}

void TConnectionSession::SetState(TSessionState state)
{
    // Setting the same state twice sends no signal.
    if (FState == state)
        return;
    FState = state;
    emit stateChanged(state);
}

void TConnectionSession::Push(TPage page, bool back, std::function<void()> then)
{
    // The next step belongs to this connection only: an Abort or a new Connect during the push
    // makes it stale.
    const quint64 generation = FGeneration;
    // Example: Push is called at generation 5, then Abort raises it to 6. When the page later
    // calls done, 5 != 6, so then is dropped.
    auto step = [this, generation, then = std::move(then)] {
        if (generation == FGeneration && then)
            then();
    };
    // With no window, the step runs at once, inside this call.
    if (ShowPage)
        ShowPage(page, back, std::move(step));
    else
        step();
}

void TConnectionSession::Tell(const QString& text, bool report, std::function<void()> then)
{
    // What follows the message belongs to this connection only, as after a push.
    const quint64 generation = FGeneration;
    auto step = [this, generation, then = std::move(then)] {
        if (generation == FGeneration && then)
            then();
    };
    if (report)
        emit errorReport(text);
    else
        emit errorMessage(text);
    // The prompt calls the step once the member has read the message. A scripted prompt calls it
    // at once.
    Prompt().Tell(report ? TPromptKind::Report : TPromptKind::Error, text, std::move(step));
}

void TConnectionSession::SetPrompt(TPrompt* prompt)
{
    FPrompt = prompt;
}

TPrompt& TConnectionSession::Prompt() const
{
    // A null FPrompt falls back to the scripted prompt, so callers always have a prompt.
    return FPrompt ? *FPrompt : FScriptedPrompt;
}

void TConnectionSession::SetLoginPages(TLoginPageSource* pages)
{
    if (FPages == pages)
        return;
    // The driver lets go of its page before the outgoing source closes it.
    FDriver->SetPage(nullptr);
    if (FPages)
        FPages->ClosePage();
    FPages = pages;
}

QString TConnectionSession::NoLoginPageMessage()
{
    return QStringLiteral("このプロバイダはログインページでログインします。\r\n"
                          "ログインページを表示できる画面で Velmira 2 を起動してください。");
}

void TConnectionSession::Connect(const TListRequest& request)
{
    if (FState != TSessionState::Idle)
        return; // one connection at a time, and not before the last one has fully ended
    const TNaviSettings& s = FSettings;
    // Credit billing finds its course by itself, as the options dialog tells the member.
    if (s.gProvider == -1 || (s.gCourse == -1 && s.gProvider != pvCredit)) {
        ConnectFailed(QStringLiteral("プロバイダとコースの設定がされていません。\r\n処理を中止します。"),
                      TFailureClass::Settings);
        return;
    }
    // AllLatest needs no kinds. Otherwise at least one kind must be true.
    if (!request.AllLatest &&
        std::none_of(request.Kinds.begin(), request.Kinds.end(), [](bool k) { return k; })) {
        ConnectFailed(QStringLiteral("データ種別が一つも選択されていません。\r\n処理を中止します。"),
                      TFailureClass::Settings);
        return;
    }
    // The generation rises only once the checks have passed, so refused Connects leave it
    // untouched.
    ++FGeneration;
    FRequest = request;
    // Starts as the stored course. The credit road may replace it in AccessProven.
    FConnectionCourse = s.gCourse;
    if (s.gProvider != pvCredit) {
        // Without a page source the message is not empty, so the code returns before FPages is
        // dereferenced.
        const QString problem = FPages ? FPages->PageProblem() : NoLoginPageMessage();
        if (!problem.isEmpty()) {
            ConnectFailed(problem, TFailureClass::Generic);
            return;
        }
        SetState(TSessionState::LoggingIn);
        FLogin = FDriver.get();
        FDriver->SetPage(FPages->OpenPage(*FDriver));
        // The login begins only after the push to the login page has finished, and only if no
        // Abort came in between.
        Push(TPage::Login, false, [this] { FLogin->Begin(); });
        return;
    }
    SetState(TSessionState::CheckingCredit);
    FLogin = FCredit;
    FCredit->Begin();
}

void TConnectionSession::ShowLoginInstruction(const QString& text)
{
    emit loginInstruction(text);
}

void TConnectionSession::AskYesNo(const QString& message, std::function<void(bool yes)> then)
{
    ::AskYesNo(Prompt(), message, std::move(then));
}

void TConnectionSession::OpenOutside(const QString& url)
{
    if (FPages)
        FPages->OpenOutside(url);
}

void TConnectionSession::AccessProven()
{
    // A road's report that arrives after an Abort, or after the state has moved on, is ignored.
    if (FState != TSessionState::LoggingIn && FState != TSessionState::CheckingCredit)
        return;
    if (FLogin == FCredit) {
        FConnectionCourse = FCredit->Course();
        // No browser is shown to this member: what an earlier one showed goes.
        FDriver->SetPage(nullptr);
        if (FPages)
            FPages->ClosePage();
    }
    SetState(TSessionState::FetchingList);
    // The model is emptied before loggedIn, so views show an empty list until ListBuilt.
    FModel->Clear();
    emit loggedIn();
    Push(TPage::Download, false, [this] { FetchList(); });
}

void TConnectionSession::AccessRefused(const QString& message, TFailureClass failure)
{
    if (FState != TSessionState::LoggingIn && FState != TSessionState::CheckingCredit)
        return;
    FLogin = nullptr;
    // The course goes back to the stored one, undoing any credit search.
    FConnectionCourse = FSettings.gCourse;
    SetState(TSessionState::Idle);
    ConnectFailed(message, failure);
}

void TConnectionSession::ConnectFailed(const QString& message, TFailureClass failure,
                                       std::function<void()> then)
{
    // Said first; whoever follows the failure (an unattended run that ends) hears it once the
    // member has read it.
    Tell(message, false, [this, failure, then = std::move(then)] {
        // The caller's follow-up (ListFetched passes Abort) runs before connectionFailed is sent.
        if (then)
            then();
        emit connectionFailed(failure);
    });
}

void TConnectionSession::LoginAbandoned()
{
    Abort();
}

void TConnectionSession::FetchList()
{
    // Catalogue entries are looked up by the connection's course, which may differ from the stored
    // one.
    const auto entry = [this](int kind) {
        return FCatalogue
            .gProviderTable[TProviderCatalogue::EntryIndex(kind, FSettings.gProvider, FConnectionCourse)];
    };
    FClient->SetCredentials(DecryptText(entry(ukDownloadUser), 2), DecryptText(entry(ukDownloadPass), 2));
    FSettingsCopy = FSettings.gWorkDir + QStringLiteral("settei.tmp");
    const QString address = ResolveAddress(
        DecryptText(FSettings.gNewData ? FCatalogue.gSettingsUrl2 : FCatalogue.gSettingsUrl, 2));
    TTransferRequest settingsFile;
    settingsFile.Url = address;
    settingsFile.Path = FSettingsCopy;
    settingsFile.MaxBytes = MaxSettingsFileBytes;
    settingsFile.Bounded = true;
    TTransferCalls calls;
    // Progress from a transfer of an older generation is not announced.
    calls.Progress = [this, generation = FGeneration](qint64 received, qint64 announced) {
        if (generation == FGeneration)
            emit fileProgress(received, announced);
    };
    calls.Done = [this](const TTransferResult& result) {
        if (!Waited(result)) {
            // The settings file came after all, for a connection that has ended: its copy goes.
            if (result.Ok())
                QFile::remove(result.Path);
        } else if (FState == TSessionState::FetchingList) {
            ListFetched(result);
        }
    };
    // Only the answer with this id passes Waited. Abort sets FWaitingFor to 0.
    FWaitingFor = FClient->Submit(settingsFile, this, std::move(calls));
}

void TConnectionSession::ListFetched(const TTransferResult& result)
{
    // Kept in a local because the worker removes the file itself after reading it.
    const QString copy = FSettingsCopy;
    if (!result.Ok()) {
        QFile::remove(copy);
        // The member reads why, then the connection ends.
        ConnectFailed(FSettings.gNewData
                          ? QStringLiteral("設定ファイル2が取得できませんでした。処理を中止します。")
                          : QStringLiteral("設定ファイルが取得できませんでした。処理を中止します。"),
                      FailureClassOf(result), [this] { Abort(); });
        return;
    }
    // A long file takes a moment to read: the window goes on painting and Abort stays possible.
    // The worker has copies of everything it reads; until it ends, Connect is not offered again,
    // so it never meets the copy of a later connection.
    auto built = std::make_shared<TBuiltFileList>();
    TNaviSettings settings = FSettings;
    settings.gCourse = FConnectionCourse; // the course this connection found, when it looked for one
    // The worker reads the copy, deletes it, and writes its list into the shared result. A failed
    // open gives empty bytes to BuildFileList.
    FBuilder = QThread::create(
        [built, copy, settings = std::move(settings), request = FRequest, today = Clock::Today()] {
            QByteArray bytes;
            QFile file(copy);
            if (file.open(QIODevice::ReadOnly))
                bytes = file.readAll();
            file.close();
            QFile::remove(copy);
            *built = BuildFileList(bytes, settings, request, today);
        });
    const quint64 generation = FGeneration;
    // The finished handler runs on the session's own thread. If the connection is still the same
    // one and still fetching, the list is handed over. Otherwise the handler only completes an
    // Ending.
    connect(FBuilder, &QThread::finished, this, [this, built, generation] {
        FBuilder->deleteLater();
        FBuilder = nullptr;
        if (generation == FGeneration && FState == TSessionState::FetchingList)
            ListBuilt(std::move(*built));
        else if (FState == TSessionState::Ending && !FClient->IsBusy())
            SetState(TSessionState::Idle);
    });
    FBuilder->start();
    // The pair 0, -1 tells the window the file is now being read.
    emit fileProgress(0, -1);
}

void TConnectionSession::ListBuilt(TBuiltFileList&& list)
{
    FModel->Reset(std::move(list.FFiles), list.Latest);
    SetState(TSessionState::Listed);
    emit listReady(list.Announcements, list.Latest);
}

void TConnectionSession::StartRun(const QList<bool>& ticked, bool newOnly)
{
    if (FState != TSessionState::Listed && FState != TSessionState::RunDone)
        return; // one run at a time
    // Rows past the end of ticked are unticked. Example: 3 rows with ticked {true} tick row 0 and
    // untick rows 1 and 2.
    for (int i = 0; i < FModel->Count(); ++i)
        FModel->setData(FModel->index(i, TRunModel::colTick),
                        i < ticked.size() && ticked[i] ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    BeginRun(newOnly);
}

void TConnectionSession::TickFailed()
{
    FModel->TickFailed();
}

const TRunCounts& TConnectionSession::LastRun() const
{
    // A shared empty count stands in before any run has been made.
    static const TRunCounts none;
    return FRun ? FRun->Counts() : none;
}

void TConnectionSession::BeginRun(bool newOnly)
{
    if (FState != TSessionState::Listed && FState != TSessionState::RunDone)
        return; // one run at a time
    // The previous run is deleted later, not at once, because its signals may still be on their
    // way. FRun is a QPointer, so it does not dangle.
    if (FRun)
        FRun->deleteLater();
    FRun = new TTransferRun(
        *FModel, *FClient, FSettings,
        [this](const QString& text, bool report, std::function<void()> read) {
            Tell(text, report, std::move(read));
        },
        this);
    connect(FRun, &TTransferRun::started, this, &TConnectionSession::runStarted);
    connect(FRun, &TTransferRun::fileStarted, this, &TConnectionSession::fileStarted);
    connect(FRun, &TTransferRun::fileEnded, this, &TConnectionSession::fileEnded);
    connect(FRun, &TTransferRun::progressChanged, this, &TConnectionSession::runProgress);
    connect(FRun, &TTransferRun::paceLowered, this, &TConnectionSession::paceLowered);
    connect(FRun, &TTransferRun::paceRaised, this, &TConnectionSession::paceRaised);
    // Captured so that each handler reports the counts of its own run, not of whatever FRun holds
    // later.
    const TTransferRun* run = FRun;
    connect(FRun, &TTransferRun::ended, this, [this, run] {
        SetState(TSessionState::RunDone);
        emit runEnded(run->Counts());
    });
    connect(FRun, &TTransferRun::settled, this, [this, run] { emit abortedRunSettled(run->Counts()); });
    SetState(TSessionState::Running);
    FRun->SetNewOnly(newOnly);
    FRun->Start();
}

bool TConnectionSession::Waited(const TTransferResult& result)
{
    // Id 0 never counts as awaited. A matching id is cleared, so the same result is accepted only
    // once.
    if (result.Id == 0 || result.Id != FWaitingFor)
        return false; // an Abort or a new connection came first
    FWaitingFor = 0;
    return true;
}

void TConnectionSession::Abort()
{
    // Repeated Aborts, and Aborts with no connection, do nothing.
    if (FState == TSessionState::Idle || FState == TSessionState::Ending)
        return;
    ++FGeneration;
    if (FState == TSessionState::Running && FRun)
        FRun->Abort();
    if (FLogin)
        std::exchange(FLogin, nullptr)->Cancel();
    FWaitingFor = 0;
    FClient->Abort();
    FClient->ClearCredentials();
    // Until every answer is in, Connect is not offered again.
    const bool waiting = FClient->IsBusy() || FBuilder;
    SetState(waiting ? TSessionState::Ending : TSessionState::Idle);
    emit aborted();
    // The start page is pushed with no step to follow.
    Push(TPage::Start, true, {});
}
