// What a run says to the member: sizes, times, reasons, the status line's numbers and the
// summaries, as tables.
#include "TestMain.h"

#include "session/FileOutcome.h"
#include "session/RunText.h"

#include <QtTest>

class TestRunText : public QObject
{
    Q_OBJECT
private slots:
    void sizes_data();
    void sizes();
    void durations_data();
    void durations();
    void names_data();
    void names();
    void numbers_data();
    void numbers();
    void fileOutcome_data();
    void fileOutcome();
    void failureReasons_data();
    void failureReasons();
    void endLines_data();
    void endLines();
    void summary();
};

// Rows of byte counts and the text Size gives for each. Below 1024 the count is shown whole, with
// a thousands comma. KB and MB get one decimal and GB gets two. For example, 1536 / 1024 = 1.5,
// which gives "1.5 KB".
void TestRunText::sizes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "0 B";
    QTest::newRow("bytes") << qint64(1023) << "1,023 B";
    QTest::newRow("a KB") << qint64(1024) << "1.0 KB";
    QTest::newRow("KB") << qint64(1536) << "1.5 KB";
    QTest::newRow("a MB") << qint64(1024 * 1024) << "1.0 MB";
    // The cast drops the fraction: 12.34 × 1048576 = 12939427.84 becomes 12939427 bytes. That is
    // about 12.34 MB, which shows as "12.3 MB".
    QTest::newRow("MB") << qint64(12.34 * 1024 * 1024) << "12.3 MB";
    // Widening 3 to qint64 before multiplying keeps 3 × 1024³ from overflowing int. One more 1024
    // would then turn it into GB.
    QTest::newRow("GB") << qint64(3) * 1024 * 1024 * 1024 << "3.00 GB";
}

void TestRunText::sizes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(RunText::Size(bytes), text);
}

// Duration shows at most two units. Under a minute it gives seconds only. Under an hour it gives
// minutes and two-digit seconds. From an hour up it gives hours and two-digit minutes, and the
// seconds are dropped. A negative count reads as zero.
void TestRunText::durations_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(0) << "0秒";
    QTest::newRow("below zero") << qint64(-5) << "0秒";
    QTest::newRow("seconds") << qint64(59) << "59秒";
    QTest::newRow("a minute") << qint64(60) << "1分00秒";
    QTest::newRow("minutes") << qint64(3599) << "59分59秒";
    QTest::newRow("an hour") << qint64(3600) << "1時間00分";
    // 26 × 3600 + 5 × 60 + 59 = 93959 seconds. The 59 seconds fall away, so the text is "26時間05分";
    // hours are not turned into days.
    QTest::newRow("hours") << qint64(26 * 3600 + 5 * 60 + 59) << "26時間05分";
}

void TestRunText::durations()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(RunText::Duration(seconds), text);
}

// With no names Names gives an empty text, and one name is given as it stands. With more names it
// shows the first name plus the count of the others, so four names give "a.lzh ほか3件".
void TestRunText::names_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QStringList() << "";
    QTest::newRow("one") << QStringList{QStringLiteral("rv3_hb261205.lzh")} << "rv3_hb261205.lzh";
    QTest::newRow("four") << QStringList{QStringLiteral("a.lzh"), QStringLiteral("b.lzh"),
                                         QStringLiteral("c.lzh"), QStringLiteral("d.lzh")}
                          << "a.lzh ほか3件";
}

void TestRunText::names()
{
    QFETCH(QStringList, names);
    QFETCH(QString, text);
    QCOMPARE(RunText::Names(names), text);
}

// Every row shares 512 KB received out of 2 MB announced, which numbers() fills in. Each part of
// the status line shows only when its input asks for it. The parts are joined by two spaces.
void TestRunText::numbers_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<bool>("allAnnounced");
    QTest::addColumn<qint64>("speed");
    QTest::addColumn<qint64>("left");
    QTest::addColumn<qint64>("wait");
    QTest::addColumn<int>("pace");   // files at once after a change of pace
    QTest::addColumn<int>("change"); // -1 lowered, 1 raised, 0 nothing lately
    QTest::addColumn<QString>("text");
    // Any non-empty list of transferring rows brings in the size part, and the list's values play
    // no role in these rows. An empty list leaves out the sizes but still shows the speed.
    const QList<int> two{3, 7};
    QTest::newRow("nothing yet") << QList<int>() << true << qint64(0) << qint64(-1) << qint64(0) << 0 << 0
                                 << "";
    QTest::newRow("lengths known") << two << true << qint64(0) << qint64(-1) << qint64(0) << 0 << 0
                                   << "512.0 KB/2.0 MB";
    // When not every length is announced, no total can be known. Only the received size is shown
    // then.
    QTest::newRow("a length unknown")
        << two << false << qint64(0) << qint64(-1) << qint64(0) << 0 << 0 << "512.0 KB";
    // 1536 × 1024 bytes per second shows as "1.5 MB/s". 75 seconds left shows through Duration as
    // "1分15秒". A SecondsLeft of -1 in the other rows leaves out the time left.
    QTest::newRow("speed and time left") << two << true << qint64(1536 * 1024) << qint64(75) << qint64(0) << 0
                                         << 0 << "512.0 KB/2.0 MB  1.5 MB/s  残り約1分15秒";
    QTest::newRow("between files, the speed alone")
        << QList<int>() << true << qint64(2048) << qint64(-1) << qint64(0) << 0 << 0 << "2.0 KB/s";
    QTest::newRow("the server asked for a pause")
        << two << true << qint64(0) << qint64(-1) << qint64(3) << 0 << 0
        << "512.0 KB/2.0 MB  サーバーの求めで待機中（あと3秒）";
    QTest::newRow("the pace lowered") << two << true << qint64(0) << qint64(-1) << qint64(0) << 2 << -1
                                      << "512.0 KB/2.0 MB  同時ダウンロードを2件に減らしました";
    QTest::newRow("the pace raised") << two << true << qint64(0) << qint64(-1) << qint64(0) << 4 << 1
                                     << "512.0 KB/2.0 MB  同時ダウンロードを4件に増やしました";
    // A pace of 2 with a change of 0 shows nothing about the pace. Only a change of -1 or 1 brings
    // in the message with the new number of files.
    QTest::newRow("the pace changed a while ago")
        << two << true << qint64(0) << qint64(-1) << qint64(0) << 2 << 0 << "512.0 KB/2.0 MB";
}

void TestRunText::numbers()
{
    QFETCH(QList<int>, rows);
    QFETCH(bool, allAnnounced);
    QFETCH(qint64, speed);
    QFETCH(qint64, left);
    QFETCH(qint64, wait);
    QFETCH(int, pace);
    QFETCH(int, change);
    QFETCH(QString, text);
    // Each field of the progress is set, so every row tests Numbers against one full state and not
    // against defaults.
    TRunProgress p;
    p.InTransfer = rows;
    p.TransferReceived = 512 * 1024;
    p.TransferAnnounced = 2 * 1024 * 1024;
    p.AllAnnounced = allAnnounced;
    p.BytesPerSecond = speed;
    p.SecondsLeft = left;
    p.ServerWaitSeconds = wait;
    p.Pace = pace;
    p.PaceChange = change;
    QCOMPARE(RunText::Numbers(p), text);
}

// Each transfer error maps to one reason. The HTTP status enters the text only for HttpStatus.
// Rows such as a redirect with 302, or a cut connection with 200, keep their status out of the
// reason.
void TestRunText::failureReasons_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::newRow("done") << int(TTransferError::None) << 200 << "";
    QTest::newRow("HTTP status") << int(TTransferError::HttpStatus) << 404
                                 << "サーバーがファイルを渡しませんでした（HTTP 404）";
    QTest::newRow("timeout") << int(TTransferError::Timeout) << 0
                             << "サーバーからの応答が途絶えたため中断しました（タイムアウト）";
    QTest::newRow("cut off") << int(TTransferError::ConnectionLost) << 200 << "転送の途中で接続が切れました";
    QTest::newRow("no connection") << int(TTransferError::Connect) << 0 << "サーバーに接続できませんでした";
    QTest::newRow("certificate") << int(TTransferError::Certificate) << 0
                                 << "サーバーの証明書を確認できないため、接続しませんでした";
    QTest::newRow("refused answer") << int(TTransferError::Protocol) << 0
                                    << "サーバーの応答が正しくありませんでした";
    QTest::newRow("too large") << int(TTransferError::TooLarge) << 200 << "ファイルが大きすぎます";
    QTest::newRow("redirect") << int(TTransferError::Redirect) << 302
                              << "サーバーの応答が正しくありませんでした（転送先が正しくありません）";
    QTest::newRow("bad address") << int(TTransferError::BadAddress) << 0
                                 << "ファイルのアドレスが正しくありません";
    QTest::newRow("aborted") << int(TTransferError::Aborted) << 0 << "中止しました";
}

void TestRunText::failureReasons()
{
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(QString, reason);
    TTransferResult result;
    result.Error = TTransferError(error);
    result.Status = status;
    QCOMPARE(RunText::FailureReason(result), reason);
}

// The tail of counts is the same for every row, with done fixed at 2 and skipped at 1. Only the
// failed and not-run numbers change. When all went well the line carries no counts at all.
void TestRunText::endLines_data()
{
    QTest::addColumn<int>("stop");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("line");
    const QString counts = QStringLiteral("完了 2件・既存 1件・失敗 %1件・未実行 %2件");
    QTest::newRow("all well") << int(TRunStop::None) << 0
                              << "ダウンロードが完了しました。閉じるボタンでプログラムを終了してください。";
    QTest::newRow("a file failed") << int(TRunStop::None) << 1
                                   << QStringLiteral("ダウンロードできなかったファイルがあります。") +
                                          counts.arg(1).arg(0);
    QTest::newRow("unreachable") << int(TRunStop::Unreachable) << 1
                                 << QStringLiteral("サーバーに接続できないため中止しました。") +
                                        counts.arg(1).arg(2);
    QTest::newRow("disk full") << int(TRunStop::DiskFull) << 1
                               << QStringLiteral("ディスクの空き容量が足りないため中止しました。") +
                                      counts.arg(1).arg(2);
    // A run that stopped for a missing folder still gets the headline about files that could not
    // be downloaded, not a headline about stopping.
    QTest::newRow("no folder") << int(TRunStop::NoFolder) << 0
                               << QStringLiteral("ダウンロードできなかったファイルがあります。") +
                                      counts.arg(0).arg(3);
}

void TestRunText::endLines()
{
    QFETCH(int, stop);
    QFETCH(int, failed);
    QFETCH(QString, line);
    TRunCounts run;
    run.Done = 2;
    run.Skipped = 1;
    run.Failed = failed;
    // Without a stop, every ticked file is done, skipped or failed, so 3 + failed leaves 0 not
    // run. With a stop, 6 ticked gives 6 − 2 − 1 − failed not run: 2 in the unreachable row and 3
    // in the no-folder row.
    run.Ticked = stop == int(TRunStop::None) ? 3 + failed : 6;
    run.Stop = TRunStop(stop);
    run.Stopped = run.Stop != TRunStop::None;
    QCOMPARE(RunText::EndLine(run), line);
}

// The not-run count is what is left of the ticked files after done, skipped, aborted and failed
// are taken away. For the first run that is 14 − 3 − 0 − 4 − 1 = 6. The aborted count appears only
// when it is above zero.
void TestRunText::summary()
{
    TRunCounts aborted;
    aborted.Ticked = 14;
    aborted.Done = 3;
    aborted.Aborted = 4;
    aborted.Failed = 1;
    aborted.Stop = TRunStop::Aborted;
    aborted.Stopped = true;
    QCOMPARE(RunText::Summary(aborted),
             QStringLiteral("完了 3件・既存 0件・中止 4件・失敗 1件・未実行 6件（0 B、0秒）"));

    TRunCounts run;
    run.Ticked = 10;
    run.Done = 6;
    run.Skipped = 1;
    run.Failed = 2;
    run.Bytes = 3 * 1024 * 1024 + 512 * 1024;
    // 61499 ms is 61.499 s, which stays at 61 s and shows as "1分01秒". 3.5 MiB shows as "3.5 MB".
    run.ElapsedMs = 61499; // rounded to the second
    QCOMPARE(RunText::Summary(run),
             QStringLiteral("完了 6件・既存 1件・失敗 2件・未実行 1件（3.5 MB、1分01秒）"));
}

// Every kind of answer, while the run goes on (whatever it stopped for before) and after the
// member's Abort: the row's mark, the run's stop, the folder question.
void TestRunText::fileOutcome_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("skipped");
    QTest::addColumn<bool>("onWire");
    QTest::addColumn<int>("runStop");
    QTest::addColumn<int>("mark");
    QTest::addColumn<int>("stop");
    QTest::addColumn<bool>("noFolder");
    QTest::addColumn<int>("failure");
    using E = TTransferError;
    using S = TRowState;
    struct TCase
    {
        const char* Name;
        E Error;
        bool Skipped;
        // "cut off on the wire" and "cancelled in the queue" differ only in this flag. It decides
        // whether an Abort leaves the row Aborted or Listed.
        bool OnWire;
        S Going;        // while the run goes on
        TRunStop Stops; // the stop it makes then
        bool NoFolder;
        S AfterAbort;
        TFailureClass Failure; // while the run goes on, and for a failure after the Abort
    };
    using F = TFailureClass;
    const TCase cases[] = {
        {"saved", E::None, false, true, S::Done, TRunStop::None, false, S::Done, F::None},
        {"already there", E::None, true, false, S::Skipped, TRunStop::None, false, S::Skipped, F::None},
        {"cut off on the wire", E::Aborted, false, true, S::Listed, TRunStop::None, false, S::Aborted,
         F::None},
        {"cancelled in the queue", E::Aborted, false, false, S::Listed, TRunStop::None, false, S::Listed,
         F::None},
        {"no folder", E::NoFolder, false, false, S::Listed, TRunStop::None, true, S::Listed, F::FileIO},
        {"disk full", E::DiskFull, false, true, S::Failed, TRunStop::DiskFull, false, S::Failed, F::FileIO},
        {"unreachable", E::Connect, false, true, S::Failed, TRunStop::Unreachable, false, S::Failed,
         F::Network},
        {"bad address", E::BadAddress, false, false, S::Failed, TRunStop::None, false, S::Failed,
         F::Protocol},
        {"certificate", E::Certificate, false, true, S::Failed, TRunStop::None, false, S::Failed,
         F::Certificate},
        {"timeout", E::Timeout, false, true, S::Failed, TRunStop::None, false, S::Failed, F::Network},
        {"connection lost", E::ConnectionLost, false, true, S::Failed, TRunStop::None, false, S::Failed,
         F::Network},
        {"refused answer", E::Protocol, false, true, S::Failed, TRunStop::None, false, S::Failed,
         F::Protocol},
        {"HTTP status", E::HttpStatus, false, true, S::Failed, TRunStop::None, false, S::Failed,
         F::ServerError},
        {"too large", E::TooLarge, false, true, S::Failed, TRunStop::None, false, S::Failed, F::Protocol},
        {"not writable", E::Write, false, false, S::Failed, TRunStop::None, false, S::Failed, F::FileIO},
        {"redirect", E::Redirect, false, true, S::Failed, TRunStop::None, false, S::Failed, F::Protocol},
    };
    // While the run goes on, each case expects the same mark, stop and folder question whatever
    // stop came before. These four states check that an earlier stop leaves the outcome of a later
    // file alone.
    const std::pair<const char*, TRunStop> going[] = {{"going", TRunStop::None},
                                                      {"after a row without folder", TRunStop::NoFolder},
                                                      {"stopping, unreachable", TRunStop::Unreachable},
                                                      {"stopping, disk full", TRunStop::DiskFull}};
    // Each of the 16 cases yields five rows, one for each going state plus one after the Abort, so
    // 80 rows in all.
    for (const TCase& c : cases) {
        for (const auto& [when, stop] : going)
            QTest::addRow("%s, %s", c.Name, when)
                << int(c.Error) << c.Skipped << c.OnWire << int(stop) << int(c.Going) << int(c.Stops)
                << c.NoFolder << int(c.Failure);
        // After the Abort only a failed file still counts as trouble; one without a folder is
        // simply not done.
        QTest::addRow("%s, aborted", c.Name)
            << int(c.Error) << c.Skipped << c.OnWire << int(TRunStop::Aborted) << int(c.AfterAbort)
            << int(TRunStop::None) << false << int(c.AfterAbort == S::Failed ? c.Failure : F::None);
    }
}

void TestRunText::fileOutcome()
{
    QFETCH(int, error);
    QFETCH(bool, skipped);
    QFETCH(bool, onWire);
    QFETCH(int, runStop);
    QFETCH(int, mark);
    QFETCH(int, stop);
    QFETCH(bool, noFolder);
    QFETCH(int, failure);
    TTransferResult result;
    result.Error = TTransferError(error);
    result.Skipped = skipped;
    result.OnWire = onWire;
    // HTTP 404 goes with the HttpStatus error only, and every other error carries status 0.
    result.Status = result.Error == TTransferError::HttpStatus ? 404 : 0;
    result.Path = QStringLiteral("/data/hb/a.lzh");
    // FileOutcome takes the transfer result together with the run's stop so far. It returns the
    // row's mark, a stop for the run, the folder question, a failure class and a reason.
    const TFileOutcome outcome = FileOutcome(result, TRunStop(runStop));
    QCOMPARE(int(outcome.Mark), mark);
    QCOMPARE(int(outcome.Stop), stop);
    QCOMPARE(outcome.NoFolder, noFolder);
    QCOMPARE(int(outcome.Failure), failure);
    // a failure says why, and nothing else does
    const bool says = outcome.Mark == TRowState::Failed || outcome.Mark == TRowState::Aborted;
    // A reason must be present exactly when the mark is Failed or Aborted. A Done, Skipped or
    // Listed row must come with an empty reason.
    QCOMPARE(outcome.Reason.isEmpty(), !says);
}

VELMIRA_TEST_GUILESS_MAIN(TestRunText)
#include "tst_runtext.moc"
