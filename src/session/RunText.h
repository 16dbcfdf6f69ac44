#pragma once

// Everything a run says to the member, in one place: sizes and times as the member reads them,
// why a file failed, the messages of a run that stopped early and the one-line summary.

#include "download/Transfer.h"
#include "session/RunHistory.h"
#include "session/RunTypes.h"

#include <QList>
#include <QString>

namespace RunText {

// "12.3 MB", "1.2 MB/s" (with "/s"), "1分05秒".
QString Size(qint64 bytes);
QString Duration(qint64 seconds);
// Why a file failed, for the member: the red cross's tooltip.
QString FailureReason(const TTransferResult& result);
// The row and message of a kind whose folder is missing or cannot be made: the folder, and the
// system's reason on the line after it.
QString NoFolderRow(const QString& kindName);
QString NoFolderMessage(const QString& kindName, const QString& folder, int systemError);
// The messages of a run that stops early.
QString Unreachable();
QString DiskFull(const QString& folder);
QString NoFolderReport();
// What a run came to, in one line: the counts, the bytes and the time.
QString Summary(const TRunCounts& run);
// The download page's line at the end of a run.
QString EndLine(const TRunCounts& run);
// The numbers of the status line during a run: bytes of the files on the network, the speed,
// the time left, a pause the server asked for, a change of the files at once.
// Where the line has no room for all, parts give way in this order: the speed, the bytes, the
// time left, the pause, the change; dropped says how many.
QString Numbers(const TRunProgress& progress, int dropped = 0);
int NumberPartCount(const TRunProgress& progress);
// How the status line puts names and numbers together.
inline const QString kPartGap = QStringLiteral("  ");
// The files on the network in few words: "a.lzh", "a.lzh ほか3件"; the others of them alone
// (" ほか3件", empty for none), and how many files in all ("4件").
QString Names(const QStringList& names);
QString Others(int others);
QString FileCount(int count);
// The files gauge's format: files processed of files ticked.
QString FilesGaugeFormat();
// A row's mark, and a file on the network, as a screen reader reads them.
QString MarkName(TRowState state);
QString InTransfer(int percent);
// Where the member lands after an Abort: the run's summary once every answer is in.
QString AbortedSummary(const TRunCounts& run);
// The desktop's notice at the end of a run the window is not in front for.
QString Notification(const TRunCounts& run);

// The record of runs. The start page's line for the last run ("前回の取得 12/13 06:00 新規 12件
// （自動）"): its local time, the year only when it is not this year's; the new files, what failed
// and why the run stopped; （自動） for a run of the timer.
QString LastRunLine(const TRunEntry& entry);
// How a run was started, in a word.
QString StartName(TRunStart start);
// Why a run stopped, in a few words (empty for a run that did not stop).
QString StopWords(TRunStop stop);
// An entry in one line for `velmira --history`: the full local time, how it was started, the
// provider and course, the summary, why it stopped and the first files fetched.
QString HistoryLine(const TRunEntry& entry);
// What the record's outcome says for the log; empty when it went as it should.
QString HistoryWriteNote(const THistoryOutcome& outcome);
QString HistoryReadNote(const THistoryOutcome& outcome, const QString& path);

} // namespace RunText
