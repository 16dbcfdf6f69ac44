// The record of runs: entries written and read back, a line cut off by an interruption, the
// bound, a file that is no record set aside, its permissions, and the lines the member reads.
#include "TestMain.h"

#include "session/RunHistory.h"
#include "session/RunText.h"
#include "util/Clock.h"
#include "util/Platform.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

// Registers TRunEntry with Qt's meta-type system so data rows can carry whole entries through
// QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(TRunEntry)

namespace {

// Read and write for the owner alone, 0600. Compared with modeOf, so any group, other or execute
// bit makes the check fail.
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The owner's, the group's and the others' bits (not what the test's own user may do).
QFileDevice::Permissions modeOf(const QString& path)
{
    const QFileDevice::Permissions all =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
        QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
        QFileDevice::ExeOther;
    // A 0600 file yields exactly kOwnerOnly. A 0700 folder yields kOwnerOnly plus ExeOwner, which
    // is what ownerOnly expects of the folder.
    return QFileInfo(path).permissions() & all;
}

// Builds a UTC instant. The year defaults to 2026, the year that lastRunLine pins as today, so
// only the "another year" row passes a year.
QDateTime utc(int month, int day, int hour, int minute, int year = 2026)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

// The counts follow done: Ticked is done + 2 and Skipped is 2, so Ticked equals Done plus Skipped.
// For example, entry(12) has 14 ticked and files numbered 00 to 11, all at 2026-12-12 21:00 UTC.
TRunEntry entry(int done, TRunStart start = TRunStart::Unattended)
{
    TRunEntry e;
    e.Time = utc(12, 12, 21, 0);
    e.Provider = 0;
    e.Course = 1;
    e.Start = start;
    e.Counts.Ticked = done + 2;
    e.Counts.Done = done;
    e.Counts.Skipped = 2;
    e.Counts.Bytes = 1234567;
    e.Counts.ElapsedMs = 35000;
    for (int i = 0; i < done; ++i)
        e.Files << QStringLiteral("rv3_hb2612%1.lzh").arg(i, 2, 10, QLatin1Char('0'));
    return e;
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Truncate makes the file hold exactly these bytes even if it existed before. The folder must
    // already exist, which is why contents() calls mkpath first.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, so a missing file and an empty one
    // look the same here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesIn(const QString& folder)
{
    // Hidden and System files are listed too, so a set-aside or leftover file under any name is
    // counted. Sorting lets the result be compared with a fixed QStringList.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// Every field the file keeps.
void compareEntries(const TRunEntry& read, const TRunEntry& written)
{
    QCOMPARE(read.Time, written.Time);
    // The reader must return UTC instants even though the test sets local time to JST.
    QCOMPARE(read.Time.timeSpec(), Qt::UTC);
    QCOMPARE(read.Provider, written.Provider);
    QCOMPARE(read.Course, written.Course);
    QCOMPARE(read.Start, written.Start);
    // Counts that entry() never sets are compared too, so their default values must also survive
    // the round trip.
    const TRunCounts &r = read.Counts, &w = written.Counts;
    QCOMPARE(r.Ticked, w.Ticked);
    QCOMPARE(r.Done, w.Done);
    QCOMPARE(r.Skipped, w.Skipped);
    QCOMPARE(r.Failed, w.Failed);
    QCOMPARE(r.Aborted, w.Aborted);
    QCOMPARE(r.Unmarked, w.Unmarked);
    QCOMPARE(r.Stopped, w.Stopped);
    QCOMPARE(r.Stop, w.Stop);
    QCOMPARE(r.Bytes, w.Bytes);
    QCOMPARE(r.ElapsedMs, w.ElapsedMs);
    QCOMPARE(read.Files, written.Files);
    QCOMPARE(read.MoreFiles, written.MoreFiles);
}

} // namespace

// Each test writes below its own numbered folder inside one temporary directory, so no test sees
// another's record.
class TestHistory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void contents_data();
    void contents();
    void boundKeepsTheNewest();
    void ownerOnly();
    void missingFile();
    void failureIsAnOutcome();
    void path_data();
    void path();
    void lastRunLine_data();
    void lastRunLine();
    void historyLine();
    void notes();

private:
    QString FreshPath();
    // FDir removes every folder below it when the test object is destroyed. FCount numbers the
    // folders that FreshPath hands out.
    QTemporaryDir FDir;
    int FCount = 0;
};

// Runs once before any test. Because of the TZ set here, 21:00 UTC is shown as 06:00 the next day
// in lastRunLine and historyLine.
void TestHistory::initTestCase()
{
    // Local time is Japan's wherever the test runs (POSIX form: no time zone files needed).
    qputenv("TZ", "JST-9");
    ::tzset();
    QVERIFY(FDir.isValid());
}

QString TestHistory::FreshPath()
{
    // The pre-increment makes the first path .../1/velmira2/history.jsonl. Neither folder exists
    // yet, so AppendRunEntry has to create them.
    const QString folder = FDir.filePath(QString::number(++FCount));
    return folder + QStringLiteral("/velmira2/history.jsonl");
}

void TestHistory::roundTrip_data()
{
    // Written and expected are separate columns because names past the limits come back shortened.
    QTest::addColumn<TRunEntry>("written");
    QTest::addColumn<TRunEntry>("expected");
    const auto same = [](const char* name, const TRunEntry& e) { QTest::newRow(name) << e << e; };
    same("timer, all well", entry(12));
    same("window, nothing new", entry(0, TRunStart::Window));
    TRunEntry stopped = entry(3, TRunStart::WindowAuto);
    stopped.Counts.Failed = 1;
    stopped.Counts.Aborted = 4;
    stopped.Counts.Unmarked = 2;
    stopped.Counts.Stopped = true;
    stopped.Counts.Stop = TRunStop::Unreachable;
    stopped.Counts.Stops = {TRunStop::Unreachable};
    same("one-step run, stopped", stopped);
    TRunEntry credit = entry(1);
    credit.Provider = 6;
    credit.Course = -1;
    // 5 GiB is 5368709120 bytes, beyond 32 bits, so Bytes must survive as a 64-bit number.
    credit.Counts.Bytes = qint64(5) * 1024 * 1024 * 1024;
    // A quote and a raw line break in the name must be escaped, otherwise the entry would span two
    // lines and roundTrip would count three line breaks.
    credit.Files = {QStringLiteral("名前 に\"引用\"と\n改行.lzh")};
    same("credit's own course, odd names, large", credit);

    // kMaxEntryFiles + 30 names: only the first kMaxEntryFiles are kept and MoreFiles counts the
    // 30 left out. The 400-character last name is among those left out, so it is never cut.
    TRunEntry many = entry(kMaxEntryFiles + 30);
    many.Files.last() = QString(400, QLatin1Char('x'));
    TRunEntry kept = many;
    kept.Files = many.Files.mid(0, kMaxEntryFiles);
    kept.MoreFiles = 30;
    QTest::newRow("more names than are kept") << many << kept;
    TRunEntry longName = entry(1);
    longName.Files = {QString(400, QLatin1Char('y'))};
    TRunEntry cut = longName;
    // A single over-long name is kept but cut to kMaxEntryFileName characters.
    cut.Files = {QString(kMaxEntryFileName, QLatin1Char('y'))};
    QTest::newRow("a name too long") << longName << cut;
}

void TestHistory::roundTrip()
{
    QFETCH(TRunEntry, written);
    QFETCH(TRunEntry, expected);
    const QString path = FreshPath();
    // An earlier entry is written first to check that an append leaves earlier lines intact and
    // keeps their order.
    const TRunEntry before = entry(7, TRunStart::Window);
    QCOMPARE(AppendRunEntry(path, before).Status, THistoryStatus::Ok);
    const THistoryOutcome outcome = AppendRunEntry(path, written);
    QCOMPARE(outcome.Status, THistoryStatus::Ok);
    QVERIFY(outcome.SetAside.isEmpty());

    const TRunHistory history = ReadRunHistory(path, 10);
    QCOMPARE(history.Outcome.Status, THistoryStatus::Ok);
    QCOMPARE(history.Entries.size(), 2);
    compareEntries(history.Entries[0], before);
    compareEntries(history.Entries[1], expected);
    // One line per entry, each ended.
    const QByteArray bytes = readBytes(path);
    QCOMPARE(bytes.count('\n'), 2);
    QVERIFY(bytes.endsWith('\n'));
    // With a limit of 1 the read returns only the newest entry, the second one written.
    QCOMPARE(ReadRunHistory(path, 1).Entries.size(), 1);
    compareEntries(ReadRunHistory(path, 1).Entries[0], expected);
}

// What a file holds before: how it reads, and what the next entry makes of it.
void TestHistory::contents_data()
{
    // Lines are built with RunEntryLine plus a line break, the same form an append writes, so a
    // and b read as whole entries.
    const QByteArray a = RunEntryLine(entry(1)) + '\n';
    const QByteArray b = RunEntryLine(entry(2)) + '\n';
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<THistoryStatus>("status");
    QTest::addColumn<int>("entries"); // read before the next entry
    QTest::addColumn<bool>("torn");
    QTest::addColumn<bool>("setAside"); // by the next entry
    QTest::addColumn<bool>("clean");    // afterwards every line is an entry
    using S = THistoryStatus;
    QTest::newRow("empty") << QByteArray() << S::Ok << 0 << false << false << true;
    QTest::newRow("two entries") << a + b << S::Ok << 2 << false << false << true;
    // Half a line at the end counts as torn, not unreadable, and the two whole entries before it
    // still read.
    QTest::newRow("last line cut off") << a + b + b.left(b.size() / 2) << S::Ok << 2 << true << false << true;
    QTest::newRow("last line zero bytes")
        << a + b + QByteArray(300, '\0') << S::Ok << 2 << true << false << true;
    // Even when the only line is cut off, the status stays Ok, with no entries and a torn line.
    QTest::newRow("the only line cut off") << b.left(20) << S::Ok << 0 << true << false << true;
    // A final entry with no line break is whole, not torn. Since clean is expected afterwards, the
    // next append must not run its line onto this one.
    QTest::newRow("last entry without its line break")
        << a + b.chopped(1) << S::Ok << 2 << false << false << true;
    // passed over, and left where it is
    QTest::newRow("a bad line inside") << a + "{\"time\":\n" + b << S::Ok << 2 << false << false << false;
    // The length 16 is given explicitly so the embedded zero bytes stay in the array instead of
    // ending it early.
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << S::Unreadable << 0 << false
                            << true << true;
    QTest::newRow("someone else's text")
        << QByteArray("[frmVelmira]\nTop=10\n") << S::Unreadable << 0 << false << true << true;
    // A first line that is JSON but no entry makes the whole file unreadable even though a valid
    // entry follows. A bad line after a good one, by contrast, is only passed over.
    QTest::newRow("first line no entry")
        << QByteArray("{\"time\":\"yesterday\"}\n") + a << S::Unreadable << 0 << false << true << true;
    QTest::newRow("JSON but no object")
        << QByteArray("[1,2,3]\n") + a << S::Unreadable << 0 << false << true << true;
    QTest::newRow("no line break, not JSON")
        << QByteArray("garbage") << S::Unreadable << 0 << false << true << true;
}

void TestHistory::contents()
{
    QFETCH(QByteArray, content);
    QFETCH(THistoryStatus, status);
    QFETCH(int, entries);
    QFETCH(bool, torn);
    QFETCH(bool, setAside);
    QFETCH(bool, clean);
    const QString path = FreshPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    writeBytes(path, content);

    // The limit of 100 is above every row's count, so no entries are held back by the bound.
    const TRunHistory before = ReadRunHistory(path, 100);
    QCOMPARE(before.Outcome.Status, status);
    QCOMPARE(before.Entries.size(), entries);
    QCOMPARE(before.Outcome.TornLine, torn);
    QCOMPARE(readBytes(path), content); // reading changes nothing

    const TRunEntry next = entry(9, TRunStart::Window);
    const THistoryOutcome outcome = AppendRunEntry(path, next);
    QCOMPARE(outcome.Status, THistoryStatus::Ok);
    // The append reports the torn line it found, yet the later read sees none, so the fragment
    // does not remain as the file's last line.
    QCOMPARE(outcome.TornLine, torn);
    QCOMPARE(!outcome.SetAside.isEmpty(), setAside);
    if (setAside) {
        // Kept whole under a dated name beside the new file.
        QVERIFY2(
            QFileInfo(outcome.SetAside).fileName().startsWith(QStringLiteral("history.jsonl.unreadable-")),
            qPrintable(outcome.SetAside));
        QCOMPARE(QFileInfo(outcome.SetAside).absolutePath(), QFileInfo(path).absolutePath());
        QCOMPARE(readBytes(outcome.SetAside), content);
    }
    const TRunHistory after = ReadRunHistory(path, 100);
    QCOMPARE(after.Outcome.Status, THistoryStatus::Ok);
    QCOMPARE(after.Outcome.TornLine, false);
    QCOMPARE(after.Entries.size(), entries + 1);
    compareEntries(after.Entries.last(), next);
    const QList<QByteArray> lines = readBytes(path).split('\n');
    // Splitting on line breaks leaves an empty last element only when the file ends with a break.
    QCOMPARE(lines.last(), QByteArray());
    int entryLines = 0;
    // The trailing empty element is excluded, so only real lines are parsed.
    for (const QByteArray& line : lines.mid(0, lines.size() - 1)) {
        TRunEntry parsed;
        entryLines += ParseRunEntryLine(line, parsed) ? 1 : 0;
    }
    // For example, "a bad line inside" leaves four lines of which three parse, so clean is false.
    QCOMPARE(entryLines == lines.size() - 1, clean);
    // A set-aside file stays beside the new record, making two files; otherwise there is only the
    // record.
    QCOMPARE(filesIn(QFileInfo(path).absolutePath()).size(), setAside ? 2 : 1);
}

// Past its bound the file drops its oldest entries and keeps the newest, in order, never losing
// the file; nothing is left beside it.
void TestHistory::boundKeepsTheNewest()
{
    const QString path = FreshPath();
    // The limits are small so that 60 entries cross the bound several times.
    const THistoryLimits limits{4000, 3000};
    int dropped = 0;
    constexpr int kRuns = 60;
    for (int run = 0; run < kRuns; ++run) {
        TRunEntry e = entry(run % 5);
        // Ticked holds the run's index. After drops, kept entry i must be run dropped + i; for
        // example, 40 dropped means the first kept entry is run 40.
        e.Counts.Ticked = run; // which run it was
        const THistoryOutcome outcome = AppendRunEntry(path, e, limits);
        QCOMPARE(outcome.Status, THistoryStatus::Ok);
        dropped += outcome.DroppedEntries;
        // The size bound and the owner-only mode are checked after every single append, not just
        // at the end.
        QVERIFY2(QFileInfo(path).size() <= limits.MaxBytes, qPrintable(QString::number(run)));
        QCOMPARE(modeOf(path), kOwnerOnly);
    }
    const TRunHistory history = ReadRunHistory(path, 1000);
    QCOMPARE(history.Outcome.Status, THistoryStatus::Ok);
    QVERIFY(dropped > 0);
    // Every run is either still in the file or counted once among the dropped.
    QCOMPARE(history.Entries.size() + dropped, kRuns);
    for (int i = 0; i < history.Entries.size(); ++i)
        QCOMPARE(history.Entries[i].Counts.Ticked, dropped + i);
    // Trimming leaves no temporary or extra file in the folder.
    QCOMPARE(filesIn(QFileInfo(path).absolutePath()), QStringList{QStringLiteral("history.jsonl")});
}

void TestHistory::ownerOnly()
{
    if constexpr (kWindowsBuild)
        QSKIP("permission bits are a Unix matter");
    const QString path = FreshPath();
    QCOMPARE(AppendRunEntry(path, entry(1)).Status, THistoryStatus::Ok);
    QCOMPARE(modeOf(path), kOwnerOnly);
    // The folder the append created is 0700.
    QCOMPARE(modeOf(QFileInfo(path).absolutePath()), kOwnerOnly | QFileDevice::ExeOwner);
    // A file someone opened to others is closed again at the next entry.
    QVERIFY(QFile::setPermissions(path, kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QCOMPARE(AppendRunEntry(path, entry(2)).Status, THistoryStatus::Ok);
    QCOMPARE(modeOf(path), kOwnerOnly);
    QCOMPARE(ReadRunHistory(path, 5).Entries.size(), 2);
}

void TestHistory::missingFile()
{
    const QString path = FreshPath();
    const TRunHistory history = ReadRunHistory(path, 5);
    QCOMPARE(history.Outcome.Status, THistoryStatus::Missing);
    QVERIFY(history.Entries.isEmpty());
    QVERIFY(!QFileInfo::exists(QFileInfo(path).absolutePath())); // reading makes nothing
}

// A record that cannot be written is told, never thrown, and leaves what is there alone.
void TestHistory::failureIsAnOutcome()
{
    // A regular file stands where the record's folder would have to be created, so the append
    // cannot make velmira2 beneath it.
    const QString blocker = FDir.filePath(QStringLiteral("a-file"));
    writeBytes(blocker, "not a folder");
    const QString path = blocker + QStringLiteral("/velmira2/history.jsonl");
    const THistoryOutcome outcome = AppendRunEntry(path, entry(1));
    QCOMPARE(outcome.Status, THistoryStatus::Failed);
    QVERIFY(!outcome.Detail.isEmpty());
    QCOMPARE(readBytes(blocker), QByteArray("not a folder"));
    // The failed append created nothing, so a read still finds no record.
    QCOMPARE(ReadRunHistory(path, 5).Outcome.Status, THistoryStatus::Missing);
    QVERIFY(
        RunText::HistoryWriteNote(outcome).startsWith(QStringLiteral("取得の記録を書き込めませんでした（")));
}

void TestHistory::path_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QString>("expected"); // below HOME when it starts with "~"
    // The trailing-slash row expects the same path, so the slash is not doubled.
    QTest::newRow("set") << QByteArray("/srv/state") << "/srv/state/velmira2/history.jsonl";
    QTest::newRow("set, trailing slash") << QByteArray("/srv/state/") << "/srv/state/velmira2/history.jsonl";
    QTest::newRow("unset") << QByteArray() << "~/.local/state/velmira2/history.jsonl";
    // A relative XDG_STATE_HOME is treated as if unset, and the path falls back below the home
    // folder.
    QTest::newRow("relative: ignored") << QByteArray("state") << "~/.local/state/velmira2/history.jsonl";
}

void TestHistory::path()
{
    if constexpr (kWindowsBuild)
        QSKIP("Windows keeps it in the application-data folder");
    QFETCH(QByteArray, state);
    QFETCH(QString, expected);
    TEnvGuard guard("XDG_STATE_HOME");
    if (state.isEmpty())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", state);
    // Only the leading tilde is replaced with the home path.
    if (expected.startsWith(QLatin1Char('~')))
        expected.replace(0, 1, QDir::homePath());
    QCOMPARE(RunHistoryPath(), expected);
}

void TestHistory::lastRunLine_data()
{
    QTest::addColumn<TRunEntry>("run");
    QTest::addColumn<QString>("line");
    // 21:00 UTC is 06:00 the next morning in Japan.
    QTest::newRow("timer") << entry(12) << "前回の取得 12/13 06:00 新規 12件（自動）";
    QTest::newRow("window") << entry(1, TRunStart::Window) << "前回の取得 12/13 06:00 新規 1件";
    QTest::newRow("one-step run") << entry(2, TRunStart::WindowAuto) << "前回の取得 12/13 06:00 新規 2件";
    QTest::newRow("nothing new") << entry(0) << "前回の取得 12/13 06:00 新規なし（自動）";
    TRunEntry failed = entry(3);
    failed.Counts.Failed = 2;
    QTest::newRow("failures") << failed << "前回の取得 12/13 06:00 新規 3件・失敗 2件（自動）";
    const auto stopped = [](TRunStop stop, int failedFiles) {
        TRunEntry e = entry(1);
        e.Counts.Failed = failedFiles;
        e.Counts.Stopped = true;
        e.Counts.Stop = stop;
        return e;
    };
    QTest::newRow("unreachable") << stopped(TRunStop::Unreachable, 4)
                                 << "前回の取得 12/13 06:00 新規 1件・失敗 4件・接続できず中止（自動）";
    QTest::newRow("disk full") << stopped(TRunStop::DiskFull, 1)
                               << "前回の取得 12/13 06:00 新規 1件・失敗 1件・空き容量不足で中止（自動）";
    QTest::newRow("no folder") << stopped(TRunStop::NoFolder, 0)
                               << "前回の取得 12/13 06:00 新規 1件・保存先なしで中止（自動）";
    QTest::newRow("aborted") << stopped(TRunStop::Aborted, 0)
                             << "前回の取得 12/13 06:00 新規 1件・中止（自動）";
    TRunEntry early = entry(5);
    early.Time = utc(1, 2, 23, 5);
    // 23:05 UTC on January 2 is 08:05 on January 3 in Japan, and the month and day are shown
    // without zero padding.
    QTest::newRow("early in the month") << early << "前回の取得 1/3 08:05 新規 5件（自動）";
    TRunEntry lastYear = entry(5);
    lastYear.Time = utc(12, 31, 14, 59, 2025);
    // 14:59 UTC is 23:59 the same day in Japan. The year is shown because it differs from the
    // pinned today's year.
    QTest::newRow("another year") << lastYear << "前回の取得 2025/12/31 23:59 新規 5件（自動）";
}

void TestHistory::lastRunLine()
{
    QFETCH(TRunEntry, run);
    QFETCH(QString, line);
    // Pinning today fixes which year counts as current. An invalid date afterwards releases the
    // pin for later tests.
    Clock::PinToday(QDate(2026, 12, 14));
    QCOMPARE(RunText::LastRunLine(run), line);
    Clock::PinToday(QDate());
}

void TestHistory::historyLine()
{
    // With five files and MoreFiles at 10, the line shows three names and folds the remaining two
    // plus ten into ほか12件. 1234567 bytes appear as 1.2 MB and 35000 ms as 35秒.
    TRunEntry e = entry(5, TRunStart::Window);
    e.MoreFiles = 10;
    QCOMPARE(RunText::HistoryLine(e),
             QStringLiteral("2026/12/13 06:00  画面  BIGLOBE Bコース  "
                            "完了 5件・既存 2件・失敗 0件・未実行 0件（1.2 MB、35秒）  "
                            "rv3_hb261200.lzh rv3_hb261201.lzh rv3_hb261202.lzh ほか12件"));
    TRunEntry stopped = entry(0);
    stopped.Provider = 6;
    stopped.Course = -1;
    // With 4 ticked, 0 done, 0 skipped, 1 aborted and 0 failed, 4 − 0 − 0 − 1 − 0 leaves 未実行 3件.
    stopped.Counts.Ticked = 4;
    stopped.Counts.Skipped = 0;
    stopped.Counts.Aborted = 1;
    stopped.Counts.Stopped = true;
    stopped.Counts.Stop = TRunStop::Aborted;
    QCOMPARE(RunText::HistoryLine(stopped),
             QStringLiteral("2026/12/13 06:00  自動  クレジット課金  "
                            "完了 0件・既存 0件・中止 1件・失敗 0件・未実行 3件（1.2 MB、35秒）  中止"));
}

void TestHistory::notes()
{
    // A default outcome, with nothing set aside, gives no write note.
    THistoryOutcome outcome;
    QVERIFY(RunText::HistoryWriteNote(outcome).isEmpty());
    outcome.SetAside = QStringLiteral("/s/history.jsonl.unreadable-20261213-060000");
    QCOMPARE(RunText::HistoryWriteNote(outcome),
             QStringLiteral("取得の記録が読めないため、/s/history.jsonl.unreadable-20261213-060000 "
                            "に移して新しく始めました。"));
    // The outcome is reset so that only the Status set below drives the read note.
    outcome = {};
    QVERIFY(RunText::HistoryReadNote(outcome, QStringLiteral("/s/h")).isEmpty());
    outcome.Status = THistoryStatus::Missing;
    QCOMPARE(RunText::HistoryReadNote(outcome, QStringLiteral("/s/h")),
             QStringLiteral("取得の記録はまだありません。"));
}

VELMIRA_TEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
