/*
 * Turns a run's data into the Japanese text the member sees: sizes, durations, why a file failed,
 * the messages of a run that stopped early, summary lines, status-line parts and lines of the run
 * record. The functions keep no state of their own; the only shared values are the two fixed
 * sentences in the anonymous namespace and the header's kPartGap. Size and Duration feed Summary
 * and the status-line parts. Summary is reused by AbortedSummary, Notification and HistoryLine.
 * Parts feeds both NumberPartCount and Numbers, so a caller can raise dropped, up to that count,
 * until the status line fits.
 */
#include "session/RunText.h"

#include "catalogue/ProviderCatalogue.h"
#include "util/Clock.h"
#include "util/SystemError.h"

#include <QDir>
#include <QLocale>

#include <algorithm>

namespace RunText {

QString Size(qint64 bytes)
{
    // A fixed Japanese locale sets the digit grouping and decimal point whatever the system locale
    // is.
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    // Units step by 1024: 1536 bytes gives 1536/1024 = 1.5, shown as "1.5 KB", and the GB case
    // keeps two decimals.
    if (bytes < 1024)
        return japanese.toString(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024)
        return japanese.toString(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (bytes < qint64(1024) * 1024 * 1024)
        return japanese.toString(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
    return japanese.toString(double(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', 2) + QStringLiteral(" GB");
}

QString Duration(qint64 seconds)
{
    // A negative count, such as a clock that went back, is shown as 0秒.
    seconds = std::max<qint64>(0, seconds);
    if (seconds < 60)
        return QStringLiteral("%1秒").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1分%2秒").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    // Past an hour the seconds are dropped: 3725 gives 3725/3600 = 1 hour and 3725/60 % 60 = 2
    // minutes, so "1時間02分".
    return QStringLiteral("%1時間%2分").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
}

QString FailureReason(const TTransferResult& result)
{
    // None gives an empty string, so there is no tooltip; the return after the switch covers
    // values outside the listed cases.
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
        return QStringLiteral("保存先フォルダを作成できません: %1")
            .arg(QDir::toNativeSeparators(result.Detail));
    case TTransferError::Write:
        // The system's reason comes first and the path after it, both substituted in one arg call.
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

QString NoFolderRow(const QString& kindName)
{
    return kindName + QStringLiteral("データの保存先フォルダがありません。");
}

QString NoFolderMessage(const QString& kindName, const QString& folder, int systemError)
{
    QString text = NoFolderRow(kindName) + QStringLiteral("\r\n") + QDir::toNativeSeparators(folder);
    // The system's reason is added only for a nonzero error code; lines are joined with CRLF, as
    // in the other messages.
    if (systemError != 0)
        text += QStringLiteral("\r\n") + SystemErrorText(systemError);
    return text;
}

QString Unreachable()
{
    return QStringLiteral("サーバーに接続できないため、ダウンロードを中止しました。\r\n"
                          "ネットワークの接続を確かめて、しばらくしてからもう一度お試しください。");
}

QString DiskFull(const QString& folder)
{
    return QStringLiteral("ディスクの空き容量が足りないため、ダウンロードを中止しました。\r\n"
                          "空き容量を増やしてから、もう一度お試しください。\r\n保存先: ") +
           QDir::toNativeSeparators(folder);
}

QString NoFolderReport()
{
    return QStringLiteral("ディレクトリを作成できません");
}

QString Summary(const TRunCounts& run)
{
    // After an Abort the files it cut off are counted apart from those that failed.
    const QString aborted = run.Stop == TRunStop::Aborted || run.Aborted > 0
                                ? QStringLiteral("中止 %1件・").arg(run.Aborted)
                                : QString();
    // Elapsed time is rounded to the nearest second: 1499 ms gives 1 and 1500 ms gives 2. Each
    // chained arg fills the lowest placeholder left, so %3 takes the abort part or nothing.
    return QStringLiteral("完了 %1件・既存 %2件・%3失敗 %4件・未実行 %5件（%6、%7）")
        .arg(run.Done)
        .arg(run.Skipped)
        .arg(aborted)
        .arg(run.Failed)
        .arg(run.NotStarted())
        .arg(Size(run.Bytes), Duration((run.ElapsedMs + 500) / 1000));
}

namespace {

const QString kAllDone = QStringLiteral("ダウンロードが完了しました。");
const QString kNotAll = QStringLiteral("ダウンロードできなかったファイルがあります。");

} // namespace

QString EndLine(const TRunCounts& run)
{
    if (run.AllWell())
        return kAllDone + QStringLiteral("閉じるボタンでプログラムを終了してください。");
    // Not everything came: say so, and why the run stopped, with the counts, instead of
    // reporting success.
    QString why = kNotAll;
    // Only Unreachable and DiskFull get their own sentence; every other stop keeps the general
    // one.
    if (run.Stop == TRunStop::Unreachable)
        why = QStringLiteral("サーバーに接続できないため中止しました。");
    else if (run.Stop == TRunStop::DiskFull)
        why = QStringLiteral("ディスクの空き容量が足りないため中止しました。");
    return why + QStringLiteral("完了 %1件・既存 %2件・失敗 %3件・未実行 %4件")
                     .arg(run.Done)
                     .arg(run.Skipped)
                     .arg(run.Failed)
                     .arg(run.NotStarted());
}

namespace {

// Order is where the part stands on the line, which is not the order in which parts give way.
struct TNumberPart
{
    int Order; // where it stands on the line
    QString Text;
};

// The parts that have something to say, the one to give way first in front.
QList<TNumberPart> Parts(const TRunProgress& p)
{
    // The order of appending is the order of giving way: the speed first, then the bytes, the time
    // left, the pause and the change.
    QList<TNumberPart> parts;
    if (p.BytesPerSecond > 0)
        parts.append({1, Size(p.BytesPerSecond) + QStringLiteral("/s")});
    if (!p.InTransfer.isEmpty())
        parts.append({0, Size(p.TransferReceived) +
                             (p.AllAnnounced ? QStringLiteral("/") + Size(p.TransferAnnounced) : QString())});
    // SecondsLeft is -1 while the time left cannot be told, so the part is left out.
    if (p.SecondsLeft >= 0)
        parts.append({2, QStringLiteral("残り約") + Duration(p.SecondsLeft)});
    if (p.ServerWaitSeconds > 0)
        parts.append({3, QStringLiteral("サーバーの求めで待機中（あと%1秒）").arg(p.ServerWaitSeconds)});
    // A change is shown only with a known pace, so a zero Pace never prints "0件".
    if (p.PaceChange != 0 && p.Pace > 0)
        parts.append({4, (p.PaceChange < 0 ? QStringLiteral("同時ダウンロードを%1件に減らしました")
                                           : QStringLiteral("同時ダウンロードを%1件に増やしました"))
                             .arg(p.Pace)});
    return parts;
}

} // namespace

int NumberPartCount(const TRunProgress& p)
{
    // This count is the largest useful value of dropped.
    return int(Parts(p).size());
}

QString Numbers(const TRunProgress& p, int dropped)
{
    // A negative dropped counts as 0. Dropping every part leaves an empty string. For example,
    // with all five parts and dropped 1, the speed goes and the line reads bytes, time left,
    // pause, change.
    QList<TNumberPart> parts = Parts(p).mid(std::max(0, dropped));
    std::sort(parts.begin(), parts.end(),
              [](const TNumberPart& a, const TNumberPart& b) { return a.Order < b.Order; });
    QStringList texts;
    for (const TNumberPart& part : parts)
        texts << part.Text;
    return texts.join(kPartGap);
}

QString Names(const QStringList& names)
{
    if (names.isEmpty())
        return {};
    // ["a.lzh","b.lzh","c.lzh"] gives "a.lzh ほか2件".
    return names.first() + Others(int(names.size()) - 1);
}

QString Others(int others)
{
    // Zero or a negative count gives an empty string.
    return others > 0 ? QStringLiteral(" ほか%1件").arg(others) : QString();
}

QString FileCount(int count)
{
    return QStringLiteral("%1件").arg(count);
}

QString FilesGaugeFormat()
{
    // %v and %m are the progress bar's placeholders for its value and its maximum.
    return QStringLiteral("%v/%m件");
}

QString MarkName(TRowState state)
{
    switch (state) {
    case TRowState::Done:
        return QStringLiteral("完了");
    case TRowState::Failed:
        return QStringLiteral("失敗");
    case TRowState::Skipped:
        return QStringLiteral("既存");
    case TRowState::Aborted:
        return QStringLiteral("中止");
    // Listed, Waiting and Transfer carry no mark, so a screen reader gets nothing for them.
    default:
        return {};
    }
}

QString InTransfer(int percent)
{
    return QStringLiteral("転送中 %1%").arg(percent);
}

QString AbortedSummary(const TRunCounts& run)
{
    return QStringLiteral("中止しました。") + Summary(run);
}

QString Notification(const TRunCounts& run)
{
    // The notice joins its two lines with a bare '\n', unlike the CRLF of the message boxes.
    return (run.AllWell() ? kAllDone : kNotAll) + QLatin1Char('\n') + Summary(run);
}

QString StartName(TRunStart start)
{
    switch (start) {
    case TRunStart::Window:
        return QStringLiteral("画面");
    case TRunStart::WindowAuto:
        return QStringLiteral("画面（新規一括）");
    case TRunStart::Unattended:
        return QStringLiteral("自動");
    }
    return {};
}

QString StopWords(TRunStop stop)
{
    switch (stop) {
    case TRunStop::None:
        return {};
    case TRunStop::Aborted:
        return QStringLiteral("中止");
    case TRunStop::Unreachable:
        return QStringLiteral("接続できず中止");
    case TRunStop::DiskFull:
        return QStringLiteral("空き容量不足で中止");
    case TRunStop::NoFolder:
        return QStringLiteral("保存先なしで中止");
    }
    return {};
}

QString LastRunLine(const TRunEntry& entry)
{
    const QDateTime local = entry.Time.toLocalTime();
    // The year is shown only when the run's local date falls in a year other than Clock::Today's.
    const QString when =
        local.toString(local.date().year() == Clock::Today().year() ? QStringLiteral("M/d HH:mm")
                                                                    : QStringLiteral("yyyy/M/d HH:mm"));
    const TRunCounts& c = entry.Counts;
    QStringList what{c.Done > 0 ? QStringLiteral("新規 %1件").arg(c.Done) : QStringLiteral("新規なし")};
    if (c.Failed > 0)
        what << QStringLiteral("失敗 %1件").arg(c.Failed);
    // A run marked Stopped without a recorded reason is reported in the Abort's words.
    if (c.Stopped || c.Stop != TRunStop::None)
        what << (c.Stop == TRunStop::None ? StopWords(TRunStop::Aborted) : StopWords(c.Stop));
    return QStringLiteral("前回の取得 ") + when + QLatin1Char(' ') + what.join(QStringLiteral("・")) +
           (entry.Start == TRunStart::Unattended ? QStringLiteral("（自動）") : QString());
}

QString HistoryLine(const TRunEntry& entry)
{
    QStringList parts{entry.Time.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm")),
                      StartName(entry.Start)};
    // The provider part is left out when ProviderNames gives nothing, and the course is added
    // after a space only when it has a name.
    if (const QString provider = ProviderNames(entry.Provider); !provider.isEmpty()) {
        const QString course = CourseNames(entry.Course);
        parts << (course.isEmpty() ? provider : provider + QLatin1Char(' ') + course);
    }
    parts << Summary(entry.Counts);
    if (const QString stop = StopWords(entry.Counts.Stop); !stop.isEmpty())
        parts << stop;
    if (!entry.Files.isEmpty()) {
        // Others counts the names past the first three plus MoreFiles: five names and MoreFiles 2
        // give three names and " ほか4件".
        constexpr int kNamed = 3;
        parts << entry.Files.mid(0, kNamed).join(QLatin1Char(' ')) +
                     Others(std::max(0, int(entry.Files.size()) - kNamed) + entry.MoreFiles);
    }
    return parts.join(kPartGap);
}

QString HistoryWriteNote(const THistoryOutcome& outcome)
{
    // A failed write is reported before a set-aside, so a set-aside is noted only when the write
    // did not fail.
    if (outcome.Status == THistoryStatus::Failed)
        return QStringLiteral("取得の記録を書き込めませんでした（%1）。").arg(outcome.Detail);
    if (!outcome.SetAside.isEmpty())
        return QStringLiteral("取得の記録が読めないため、%1 に移して新しく始めました。")
            .arg(QDir::toNativeSeparators(outcome.SetAside));
    return {};
}

QString HistoryReadNote(const THistoryOutcome& outcome, const QString& path)
{
    // Ok gives an empty string, so nothing is logged; the return after the switch covers values
    // outside the listed cases.
    switch (outcome.Status) {
    case THistoryStatus::Ok:
        return {};
    case THistoryStatus::Missing:
        return QStringLiteral("取得の記録はまだありません。");
    case THistoryStatus::Unreadable:
        return QStringLiteral("取得の記録が読めません（次の取得のときに別の名前で残して新しく始めます）: %1")
            .arg(QDir::toNativeSeparators(path));
    case THistoryStatus::Failed:
        return QStringLiteral("取得の記録を読めませんでした（%1）: %2")
            .arg(outcome.Detail, QDir::toNativeSeparators(path));
    }
    return {};
}

} // namespace RunText
