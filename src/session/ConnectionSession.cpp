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
                                       QObject* parent)
    : QObject(parent), FSettings(settings), FCatalogue(catalogue), FClient(new TTransferClient(this)),
      FModel(new TRunModel(this))
{
    connect(FClient, &TTransferClient::finished, this, &TConnectionSession::TransferFinished);
    connect(FClient, &TTransferClient::started, this, &TConnectionSession::TransferStarted);
    connect(FClient, &TTransferClient::progress, this, &TConnectionSession::TransferProgress);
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
           FailureReason(result) +
           QStringLiteral("）\r\nしばらくしてから、もう一度接続してください。");
}

QString TConnectionSession::SizeText(qint64 bytes)
{
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    if (bytes < 1024)
        return japanese.toString(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024)
        return japanese.toString(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (bytes < qint64(1024) * 1024 * 1024)
        return japanese.toString(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
    return japanese.toString(double(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', 2) + QStringLiteral(" GB");
}

QString TConnectionSession::DurationText(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    if (seconds < 60)
        return QStringLiteral("%1秒").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1分%2秒").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1時間%2分").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
}

QString TConnectionSession::RunSummary(const TRunCounts& run)
{
    return QStringLiteral("完了 %1件・既存 %2件・失敗 %3件・未実行 %4件（%5、%6）")
        .arg(run.Done)
        .arg(run.Skipped)
        .arg(run.Failed)
        .arg(run.NotStarted())
        .arg(SizeText(run.Bytes), DurationText((run.ElapsedMs + 500) / 1000));
}

QString TConnectionSession::UnreachableMessage()
{
    return QStringLiteral("サーバーに接続できないため、ダウンロードを中止しました。\r\n"
                          "ネットワークの接続を確かめて、しばらくしてからもう一度お試しください。");
}

QString TConnectionSession::NoFolderMessage(const QString& kindName, const QString& folder, int systemError)
{
    QString text = kindName + QStringLiteral("データの保存先フォルダがありません。\r\n") +
                   QDir::toNativeSeparators(folder);
    if (systemError != 0)
        text += QStringLiteral("\r\n") + SystemErrorText(systemError);
    return text;
}

QString TConnectionSession::DiskFullMessage(const QString& folder)
{
    return QStringLiteral("ディスクの空き容量が足りないため、ダウンロードを中止しました。\r\n"
                          "空き容量を増やしてから、もう一度お試しください。\r\n保存先: ") +
           QDir::toNativeSeparators(folder);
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
        if (const QString problem = BrowserProblem ? BrowserProblem() : QString(); !problem.isEmpty()) {
            emit errorMessage(problem);
            return;
        }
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
    FWaitingFor = FClient->Get(
        FCatalogue.gProviderTable[TProviderCatalogue::EntryIndex(ukMemberPage, pvCredit, FConnectionCourse)],
        true);
}

void TConnectionSession::LoginCompleted()
{
    if (FState != TSessionState::LoggingIn && FState != TSessionState::CheckingCredit)
        return;
    SetState(TSessionState::FetchingList);
    FModel->Clear();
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
    TTransferRequest settingsFile;
    settingsFile.Url = address;
    settingsFile.Path = FSettingsCopy;
    settingsFile.MaxBytes = MaxSettingsFileBytes;
    settingsFile.Bounded = true;
    FWaitingFor = FClient->Submit(settingsFile);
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
    FModel->Reset(std::move(list.FFiles), list.Latest);
    SetState(TSessionState::Listed);
    emit listReady(list.Announcements, list.Latest);
}

void TConnectionSession::StartRun(const QList<bool>& ticked)
{
    if (FState != TSessionState::Listed && FState != TSessionState::RunDone)
        return; // one run at a time
    for (int i = 0; i < FModel->Count(); ++i)
        FModel->SetTicked(i, i < ticked.size() && ticked[i]);
    StartRun();
}

void TConnectionSession::TickFailed()
{
    if (FState == TSessionState::Running)
        return;
    for (int i = 0; i < FModel->Count(); ++i)
        FModel->SetTicked(i, FModel->State(i) == TRowState::Failed);
}

void TConnectionSession::SetTicked(int row, bool ticked)
{
    if (FState != TSessionState::Running)
        FModel->SetTicked(row, ticked);
}

void TConnectionSession::SetAllTicked(bool ticked)
{
    if (FState != TSessionState::Running)
        FModel->SetAllTicked(ticked);
}

void TConnectionSession::StartRun()
{
    if (FState != TSessionState::Listed && FState != TSessionState::RunDone)
        return; // one run at a time
    // The run's files are the ones ticked now; the ticks are locked until it ends.
    FTicked.assign(size_t(FModel->Count()), false);
    for (int i = 0; i < FModel->Count(); ++i) {
        FTicked[size_t(i)] = FModel->IsTicked(i);
        if (FTicked[size_t(i)])
            FModel->SetState(i, TRowState::Waiting, FModel->Reason(i));
    }
    FModel->Flush();
    FNext = 0;
    FRequests.clear();
    FCurrent = 0;
    FConnectFailures = 0;
    FHold = false;
    FMessages.clear();
    FFolderToldKinds.clear();
    FAbort = false;
    FRun = {};
    FRun.Ticked = FModel->TickedCount();
    FRunClock.start();
    FRunOpen = true;
    FDoneBytes = 0;
    FDoneFiles = 0;
    FSamples.clear();
    TTransferOptions options = FClient->Options();
    options.Parallel = std::clamp(FSettings.gParallel, 1, kMaxParallel);
    FClient->SetOptions(options);
    FClient->ResetPace();
    SetState(TSessionState::Running);
    emit runStarted(FRun.Ticked);
    Pump();
}

void TConnectionSession::Pump()
{
    // The next ticked files go to the client a few ahead of the one in transfer, so it goes from
    // file to file without waiting for this thread. Their folders are made and their targets
    // looked at by the client's worker, never here.
    while (FState == TSessionState::Running && !FHold && FRun.Stop == TRunStop::None &&
           FRequests.size() < FClient->Options().Parallel + QueuedAhead && FNext < FModel->Count()) {
        const int index = FNext++;
        if (!FTicked[size_t(index)])
            continue;
        const TVelm& entry = FModel->Entry(index);
        // A name the server offers that is not a plain file name is never written anywhere.
        const QString refused = RefusedFileNameReason(entry.FileName);
        if (!refused.isEmpty()) {
            Ended(index, rmFailed, refused);
            continue;
        }
        if (entry.SaveDir.isEmpty()) {
            --FNext; // it stays ticked and unmarked, as do the files after it
            StopRun(TRunStop::NoFolder);
            break;
        }
        TTransferRequest request;
        request.Url = entry.Url;
        request.Path = AddPathDelimiter(entry.SaveDir) + entry.FileName;
        request.Retry = true;
        request.MakeFolder = true;
        request.SkipIfExists = !FSettings.gOverwrite;
        FRequests.insert(FClient->Submit(request), index);
    }
    EndRunWhenDone();
}

void TConnectionSession::TransferStarted(quint64 id)
{
    if (FState != TSessionState::Running)
        return;
    const auto found = FRequests.constFind(id);
    if (found == FRequests.constEnd())
        return;
    FCurrent = id;
    FModel->SetState(found.value(), TRowState::Transfer);
    emit fileStarted(found.value());
}

void TConnectionSession::TransferProgress(quint64 id, qint64 received, qint64 announced)
{
    if (id == 0)
        return;
    if (id == FWaitingFor) {
        emit fileProgress(received, announced);
        return;
    }
    const auto found = FRequests.constFind(id);
    if (found == FRequests.constEnd() || FState != TSessionState::Running)
        return;
    FModel->SetBytes(found.value(), received, announced);
    // The run's bytes over the last few seconds give its speed.
    const qint64 now = FRunClock.elapsed();
    FSamples.append({now, Progress().Bytes});
    while (FSamples.size() > 2 && FSamples.first().Ms < now - 5000)
        FSamples.removeFirst();
    emit runProgress();
}

TConnectionSession::TRunProgress TConnectionSession::Progress() const
{
    TRunProgress p;
    p.Finished = FRun.Done + FRun.Skipped + FRun.Failed;
    p.Bytes = FDoneBytes;
    for (auto it = FRequests.constBegin(); it != FRequests.constEnd(); ++it) {
        const int row = it.value();
        if (FModel->State(row) != TRowState::Transfer)
            continue;
        p.InTransfer << row;
        p.TransferReceived += FModel->Received(row);
        p.Bytes += FModel->Received(row);
        if (FModel->Announced(row) >= 0)
            p.TransferAnnounced += FModel->Announced(row);
        else
            p.AllAnnounced = false;
    }
    std::sort(p.InTransfer.begin(), p.InTransfer.end());
    if (FSamples.size() >= 2 && FSamples.last().Ms > FSamples.first().Ms)
        p.BytesPerSecond =
            (FSamples.last().Bytes - FSamples.first().Bytes) * 1000 / (FSamples.last().Ms - FSamples.first().Ms);
    // What is left: the rest of the files on the network, and the files still to come at the
    // size of those done so far.
    const int toCome = FRun.Ticked - p.Finished - int(p.InTransfer.size());
    if (p.BytesPerSecond > 0 && p.AllAnnounced && (toCome == 0 || FDoneFiles > 0)) {
        const qint64 left = p.TransferAnnounced - p.TransferReceived +
                            (toCome > 0 ? qint64(toCome) * (FDoneBytes / FDoneFiles) : 0);
        p.SecondsLeft = (std::max<qint64>(0, left) + p.BytesPerSecond - 1) / p.BytesPerSecond;
    }
    return p;
}

void TConnectionSession::FileFetched(int index, const TTransferResult& result)
{
    const TVelm& entry = FModel->Entry(index);
    if (result.OnWire && result.Error != TTransferError::Connect && result.Error != TTransferError::Aborted)
        FConnectFailures = 0; // the server answered
    if (result.Skipped) {
        Ended(index, rmSkipped, QString());
    } else if (result.Ok()) {
        Ended(index, rmDone, QString());
    } else {
        switch (result.Error) {
        case TTransferError::NoFolder: {
            // Said to the member once per kind and run, in list order; every row of the kind is
            // counted without a mark and keeps the message as its reason.
            const QString text = NoFolderMessage(entry.KindName, result.Detail, result.SystemError);
            if (FFolderToldKinds.contains(entry.KindName)) {
                Ended(index, -1, text.section(QStringLiteral("\r\n"), 0, 0));
                break;
            }
            FFolderToldKinds.insert(entry.KindName);
            FMessages.append({index, text});
            FHold = true;
            ShowRunMessages();
            return;
        }
        case TTransferError::Aborted:
            FileCutOff(index, result);
            break;
        case TTransferError::DiskFull:
            Ended(index, rmFailed, FailureReason(result));
            FRun.StopFolder = entry.SaveDir;
            StopRun(TRunStop::DiskFull);
            break;
        case TTransferError::Connect:
            Ended(index, rmFailed, FailureReason(result));
            if (++FConnectFailures >= UnreachableInARow)
                StopRun(TRunStop::Unreachable);
            break;
        default:
            Ended(index, rmFailed, FailureReason(result));
            break;
        }
    }
    Pump();
}

void TConnectionSession::FileCutOff(int index, const TTransferResult& result)
{
    // Only a file the member's Abort cut off on the network is marked; one that never left the
    // queue, or one cut because the run stopped for another reason, was simply not done.
    if (FRun.Stop == TRunStop::Aborted && result.OnWire)
        Ended(index, rmFailed, FailureReason(result));
}

void TConnectionSession::StopRun(TRunStop why)
{
    if (FRun.Stop != TRunStop::None)
        return;
    FRun.Stop = why;
    FRun.Stopped = true;
    if (why == TRunStop::NoFolder)
        return; // the files before it go on to their end
    for (auto it = FRequests.constBegin(); it != FRequests.constEnd(); ++it)
        FClient->Cancel(it.key());
}

void TConnectionSession::ShowRunMessages()
{
    if (FShowing)
        return;
    FShowing = true;
    const quint64 generation = FGeneration;
    while (!FMessages.isEmpty()) {
        const TRunMessage message = FMessages.takeFirst();
        emit errorMessage(message.Text);
        if (generation != FGeneration || FState != TSessionState::Running) {
            FShowing = false;
            return; // aborted while the message was up
        }
        Ended(message.Index, -1, message.Text.section(QStringLiteral("\r\n"), 0, 0));
    }
    FShowing = false;
    FHold = false;
    Pump();
}

void TConnectionSession::EndRunWhenDone()
{
    if (FState != TSessionState::Running || FHold || !FRequests.isEmpty())
        return;
    if (FRun.Stop == TRunStop::None && FNext < FModel->Count())
        return;
    FinishRunCounts();
    FRunOpen = false;
    SetState(TSessionState::RunDone);
    emit runEnded();
    switch (FRun.Stop) {
    case TRunStop::NoFolder:
        emit errorReport(QStringLiteral("ディレクトリを作成できません"));
        break;
    case TRunStop::Unreachable:
        emit errorMessage(UnreachableMessage());
        break;
    case TRunStop::DiskFull:
        emit errorMessage(DiskFullMessage(FRun.StopFolder));
        break;
    default:
        break;
    }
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
    if (mark == rmDone) {
        FDoneBytes += FModel->Received(index);
        ++FDoneFiles;
    }
    static const TRowState states[] = {TRowState::Done, TRowState::Failed, TRowState::Skipped};
    if (mark >= 0) {
        // A processed row is unticked, whatever its mark.
        FModel->SetState(index, states[mark], mark == rmFailed ? reason : QString());
        FModel->SetTicked(index, false);
    } else {
        FModel->SetState(index, TRowState::Listed, reason);
    }
    if (FState != TSessionState::Running)
        FModel->Flush(); // after an Abort: the last word on the row, at once
    emit fileEnded(index, mark, reason);
}

void TConnectionSession::FinishRunCounts()
{
    FRun.Bytes = FDoneBytes;
    FRun.ElapsedMs = FRunClock.isValid() ? FRunClock.elapsed() : 0;
    // Rows the run never reached go back to plain rows.
    for (int i = 0; i < FModel->Count(); ++i)
        if (FModel->State(i) == TRowState::Waiting || FModel->State(i) == TRowState::Transfer)
            FModel->SetState(i, TRowState::Listed, FModel->Reason(i));
    FModel->Flush();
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
    case TTransferError::Certificate:
        return QStringLiteral("サーバーの証明書を確認できないため、接続しませんでした");
    case TTransferError::Protocol:
        return QStringLiteral("サーバーの応答が正しくありませんでした");
    case TTransferError::TooLarge:
        return QStringLiteral("ファイルが大きすぎます");
    case TTransferError::NoFolder:
        return QStringLiteral("保存先フォルダを作成できません: %1").arg(QDir::toNativeSeparators(result.Detail));
    case TTransferError::Write:
        return QStringLiteral("ファイルを保存できません。%1: %2")
            .arg(SystemErrorText(result.SystemError), QDir::toNativeSeparators(result.Path));
    case TTransferError::DiskFull:
        return QStringLiteral("ディスクの空き容量が足りないため保存できません: %1")
            .arg(QDir::toNativeSeparators(result.Path));
    case TTransferError::Redirect:
        return QStringLiteral("サーバーの応答が正しくありませんでした（転送先が正しくありません）");
    case TTransferError::BadAddress:
        return QStringLiteral("ファイルのアドレスが正しくありません");
    case TTransferError::Aborted:
        return QStringLiteral("中止しました");
    }
    return {};
}

void TConnectionSession::TransferFinished(const TTransferResult& result)
{
    // A file of the run, also after an Abort: what was saved before the cancel reached it is done.
    const auto file = FRequests.constFind(result.Id);
    if (file != FRequests.constEnd()) {
        const int index = file.value();
        FRequests.erase(file);
        if (FState == TSessionState::Running) {
            FileFetched(index, result);
            return;
        }
        if (result.Skipped)
            Ended(index, rmSkipped, QString());
        else if (result.Ok())
            Ended(index, rmDone, QString());
        else if (result.Error == TTransferError::Aborted)
            FileCutOff(index, result);
        else if (result.Error != TTransferError::NoFolder)
            Ended(index, rmFailed, FailureReason(result));
    } else if (result.Id == FWaitingFor) {
        FWaitingFor = 0;
        switch (FState) {
        case TSessionState::CheckingCredit:
            CreditChecked(result);
            return;
        case TSessionState::FetchingList:
            ListFetched(result);
            return;
        default:
            break;
        }
    }
    if (FState == TSessionState::Ending && !FClient->IsBusy() && !FBuilder) {
        SetState(TSessionState::Idle);
        SettleAbortedRun();
    }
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
    emit errorMessage(refused ? CreditErrorMessage(FSettings.gCourse)
                              : CreditServerMessage(failedCourse, result));
}

void TConnectionSession::Abort()
{
    if (FState == TSessionState::Idle || FState == TSessionState::Ending)
        return;
    ++FGeneration;
    FAbort = true;
    if (FState == TSessionState::Running) {
        // The files on the network end as cut off when their answers come; the queued ones
        // are simply not done.
        FRun.Stop = TRunStop::Aborted;
        FRun.Stopped = true;
        FinishRunCounts();
        FMessages.clear();
        FHold = false;
    }
    FCurrent = 0;
    FWaitingFor = 0;
    FClient->Abort();
    FClient->ClearCredentials();
    // Until every answer is in, Connect is not offered again.
    const bool waiting = FClient->IsBusy() || FBuilder;
    SetState(waiting ? TSessionState::Ending : TSessionState::Idle);
    emit aborted();
    Push(0, true, {});
    if (!waiting)
        SettleAbortedRun();
}

void TConnectionSession::SettleAbortedRun()
{
    if (!FRunOpen || FRun.Stop != TRunStop::Aborted)
        return;
    FRunOpen = false;
    // What the cut-off files came to is known now.
    FRun.Bytes = FDoneBytes;
    FRun.ElapsedMs = FRunClock.elapsed();
    emit abortedRunSettled();
}
