#include "session/ConnectionSession.h"

#include "download/SettingsFile.h"
#include "login/Endpoints.h"
#include "login/ProviderCatalogue.h"
#include "settings/NaviSettings.h"
#include "util/AnsiText.h"
#include "util/Clock.h"
#include "util/Paths.h"
#include "util/TextCipher.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <memory>

TConnectionSession::TConnectionSession(TNaviSettings& settings, TProviderCatalogue& catalogue,
                                       QObject* parent)
    : QObject(parent), FSettings(settings), FCatalogue(catalogue), FClient(new TTransferClient(this))
{
    connect(FClient, &TTransferClient::finished, this, &TConnectionSession::TransferFinished);
    connect(FClient, &TTransferClient::progress, this, [this](quint64 id, qint64 received, qint64 announced) {
        const quint64 current =
            FState == TSessionState::Running && !FInFlight.isEmpty() ? FInFlight.first().first : FWaitingFor;
        if (id == current)
            emit fileProgress(received, announced);
    });
}

TConnectionSession::~TConnectionSession()
{
    if (FBuilder) {
        FBuilder->wait(); // it holds nothing of ours but its own copies; it only has to end
        delete FBuilder;
    }
}

void TConnectionSession::SetState(TSessionState state)
{
    if (FState == state)
        return;
    FState = state;
    emit stateChanged(state);
}

void TConnectionSession::Push(int page, bool back, std::function<void()> then)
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

bool TConnectionSession::IsCreditLoginOK(const QByteArray& headerText, const QByteArray& body)
{
    return headerText.contains(" OK") && body.contains(ToAnsi(QStringLiteral("フレーム")));
}

QString TConnectionSession::CreditErrorMessage(int course)
{
    static const char* const labels[CourseCount] = {"(Aコース)", "(Bコース)", "(Cコース)"};
    const QString label = course >= 0 && course < CourseCount ? QString::fromUtf8(labels[course]) : QString();
    return QStringLiteral("クレジット課金") + label +
           QStringLiteral("で認証エラーが発生しました。\r\n設定したユーザーIDとパスワードをご確認ください。");
}

void TConnectionSession::Connect(const TListRequest& request)
{
    if (FState != TSessionState::Idle)
        return; // one connection at a time, and not before the last one has fully ended
    const TNaviSettings& s = FSettings;
    // Credit billing finds its course by itself, as the options dialog tells the member.
    if (s.gProvider == -1 || (s.gCourse == -1 && s.gProvider != pvCredit)) {
        emit errorMessage(QStringLiteral("プロバイダとコースの設定がされていません。\r\n処理を中止します。"));
        return;
    }
    if (!request.AllLatest &&
        std::none_of(request.Kinds.begin(), request.Kinds.end(), [](bool k) { return k; })) {
        emit errorMessage(QStringLiteral("データ種別が一つも選択されていません。\r\n処理を中止します。"));
        return;
    }
    ++FGeneration;
    FRequest = request;
    FAbort = false;
    FConnectionCourse = s.gCourse;
    if (s.gProvider != pvCredit) {
        SetState(TSessionState::LoggingIn);
        emit loginPrepared();
        Push(1, false, [this] { emit loginStarted(); });
        return;
    }
    CheckCredit();
}

void TConnectionSession::CheckCredit()
{
    const TNaviSettings& s = FSettings;
    FCreditCourses.clear();
    if (s.gCourse == -1)
        FCreditCourses = {0, 1, 2}; // the first course whose member page takes the member
    else if (IsProviderCourseSet(s.gProvider, s.gCourse))
        FCreditCourses = {s.gCourse};
    if (FCreditCourses.isEmpty()) {
        emit errorMessage(CreditErrorMessage(s.gCourse));
        return;
    }
    SetState(TSessionState::CheckingCredit);
    FClient->SetCredentials(s.gUserName, s.gPass);
    TryNextCreditCourse();
}

void TConnectionSession::TryNextCreditCourse()
{
    FConnectionCourse = FCreditCourses.takeFirst();
    FWaitingFor = FClient->Get(
        FCatalogue.gProviderTable[TProviderCatalogue::EntryIndex(ukMemberPage, pvCredit, FConnectionCourse)]);
}

void TConnectionSession::LoginCompleted()
{
    if (FState != TSessionState::LoggingIn && FState != TSessionState::CheckingCredit)
        return;
    SetState(TSessionState::FetchingList);
    emit loggedIn();
    Push(2, false, [this] { FetchList(); });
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
    FWaitingFor = FClient->Download(address, FSettingsCopy, false, MaxSettingsFileBytes);
}

void TConnectionSession::ListFetched(const TTransferResult& result)
{
    const QString copy = FSettingsCopy;
    if (!result.Ok()) {
        QFile::remove(copy);
        emit errorMessage(FSettings.gNewData
                              ? QStringLiteral("設定ファイル2が取得できませんでした。処理を中止します。")
                              : QStringLiteral("設定ファイルが取得できませんでした。処理を中止します。"));
        Abort();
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
    FCourse = std::move(list.FCourse);
    FBaseUrl = std::move(list.FBaseUrl);
    FFiles = std::move(list.FFiles);
    SetState(TSessionState::Listed);
    emit listReady(list.Announcements, list.Latest);
}

void TConnectionSession::StartRun(const QList<bool>& ticked)
{
    if (FState != TSessionState::Listed && FState != TSessionState::RunDone)
        return; // one run at a time
    FTicked = ticked;
    FTicked.resize(FFiles.size());
    for (int i = 0; i < FFiles.size(); ++i)
        FFiles[i].Checked = FTicked[i];
    FNext = 0;
    FInFlight.clear();
    FAbort = false;
    FCleanedFolders.clear();
    FRun = {};
    FRun.Ticked = int(std::count(FTicked.begin(), FTicked.end(), true));
    SetState(TSessionState::Running);
    emit runStarted(FRun.Ticked);
    NextFile();
}

void TConnectionSession::Enqueue(int index)
{
    const TVelm& entry = FFiles[index];
    if (!FCleanedFolders.contains(entry.SaveDir)) {
        FCleanedFolders.insert(entry.SaveDir);
        RemoveStaleTransferFiles(entry.SaveDir);
    }
    const quint64 id = FClient->Download(entry.Url, AddPathDelimiter(entry.SaveDir) + entry.FileName, true);
    FInFlight.append({id, index});
}

void TConnectionSession::NextFile()
{
    while (FNext < FFiles.size()) {
        if (FAbort)
            return;
        const int index = FNext++;
        if (!FTicked[index])
            continue;
        const TVelm entry = FFiles[index];
        // A name the server offers that is not a plain file name is never written anywhere.
        const QString refused = RefusedFileNameReason(entry.FileName);
        if (!refused.isEmpty()) {
            Ended(index, rmFailed, refused);
            continue;
        }
        if (entry.SaveDir.isEmpty()) {
            EndRun(true);
            emit errorReport(QStringLiteral("ディレクトリを作成できません"));
            return;
        }
        if (!ForceDirectories(entry.SaveDir)) {
            emit errorMessage(entry.KindName + QStringLiteral("データの保存先フォルダがありません。"));
            if (FState != TSessionState::Running)
                return; // aborted while the message was up
            Ended(index, -1, QString());
            continue;
        }
        if (!FSettings.gOverwrite && QFileInfo::exists(AddPathDelimiter(entry.SaveDir) + entry.FileName)) {
            Ended(index, rmSkipped, QString());
            continue;
        }
        Enqueue(index);
        emit fileStarted(index);
        Prefetch();
        return;
    }
    EndRun();
}

void TConnectionSession::Prefetch()
{
    // The next ticked files are queued behind the one in transfer when nothing about them needs
    // the member's eye, so the client goes from file to file without waiting for this thread.
    while (FInFlight.size() <= QueuedAhead) {
        int index = FNext;
        while (index < FFiles.size() && !FTicked[index])
            ++index;
        if (index >= FFiles.size())
            return;
        const TVelm& entry = FFiles[index];
        if (!IsPlainFileName(entry.FileName) || entry.SaveDir.isEmpty() || !FSettings.gOverwrite ||
            !ForceDirectories(entry.SaveDir))
            return; // its turn comes in order, with whatever it has to say
        FNext = index + 1;
        Enqueue(index);
    }
}

void TConnectionSession::FileFetched(const TTransferResult& result)
{
    const int index = FInFlight.takeFirst().second;
    Ended(index, result.Ok() ? rmDone : rmFailed, result.Ok() ? QString() : FailureReason(result));
    if (result.Error == TTransferError::Write) {
        // The member's folder cannot take files: further files would fail alike.
        FClient->Abort();
        FInFlight.clear();
        EndRun(true);
        emit errorReport(result.Detail);
        return;
    }
    if (FInFlight.isEmpty()) {
        NextFile();
        return;
    }
    emit fileStarted(FInFlight.first().second);
    Prefetch();
}

void TConnectionSession::Ended(int index, int mark, const QString& reason)
{
    switch (mark) {
    case rmDone:
        ++FRun.Done;
        break;
    case rmSkipped:
        ++FRun.Skipped;
        break;
    default: // failed, or counted without a mark when its folder could not be made
        ++FRun.Failed;
        break;
    }
    emit fileEnded(index, mark, reason);
}

void TConnectionSession::EndRun(bool stopped)
{
    FRun.Stopped = stopped;
    SetState(TSessionState::RunDone);
    emit runEnded();
}

QString TConnectionSession::FailureReason(const TTransferResult& result)
{
    switch (result.Error) {
    case TTransferError::None:
        return {};
    case TTransferError::HttpStatus:
        return QStringLiteral("サーバーがファイルを渡しませんでした（HTTP %1）").arg(result.Status);
    case TTransferError::Timeout:
        return QStringLiteral("サーバーからの応答が途絶えたため中断しました（タイムアウト）");
    case TTransferError::ConnectionLost:
        return QStringLiteral("転送の途中で接続が切れました");
    case TTransferError::Connect:
        return QStringLiteral("サーバーに接続できませんでした");
    case TTransferError::TooLarge:
        return QStringLiteral("ファイルが大きすぎます");
    case TTransferError::Write:
        return QStringLiteral("ファイルを保存できません: %1").arg(result.Detail);
    case TTransferError::Redirect:
        return QStringLiteral("サーバーの転送先が正しくありません");
    case TTransferError::BadAddress:
        return QStringLiteral("ファイルのアドレスが正しくありません");
    case TTransferError::Aborted:
        return QStringLiteral("中止しました");
    }
    return {};
}

void TConnectionSession::TransferFinished(const TTransferResult& result)
{
    if (FState != TSessionState::Running && FState != TSessionState::Ending) {
        if (result.Id != FWaitingFor)
            return;
        FWaitingFor = 0;
    }
    switch (FState) {
    case TSessionState::CheckingCredit:
        if (result.Ok() && IsCreditLoginOK(result.HeaderText, result.Body)) {
            emit creditAccepted();
            LoginCompleted();
            return;
        }
        if (!FCreditCourses.isEmpty() && result.Error != TTransferError::Aborted) {
            TryNextCreditCourse();
            return;
        }
        FConnectionCourse = FSettings.gCourse;
        SetState(TSessionState::Idle);
        emit errorMessage(CreditErrorMessage(FSettings.gCourse));
        return;
    case TSessionState::FetchingList:
        ListFetched(result);
        return;
    case TSessionState::Running:
        if (!FInFlight.isEmpty() && FInFlight.first().first == result.Id)
            FileFetched(result);
        return;
    case TSessionState::Ending:
        if (!FClient->IsBusy() && !FBuilder)
            SetState(TSessionState::Idle);
        return;
    default:
        return;
    }
}

void TConnectionSession::Abort()
{
    if (FState == TSessionState::Idle || FState == TSessionState::Ending)
        return;
    ++FGeneration;
    FAbort = true;
    const bool waiting = FClient->IsBusy() || FBuilder;
    FClient->Abort();
    FClient->ClearCredentials();
    if (FState == TSessionState::Running && !FInFlight.isEmpty()) {
        // The file in transfer counts as failed; no further file starts.
        TTransferResult aborted;
        aborted.Error = TTransferError::Aborted;
        Ended(FInFlight.first().second, rmFailed, FailureReason(aborted));
        FRun.Stopped = true;
    }
    FInFlight.clear();
    // Until the transfer in progress has answered, Connect is not offered again.
    SetState(waiting ? TSessionState::Ending : TSessionState::Idle);
    emit aborted();
    Push(0, true, {});
}
