#include "session/ConnectionSession.h"

#include "catalogue/Endpoints.h"
#include "catalogue/ProviderCatalogue.h"
#include "download/SettingsFile.h"
#include "settings/NaviSettings.h"
#include "util/AnsiText.h"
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

TConnectionSession::TConnectionSession(TNaviSettings& settings, TProviderCatalogue& catalogue,
                                       const TTransferOptions& options, QObject* parent)
    : QObject(parent), FSettings(settings), FCatalogue(catalogue), FClient(new TTransferClient(this)),
      FModel(new TRunModel(this))
{
    FClient->SetOptions(options);
    // Until every answer is in, Connect is not offered again.
    connect(FClient, &TTransferClient::idle, this, [this] {
        if (FState == TSessionState::Ending && !FBuilder)
            SetState(TSessionState::Idle);
    });
}

TConnectionSession::~TConnectionSession()
{
    if (FBuilder) {
        FBuilder->wait(); // it holds nothing of ours but its own copies; it only has to end
        delete FBuilder;
    }
}

void TConnectionSession::SweepWorkDir(const QString& workDir)
{
    RemoveStaleTransferFiles(workDir);
    QFile::remove(AddPathDelimiter(workDir) + QStringLiteral("settei.tmp"));
}

void TConnectionSession::SetState(TSessionState state)
{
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
    auto step = [this, generation, then = std::move(then)] {
        if (generation == FGeneration && then)
            then();
    };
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
    Prompt().Tell(report ? TPromptKind::Report : TPromptKind::Error, text, std::move(step));
}

void TConnectionSession::SetPrompt(TPrompt* prompt)
{
    FPrompt = prompt;
}

TPrompt& TConnectionSession::Prompt() const
{
    return FPrompt ? *FPrompt : FScriptedPrompt;
}

bool TConnectionSession::IsCreditLoginOK(const QByteArray& headerText, const QByteArray& body)
{
    return headerText.contains(" OK") && body.contains(ToAnsi(QStringLiteral("フレーム")));
}

namespace {

// The course in the credit messages: "(Aコース)" and so on, nothing for no course.
QString CreditCourseLabel(int course)
{
    static const char* const labels[CourseCount] = {"(Aコース)", "(Bコース)", "(Cコース)"};
    return course >= 0 && course < CourseCount ? QString::fromUtf8(labels[course]) : QString();
}

} // namespace

QString TConnectionSession::CreditErrorMessage(int course)
{
    return QStringLiteral("クレジット課金") + CreditCourseLabel(course) +
           QStringLiteral("で認証エラーが発生しました。\r\n設定したユーザーIDとパスワードをご確認ください。");
}

QString TConnectionSession::CreditServerMessage(int course, const TTransferResult& result)
{
    return QStringLiteral("クレジット課金") + CreditCourseLabel(course) +
           QStringLiteral("のサーバーに接続できないか、サーバーがエラーを返しました。\r\n（") +
           RunText::FailureReason(result) +
           QStringLiteral("）\r\nしばらくしてから、もう一度接続してください。");
}

void TConnectionSession::Connect(const TListRequest& request)
{
    if (FState != TSessionState::Idle)
        return; // one connection at a time, and not before the last one has fully ended
    const TNaviSettings& s = FSettings;
    // Credit billing finds its course by itself, as the options dialog tells the member.
    if (s.gProvider == -1 || (s.gCourse == -1 && s.gProvider != pvCredit)) {
        Tell(QStringLiteral("プロバイダとコースの設定がされていません。\r\n処理を中止します。"), false, {});
        return;
    }
    if (!request.AllLatest &&
        std::none_of(request.Kinds.begin(), request.Kinds.end(), [](bool k) { return k; })) {
        Tell(QStringLiteral("データ種別が一つも選択されていません。\r\n処理を中止します。"), false, {});
        return;
    }
    ++FGeneration;
    FRequest = request;
    FConnectionCourse = s.gCourse;
    if (s.gProvider != pvCredit) {
        if (const QString problem = BrowserProblem ? BrowserProblem() : QString(); !problem.isEmpty()) {
            Tell(problem, false, {});
            return;
        }
        SetState(TSessionState::LoggingIn);
        emit loginPrepared();
        Push(TPage::Login, false, [this] { emit loginStarted(); });
        return;
    }
    CheckCredit();
}

void TConnectionSession::CheckCredit()
{
    const TNaviSettings& s = FSettings;
    // The member page of the stored course is asked first, then the others in their order; the
    // first that takes the member is this connection's course.
    FCreditCourses.clear();
    if (IsProviderCourseSet(s.gProvider, s.gCourse))
        FCreditCourses.append(s.gCourse);
    for (int course = 0; course < CourseCount; ++course)
        if (course != s.gCourse)
            FCreditCourses.append(course);
    SetState(TSessionState::CheckingCredit);
    FClient->SetCredentials(s.gUserName, s.gPass);
    TryNextCreditCourse();
}

void TConnectionSession::TryNextCreditCourse()
{
    FConnectionCourse = FCreditCourses.takeFirst();
    TTransferRequest memberPage;
    memberPage.Url =
        FCatalogue.gProviderTable[TProviderCatalogue::EntryIndex(ukMemberPage, pvCredit, FConnectionCourse)];
    memberPage.Bounded = true;
    FWaitingFor = FClient->Submit(memberPage, this, [this](const TTransferResult& result) {
        if (Waited(result) && FState == TSessionState::CheckingCredit)
            CreditChecked(result);
    });
}

void TConnectionSession::LoginCompleted()
{
    if (FState != TSessionState::LoggingIn && FState != TSessionState::CheckingCredit)
        return;
    SetState(TSessionState::FetchingList);
    FModel->Clear();
    emit loggedIn();
    Push(TPage::Download, false, [this] { FetchList(); });
}

void TConnectionSession::FetchList()
{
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
    FWaitingFor = FClient->Submit(settingsFile, this, std::move(calls));
}

void TConnectionSession::ListFetched(const TTransferResult& result)
{
    const QString copy = FSettingsCopy;
    if (!result.Ok()) {
        QFile::remove(copy);
        // The member reads why, then the connection ends.
        Tell(FSettings.gNewData ? QStringLiteral("設定ファイル2が取得できませんでした。処理を中止します。")
                                : QStringLiteral("設定ファイルが取得できませんでした。処理を中止します。"),
             false, [this] { Abort(); });
        return;
    }
    // A long file takes a moment to read: the window goes on painting and Abort stays possible.
    // The worker has copies of everything it reads; until it ends, Connect is not offered again,
    // so it never meets the copy of a later connection.
    auto built = std::make_shared<TBuiltFileList>();
    TNaviSettings settings = FSettings;
    settings.gCourse = FConnectionCourse; // the course this connection found, when it looked for one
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
    connect(FBuilder, &QThread::finished, this, [this, built, generation] {
        FBuilder->deleteLater();
        FBuilder = nullptr;
        if (generation == FGeneration && FState == TSessionState::FetchingList)
            ListBuilt(std::move(*built));
        else if (FState == TSessionState::Ending && !FClient->IsBusy())
            SetState(TSessionState::Idle);
    });
    FBuilder->start();
    emit fileProgress(0, -1);
}

void TConnectionSession::ListBuilt(TBuiltFileList&& list)
{
    FModel->Reset(std::move(list.FFiles), list.Latest);
    SetState(TSessionState::Listed);
    emit listReady(list.Announcements, list.Latest);
}

void TConnectionSession::StartRun(const QList<bool>& ticked)
{
    if (FState != TSessionState::Listed && FState != TSessionState::RunDone)
        return; // one run at a time
    for (int i = 0; i < FModel->Count(); ++i)
        FModel->setData(FModel->index(i, TRunModel::colTick),
                        i < ticked.size() && ticked[i] ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    StartRun();
}

void TConnectionSession::TickFailed()
{
    FModel->TickFailed();
}

const TRunCounts& TConnectionSession::LastRun() const
{
    static const TRunCounts none;
    return FRun ? FRun->Counts() : none;
}

void TConnectionSession::StartRun()
{
    if (FState != TSessionState::Listed && FState != TSessionState::RunDone)
        return; // one run at a time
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
    const TTransferRun* run = FRun;
    connect(FRun, &TTransferRun::ended, this, [this, run] {
        SetState(TSessionState::RunDone);
        emit runEnded(run->Counts());
    });
    connect(FRun, &TTransferRun::settled, this, [this, run] { emit abortedRunSettled(run->Counts()); });
    SetState(TSessionState::Running);
    FRun->Start();
}

bool TConnectionSession::Waited(const TTransferResult& result)
{
    if (result.Id == 0 || result.Id != FWaitingFor)
        return false; // an Abort or a new connection came first
    FWaitingFor = 0;
    return true;
}

void TConnectionSession::CreditChecked(const TTransferResult& result)
{
    if (result.Ok() && IsCreditLoginOK(result.HeaderText, result.Body)) {
        emit creditAccepted();
        LoginCompleted();
        return;
    }
    // The member page refused the member (or did not prove the login): the next course is asked;
    // when none is left, the text's message. Anything else is the server's or the network's
    // doing: the search ends there and says so, naming the course whose page could not be asked.
    const bool refused = result.Ok() || (result.Error == TTransferError::HttpStatus &&
                                         (result.Status == 401 || result.Status == 403));
    if (refused && !FCreditCourses.isEmpty()) {
        TryNextCreditCourse();
        return;
    }
    const int failedCourse = FConnectionCourse;
    FConnectionCourse = FSettings.gCourse;
    SetState(TSessionState::Idle);
    Tell(refused ? CreditErrorMessage(FSettings.gCourse) : CreditServerMessage(failedCourse, result), false,
         {});
}

void TConnectionSession::Abort()
{
    if (FState == TSessionState::Idle || FState == TSessionState::Ending)
        return;
    ++FGeneration;
    if (FState == TSessionState::Running && FRun)
        FRun->Abort();
    FWaitingFor = 0;
    FClient->Abort();
    FClient->ClearCredentials();
    // Until every answer is in, Connect is not offered again.
    const bool waiting = FClient->IsBusy() || FBuilder;
    SetState(waiting ? TSessionState::Ending : TSessionState::Idle);
    emit aborted();
    Push(TPage::Start, true, {});
}
