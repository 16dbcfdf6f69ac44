// Runs with several files on the network at once, against the local service's faults: a server
// that restarts, a burst of busy answers, a file that changes between tries, answers that are not
// HTTP, stops that come together, an Abort with files on the wire, a folder question.
#include "ScratchDisk.h"
#include "ScriptedLoginPage.h"
#include "ServiceSim.h"
#include "SessionFixture.h"
#include "TestMain.h"
#include "login/LoginDriver.h"

#include "util/DiskFlush.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>

namespace {

QByteArray Sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// The SHA-256 (hex) of what the service generates from a seed.
QByteArray GeneratedSha256(const QString& seed, qint64 size)
{
    return QCryptographicHash::hash(GeneratedBytes(seed, size), QCryptographicHash::Sha256).toHex();
}

// The service's log entries whose paths contain the fragment.
QList<QJsonObject> Entries(const QJsonArray& log, const QString& fragment)
{
    QList<QJsonObject> out;
    for (const QJsonValue& value : log)
        if (value.toObject().value(QStringLiteral("path")).toString().contains(fragment))
            out << value.toObject();
    return out;
}

// The service's log says it restarted at a request for the file.
bool NotesRestart(const QJsonArray& log, const QString& name)
{
    const QList<QJsonObject> entries = Entries(log, name);
    return std::any_of(entries.begin(), entries.end(), [](const QJsonObject& e) {
        return e.value(QStringLiteral("note")).toString().contains(QStringLiteral("restart"));
    });
}

// The most requests the service was answering at one moment.
int MostAtOnce(const QList<QJsonObject>& entries)
{
    int most = 0;
    for (const QJsonObject& at : entries) {
        const double t = at.value(QStringLiteral("time")).toDouble();
        int now = 0;
        for (const QJsonObject& other : entries)
            now += other.value(QStringLiteral("time")).toDouble() <= t &&
                   t < other.value(QStringLiteral("end")).toDouble();
        most = std::max(most, now);
    }
    return most;
}

const QString kRefusedAnswer = QStringLiteral("サーバーの応答が正しくありませんでした");

// count race-card files of size bytes made for a case: their names, and the service's fault
// that makes and lists them.
QStringList MadeFiles(int count, qint64 size, QJsonObject& faults,
                      const QString& stem = QStringLiteral("made"))
{
    QStringList names;
    QJsonObject extra = faults.value(QStringLiteral("extra_files")).toObject();
    QJsonArray listed = faults.value(QStringLiteral("listed_names")).toArray();
    for (int i = 0; i < count; ++i) {
        names << QStringLiteral("rv3_hb261205_%1%2.lzh").arg(stem).arg(i, 2, 10, QLatin1Char('0'));
        extra.insert(QStringLiteral("/data/rv3/course_b/") + names.last(), size);
        listed.append(names.last());
    }
    faults.insert(QStringLiteral("extra_files"), extra);
    faults.insert(QStringLiteral("listed_names"), listed);
    return names;
}

// The connection's list cut down to these files, in this order.
void KeepOnly(Connection& c, const QStringList& names)
{
    c.changeList([&](QList<TVelm>& files) {
        QList<TVelm> ours;
        for (const QString& name : names)
            ours << files[c.indexOf(name)];
        files = ours;
    });
}

// Connects at four files at once and keeps these files of the list.
bool ListedAtFour(Connection& c, const QStringList& names)
{
    c.settings.gParallel = 4;
    if (!c.connectAndList())
        return false;
    KeepOnly(c, names);
    return true;
}

} // namespace

class TestManyFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void serverRestartIsWaitedFor_data();
    void serverRestartIsWaitedFor();
    void busyServerSlowsDownOnce();
    void changedFileIsNeverMixed();
    void answersThatAreNotHttp_data();
    void answersThatAreNotHttp();
    void fullDiskAfterARowWithoutFolder();
    void abortWithFilesOnTheWire();
    void folderQuestionHoldsEveryStart();
    void gaugeComparesKnownLengths();
    void rowsChangeAtTheTicksOnly();
    void newRunAfterAnOutageStartsAfresh();
    void restartWhileLargeFilesStream();
    void busyServerComesBackToItsPace();
    void kindsSharingAFolderThroughALink();
    void savedFilesAreOnDiskBeforeTheEnd();
    void emptyFileIsFetchedAgain();
    void promptHearsWhatTheRunSays_data();
    void promptHearsWhatTheRunSays();

private:
    std::unique_ptr<TServiceSim> sim;
};

void TestManyFiles::initTestCase()
{
    sim = std::make_unique<TServiceSim>();
    QVERIFY2(sim->IsRunning(), qPrintable(sim->LastError()));
}

void TestManyFiles::init()
{
    QVERIFY(sim->Reset());
}

void TestManyFiles::serverRestartIsWaitedFor_data()
{
    QTest::addColumn<int>("parallel");
    QTest::newRow("4 at once") << 4;
    QTest::newRow("one after the other") << 1;
}

// A server that closes its connections and takes none for 2 s: the run waits for it and every
// file comes whole.
void TestManyFiles::serverRestartIsWaitedFor()
{
    QFETCH(int, parallel);
    TTransferOptions options = QuickRetries();
    options.ConnectRetryDelaysMs = {100, 200, 400, 800}; // the program's rule, only sooner
    Connection c(options);
    c.settings.gParallel = parallel;
    QVERIFY(c.connectAndList());
    const int n = std::min<int>(10, int(c.files().size()));
    QVERIFY(n >= 6);
    // The third file's request restarts the service; the two before it are still coming then.
    QJsonObject slow;
    for (int i = 0; i < 2; ++i) {
        const auto info = sim->GeneratedFile(c.files()[i].FileName);
        QVERIFY2(info, qPrintable(sim->LastError()));
        slow.insert(c.files()[i].FileName, std::max<qint64>(4096, info->first * 2)); // half a second
    }
    QVERIFY(sim->SetFaults({{QStringLiteral("restart"), QJsonObject{{c.files()[2].FileName, 2.0}}},
                            {QStringLiteral("slow"), parallel > 1 ? slow : QJsonObject()}}));
    QList<int> all;
    for (int i = 0; i < n; ++i)
        all << i;
    c.session->StartRun(c.only(all));
    QVERIFY(c.reaches(TSessionState::RunDone, 60000));
    const TRunCounts& run = c.session->LastRun();
    QVERIFY(!run.Stopped);
    QCOMPARE(run.Done, n);
    QVERIFY2(c.messages.isEmpty(), qPrintable(c.messages.join(QLatin1Char('\n'))));
    for (int i = 0; i < n; ++i) {
        const auto info = sim->GeneratedFile(c.files()[i].FileName);
        QVERIFY2(info, qPrintable(sim->LastError()));
        QCOMPARE(Sha256Of(c.target(i)), info->second);
    }
    const auto log = sim->Log();
    QVERIFY2(log, qPrintable(sim->LastError()));
    QVERIFY(NotesRestart(*log, c.files()[2].FileName));
}

// Four busy answers together: the pace drops once, nothing goes to the server before its
// Retry-After has passed, and never more than two requests at once afterwards, retries included.
void TestManyFiles::busyServerSlowsDownOnce()
{
    Connection c;
    c.settings.gParallel = 4;
    QVERIFY(c.connectAndList());
    const int n = std::min<int>(8, int(c.files().size()));
    QVERIFY(n >= 6);
    QJsonObject busy;
    for (int i = 0; i < 4; ++i)
        busy.insert(c.files()[i].FileName, QJsonArray{1, 503});
    QVERIFY(sim->SetFaults({{QStringLiteral("fail_first"), busy}, {QStringLiteral("retry_after"), 1}}));
    QList<int> all;
    for (int i = 0; i < n; ++i)
        all << i;
    QVERIFY(c.run(all));
    QCOMPARE(c.session->LastRun().Done, n);
    QCOMPARE(c.paces, QList<int>{2});
    const auto log = sim->Log();
    QVERIFY2(log, qPrintable(sim->LastError()));
    const QList<QJsonObject> data = Entries(*log, QStringLiteral("/data/"));
    double firstBusy = 1e300;
    QList<QJsonObject> after;
    for (const QJsonObject& e : data) {
        if (e.value(QStringLiteral("status")).toInt() == 503)
            firstBusy = std::min(firstBusy, e.value(QStringLiteral("time")).toDouble());
        else
            after << e;
    }
    QCOMPARE(data.size() - after.size(), 4);
    QCOMPARE(after.size(), n);
    for (const QJsonObject& e : after) {
        QVERIFY2(e.value(QStringLiteral("time")).toDouble() >= firstBusy + 0.98,
                 qPrintable(e.value(QStringLiteral("path")).toString()));
        QVERIFY(e.value(QStringLiteral("end")).toDouble() >= e.value(QStringLiteral("time")).toDouble());
    }
    QVERIFY(MostAtOnce(after) <= 2);
}

// A server that ignores If-Range and changed the file between the tries: the part kept is thrown
// away and the file starts over; what is saved is one version whole, never a mix.
void TestManyFiles::changedFileIsNeverMixed()
{
    const QString big = QStringLiteral("rv3_hb261205_big.lzh");
    QVERIFY(sim->SetFaults({{QStringLiteral("extra_files"),
                             QJsonObject{{QStringLiteral("/data/rv3/course_b/") + big, 4 * 1024 * 1024}}},
                            {QStringLiteral("listed_names"), QJsonArray{big}}}));
    Connection c;
    c.settings.gParallel = 4;
    QVERIFY(c.connectAndList());
    const int row = c.indexOf(big);
    QVERIFY(row >= 0);
    QVERIFY(sim->SetFaults(
        {{QStringLiteral("extra_files"),
          QJsonObject{{QStringLiteral("/data/rv3/course_b/") + big, 4 * 1024 * 1024}}},
         {QStringLiteral("fail_first"), QJsonObject{{big, QJsonArray{1, QStringLiteral("drop")}}}},
         {QStringLiteral("etag_changes"), QJsonArray{big}},
         {QStringLiteral("ignore_if_range"), QJsonArray{big}}}));
    QList<int> rows{row};
    for (int i = 0; i < c.files().size() && rows.size() < 4; ++i)
        if (i != row)
            rows << i;
    QVERIFY(c.run(rows));
    QCOMPARE(c.markOf(row), int(TRowState::Done));
    const auto log = sim->Log();
    QVERIFY2(log, qPrintable(sim->LastError()));
    const QList<QJsonObject> tries = Entries(*log, big);
    QCOMPARE(tries.size(), 3); // cut off, a part of another version, the whole file again
    QCOMPARE(tries[1].value(QStringLiteral("status")).toInt(), 206); // the rest, of the changed file
    QCOMPARE(tries[2].value(QStringLiteral("status")).toInt(), 200);
    // the third answer's version, whole (see the service's README, "Data files")
    QCOMPARE(Sha256Of(c.target(row)), GeneratedSha256(big + QStringLiteral(":v2"), 4 * 1024 * 1024));
}

void TestManyFiles::answersThatAreNotHttp_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("not HTTP at all") << "not_http";
    QTest::newRow("a broken chunk") << "broken_chunk";
}

// An answer the client refuses says so, is not tried again and ends nothing else.
void TestManyFiles::answersThatAreNotHttp()
{
    QFETCH(QString, fault);
    Connection c;
    c.settings.gParallel = 4;
    QVERIFY(c.connectAndList());
    QVERIFY(c.files().size() >= 6);
    const QString name = c.files()[1].FileName;
    QVERIFY(sim->SetFaults({{fault, QJsonArray{name}}}));
    QVERIFY(c.run({0, 1, 2, 3, 4, 5}));
    QCOMPARE(c.markOf(1), int(TRowState::Failed));
    QCOMPARE(c.session->Model()->Reason(1), kRefusedAnswer);
    QCOMPARE(c.session->LastRun().Done, 5);
    QVERIFY(!c.session->LastRun().Stopped);
    const auto log = sim->Log();
    QVERIFY2(log, qPrintable(sim->LastError()));
    QCOMPARE(Entries(*log, name).size(), 1);
}

// A row without a folder holds back new files; a full disk after it still cancels the files on
// the network, and the member hears of both, the full disk first.
void TestManyFiles::fullDiskAfterARowWithoutFolder()
{
    TScratchDisk disk(256 * 1024);
    if (!disk.IsMounted())
        QSKIP("mounting a small file system needs root");
    const QString big = QStringLiteral("rv3_hb261205_big.lzh");
    const QString slow = QStringLiteral("rv3_hb261205_slow.lzh");
    const QJsonObject extra{{QStringLiteral("/data/rv3/course_b/") + big, 1024 * 1024},
                            {QStringLiteral("/data/rv3/course_b/") + slow, 2 * 1024 * 1024}};
    QVERIFY(sim->SetFaults({{QStringLiteral("extra_files"), extra},
                            {QStringLiteral("listed_names"), QJsonArray{big, slow}},
                            {QStringLiteral("slow"), QJsonObject{{slow, 100000}}}}));
    Connection c;
    c.settings.gParallel = 4;
    QVERIFY(c.connectAndList());
    QVERIFY(c.indexOf(big) >= 0 && c.indexOf(slow) >= 0);
    c.changeList([&](QList<TVelm>& files) {
        TVelm onDisk = files[c.indexOf(big)];
        onDisk.SaveDir = disk.Path();
        const TVelm coming = files[c.indexOf(slow)];
        TVelm noFolder = files[0];
        noFolder.SaveDir.clear(); // its kind has no folder
        files = {onDisk, coming, noFolder};
    });
    c.session->StartRun(c.only({0, 1, 2}));
    QVERIFY(c.reaches(TSessionState::RunDone));
    const TRunCounts& run = c.session->LastRun();
    QCOMPARE(run.Stops, (QList<TRunStop>{TRunStop::DiskFull, TRunStop::NoFolder}));
    QCOMPARE(run.Stop, TRunStop::DiskFull);
    QCOMPARE(c.messages, QStringList{RunText::DiskFull(disk.Path())});
    QCOMPARE(c.reports, QStringList{QStringLiteral("ディレクトリを作成できません")});
    QCOMPARE(c.markOf(0), int(TRowState::Failed));
    QCOMPARE(c.markOf(1), -2); // cancelled by the stop, not by the member: no mark
    // the summary agrees with the marks: one failed, two not done (cancelled, no folder)
    QCOMPARE(run.Failed, 1);
    QCOMPARE(run.Aborted, 0);
    QCOMPARE(run.NotStarted(), 2);
    QVERIFY(!QFileInfo::exists(c.target(1)));
    QVERIFY(c.session->Model()->IsTicked(1));
    QVERIFY(c.session->Model()->IsTicked(2));
}

// Abort with two files saved and the others on the wire: the saved ones are done and counted
// with their bytes (even when their answers come after the Abort), the ones cut off are marked,
// those never started stay ticked and unmarked.
void TestManyFiles::abortWithFilesOnTheWire()
{
    // Ten files of the list, made for the case.
    QStringList names;
    QJsonObject extra;
    for (int i = 0; i < 10; ++i) {
        names << QStringLiteral("rv3_hb261205_%1.lzh").arg(i);
        extra.insert(QStringLiteral("/data/rv3/course_b/") + names.last(), 64 * 1024 + i);
    }
    QVERIFY(sim->SetFaults({{QStringLiteral("extra_files"), extra},
                            {QStringLiteral("listed_names"), QJsonArray::fromStringList(names)}}));
    Connection c;
    c.settings.gParallel = 4;
    QVERIFY(c.connectAndList());
    c.changeList([&](QList<TVelm>& files) {
        QList<TVelm> ours;
        for (const QString& name : names)
            ours << files[c.indexOf(name)];
        files = ours;
    });
    const int n = int(names.size());
    QCOMPARE(c.files().size(), n);
    QJsonArray stalled;
    for (int i = 0; i < n; ++i)
        if (i != 0 && i != 3)
            stalled.append(names[i]);
    QVERIFY(sim->SetFaults({{QStringLiteral("extra_files"), extra}, {QStringLiteral("stall"), stalled}}));
    QList<int> all;
    for (int i = 0; i < n; ++i)
        all << i;
    c.session->StartRun(c.only(all));
    // The answers of rows 0 and 3 wait in this thread's queue while their files land.
    QDeadlineTimer deadline(kBound);
    while (!(QFileInfo::exists(c.target(0)) && QFileInfo::exists(c.target(3))) && !deadline.hasExpired())
        QThread::msleep(5);
    QVERIFY(QFileInfo::exists(c.target(0)) && QFileInfo::exists(c.target(3)));
    QSignalSpy settled(c.session.get(), &TConnectionSession::abortedRunSettled);
    c.session->Abort();
    QVERIFY(c.reaches(TSessionState::Idle));
    QVERIFY(settled.size() == 1 || settled.wait(kBound));
    const TRunCounts& run = c.session->LastRun();
    QCOMPARE(c.markOf(0), int(TRowState::Done));
    QCOMPARE(c.markOf(3), int(TRowState::Done));
    QCOMPARE(run.Done, 2);
    QCOMPARE(run.Failed, 0); // the files cut off are counted apart
    QCOMPARE(run.Aborted, n - 2 - run.NotStarted());
    QCOMPARE(run.Bytes, QFileInfo(c.target(0)).size() + QFileInfo(c.target(3)).size());
    for (int i : {1, 2}) {
        QCOMPARE(c.markOf(i), int(TRowState::Aborted));
        QCOMPARE(c.session->Model()->Reason(i), QStringLiteral("中止しました"));
        QVERIFY(!QFileInfo::exists(c.target(i)));
    }
    int untouched = 0;
    for (int i = 4; i < n; ++i) {
        if (c.markOf(i) == -2) {
            QVERIFY(c.session->Model()->IsTicked(i));
            ++untouched;
        } else {
            QCOMPARE(c.markOf(i), int(TRowState::Aborted)); // handed ahead and cut off on the wire
        }
    }
    QVERIFY(untouched >= n - 4 - TTransferRun::QueuedAhead);
    QCOMPARE(run.NotStarted(), untouched);
}

// While the member is asked about a folder that cannot be made, no file starts: neither the next
// ones nor those the client already had.
void TestManyFiles::folderQuestionHoldsEveryStart()
{
    Connection c;
    c.settings.gParallel = 4;
    QVERIFY(c.connectAndList());
    QVERIFY(c.files().size() >= 6);
    const QString blocker = c.data.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    c.changeList([&](QList<TVelm>& files) {
        files = files.mid(0, 6);
        files[0].SaveDir = blocker + QStringLiteral("/sub"); // a folder inside a file: never made
    });
    int startedWhileAsked = -1;
    QObject::connect(c.session.get(), &TConnectionSession::errorMessage, c.session.get(), [&] {
        const qsizetype before = c.started.size();
        QTest::qWait(400); // the box is up; events go on as under a modal box
        startedWhileAsked = int(c.started.size() - before);
    });
    QVERIFY(c.run({0, 1, 2, 3, 4, 5}));
    QCOMPARE(c.messages.size(), 1);
    QCOMPARE(startedWhileAsked, 0);
    QCOMPARE(c.session->LastRun().Done, 5);
    // the row whose folder could not be made has no mark and counts as not done, not as failed
    QCOMPARE(c.markOf(0), int(TRowState::Listed));
    QCOMPARE(c.session->LastRun().Failed, 0);
    QCOMPARE(c.session->LastRun().NotStarted(), 1);
    // but it is processed: the files gauge and the time left count it
    QCOMPARE(c.progress.Ticked, 6);
    QCOMPARE(c.progress.Finished, 6);
}

// The network gauge compares the files whose length is known with that length: a file of unknown
// length beside them never pushes it over the top.
void TestManyFiles::gaugeComparesKnownLengths()
{
    Connection c;
    c.settings.gParallel = 4;
    QVERIFY(c.connectAndList());
    QVERIFY(c.files().size() >= 2);
    const QString unknown = c.files()[0].FileName;
    const QString known = c.files()[1].FileName;
    const auto knownInfo = sim->GeneratedFile(known);
    const auto unknownInfo = sim->GeneratedFile(unknown);
    QVERIFY2(knownInfo && unknownInfo, qPrintable(sim->LastError()));
    // both take about a second; the unknown one is sent without a length
    QVERIFY(sim->SetFaults(
        {{QStringLiteral("chunked"), QJsonArray{unknown}},
         {QStringLiteral("slow"), QJsonObject{{unknown, std::max<qint64>(4096, unknownInfo->first)},
                                              {known, std::max<qint64>(4096, knownInfo->first)}}}}));
    int together = 0;
    QStringList wrong;
    QObject::connect(
        c.session.get(), &TConnectionSession::runProgress, c.session.get(), [&](const TRunProgress& p) {
            if (p.TransferAnnounced > 0 && p.KnownReceived > p.TransferAnnounced)
                wrong << QStringLiteral("%1 of %2").arg(p.KnownReceived).arg(p.TransferAnnounced);
            // Both on the network, the known one has told its length, the other never does.
            if (p.InTransfer.size() == 2 && p.TransferAnnounced > 0) {
                ++together;
                if (p.TransferAnnounced != knownInfo->first || p.AllAnnounced ||
                    p.TransferReceived < p.KnownReceived)
                    wrong
                        << QStringLiteral("together: %1 of %2").arg(p.KnownReceived).arg(p.TransferAnnounced);
            }
        });
    QVERIFY(c.run({0, 1}));
    QCOMPARE(c.session->LastRun().Done, 2);
    QVERIFY(together > 0);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

// While a run holds the rows they reach the views at its ticks only, with its progress: one
// dataChanged for one column and kind of change, naming its roles, over the rows that changed.
// A file skipped between files that stream is never told as moving.
void TestManyFiles::rowsChangeAtTheTicksOnly()
{
    Connection c;
    c.settings.gParallel = 4;
    c.settings.gOverwrite = false;
    QVERIFY(c.connectAndList());
    QVERIFY(c.files().size() >= 4);
    const QList<int> streaming{0, 2, 3}; // each about a second
    QJsonObject slow;
    for (int i : streaming) {
        const auto info = sim->GeneratedFile(c.files()[i].FileName);
        QVERIFY2(info, qPrintable(sim->LastError()));
        slow.insert(c.files()[i].FileName, std::max<qint64>(4096, info->first));
    }
    QVERIFY(sim->SetFaults({{QStringLiteral("slow"), slow}}));
    const int skipped = 1;
    QVERIFY(QDir().mkpath(c.files()[skipped].SaveDir));
    QFile there(c.target(skipped));
    QVERIFY(there.open(QIODevice::WriteOnly));
    QVERIFY(there.write("kept") > 0);
    there.close();

    struct TChange
    {
        int First;
        int Last;
        int Column;
        QList<int> Roles;
    };
    QList<TChange> changes;
    QString said; // D a change, P a progress snapshot, S a file's start, E its end, R the run's end
    bool watching = false;
    TConnectionSession* session = c.session.get();
    QObject::connect(session->Model(), &QAbstractItemModel::dataChanged, session,
                     [&](const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
                         if (!watching)
                             return;
                         said += QLatin1Char('D');
                         changes << TChange{first.row(), last.row(), first.column(), roles};
                         if (first.column() != last.column())
                             changes.last().Column = -1;
                     });
    QObject::connect(session, &TConnectionSession::runStarted, session, [&] { watching = true; });
    QObject::connect(session, &TConnectionSession::runProgress, session, [&] { said += QLatin1Char('P'); });
    QObject::connect(session, &TConnectionSession::fileStarted, session, [&] { said += QLatin1Char('S'); });
    QObject::connect(session, &TConnectionSession::fileEnded, session, [&] { said += QLatin1Char('E'); });
    QObject::connect(session, &TConnectionSession::runEnded, session, [&] {
        watching = false;
        said += QLatin1Char('R');
    });
    QVERIFY(c.run({0, 1, 2, 3}));
    QCOMPARE(c.markOf(skipped), int(TRowState::Skipped));
    for (int i : streaming)
        QCOMPARE(c.markOf(i), int(TRowState::Done));

    // every change comes with a tick's progress (or with the run's end), never by itself
    for (qsizetype i = 0; i < said.size(); ++i)
        QVERIFY2(said[i] != QLatin1Char('D') ||
                     (i + 1 < said.size() && QStringLiteral("DPR").contains(said[i + 1])),
                 qPrintable(said));
    const QList<int> tick{Qt::CheckStateRole};
    const QList<int> bytes{Qt::AccessibleTextRole, TRunModel::PercentRole};
    QSet<int> moved;
    for (const TChange& change : std::as_const(changes)) {
        const QString where =
            QStringLiteral("rows %1 to %2, column %3").arg(change.First).arg(change.Last).arg(change.Column);
        QVERIFY2(!change.Roles.isEmpty(), qPrintable(where));
        if (change.Column == TRunModel::colTick) {
            QCOMPARE(change.Roles, tick);
        } else {
            QVERIFY2(change.Column == TRunModel::colResult, qPrintable(where));
            if (change.Roles.contains(TRunModel::StateRole))
                continue; // where rows stand
            QCOMPARE(change.Roles, bytes);
            QVERIFY2(change.First > skipped || change.Last < skipped, qPrintable(where));
            for (int row = change.First; row <= change.Last; ++row)
                moved << row;
        }
    }
    QCOMPARE(moved, QSet<int>(streaming.begin(), streaming.end()));
}

// A run stopped because the server was out of reach; the member starts again once it is back,
// and the server restarts once more at that run's first request, for less than it takes to give
// a server up: the new run waits for it, it does not carry the old outage on.
void TestManyFiles::newRunAfterAnOutageStartsAfresh()
{
    TTransferOptions options = QuickRetries();
    options.ConnectRetryDelaysMs = {100, 200, 400};
    options.UnreachableAfterMs = 3000;
    QJsonObject made;
    const QStringList names = MadeFiles(8, 16 * 1024, made);
    QVERIFY(sim->SetFaults(made));
    Connection c(options);
    QVERIFY(ListedAtFour(c, names));
    QJsonObject faults = made;
    faults.insert(QStringLiteral("restart"), QJsonObject{{names[0], 6.0}});
    QVERIFY(sim->SetFaults(faults));
    QVERIFY(c.run({0, 1, 2, 3}));
    QCOMPARE(c.session->LastRun().Stop, TRunStop::Unreachable);
    QCOMPARE(c.messages, QStringList{RunText::Unreachable()});
    // the service is back
    QTRY_VERIFY_WITH_TIMEOUT(sim->Reset(), 15000);
    c.messages.clear();
    // One file, so that no other file's answer tells of the server before its first refusal.
    faults.insert(QStringLiteral("restart"), QJsonObject{{names[4], 1.0}});
    QVERIFY(sim->SetFaults(faults));
    QVERIFY(c.run({4}));
    const TRunCounts& run = c.session->LastRun();
    QVERIFY2(c.messages.isEmpty(), qPrintable(c.messages.join(QLatin1Char('\n'))));
    QVERIFY(!run.Stopped);
    QCOMPARE(run.Done, 1);
    // and the ones after it, at four at once again
    QVERIFY(c.run({5, 6, 7}));
    QCOMPARE(c.session->LastRun().Done, 3);
    const auto log = sim->Log();
    QVERIFY2(log, qPrintable(sim->LastError()));
    QVERIFY(NotesRestart(*log, c.files()[4].FileName));
}

// A 2 s restart while two 4 MiB files stream: no stop, both resumed whole.
void TestManyFiles::restartWhileLargeFilesStream()
{
    QJsonObject made;
    const QStringList big = MadeFiles(2, 4 * 1024 * 1024, made, QStringLiteral("big"));
    const QStringList small = MadeFiles(4, 8 * 1024, made, QStringLiteral("small"));
    QVERIFY(sim->SetFaults(made));
    Connection c;
    QVERIFY(ListedAtFour(c, big + small));
    // the large ones take about 3 s each, the small ones a second; the second small file's
    // request restarts the service while the large ones stream
    QJsonObject slow{{big[0], 1400 * 1024}, {big[1], 1400 * 1024}};
    for (const QString& name : small)
        slow.insert(name, 8 * 1024);
    QJsonObject faults = made;
    faults.insert(QStringLiteral("slow"), slow);
    faults.insert(QStringLiteral("restart"), QJsonObject{{small[1], 2.0}});
    QVERIFY(sim->SetFaults(faults));
    c.session->StartRun(c.only({0, 1, 2, 3, 4, 5}));
    QVERIFY(c.reaches(TSessionState::RunDone, 60000));
    const TRunCounts& run = c.session->LastRun();
    QVERIFY2(c.messages.isEmpty(), qPrintable(c.messages.join(QLatin1Char('\n'))));
    QVERIFY(!run.Stopped);
    QCOMPARE(run.Done, 6);
    for (int i = 0; i < 2; ++i)
        QCOMPARE(Sha256Of(c.target(i)), GeneratedSha256(big[i], 4 * 1024 * 1024));
    const auto log = sim->Log();
    QVERIFY2(log, qPrintable(sim->LastError()));
    QVERIFY(NotesRestart(*log, small[1]));
}

// A burst of busy answers halves the pace once; clean files bring it back to the member's number
// before the run ends, and the files after that go four at once again.
void TestManyFiles::busyServerComesBackToItsPace()
{
    QJsonObject made;
    const QStringList names = MadeFiles(20, 16 * 1024, made);
    QVERIFY(sim->SetFaults(made));
    Connection c;
    QVERIFY(ListedAtFour(c, names));
    QJsonObject busy;
    for (int i = 0; i < 4; ++i)
        busy.insert(names[i], QJsonArray{1, 503});
    QJsonObject slow; // the last ones take a moment, so that they are on the wire together
    for (int i = 14; i < 20; ++i)
        slow.insert(names[i], 32 * 1024);
    QJsonObject faults = made;
    faults.insert(QStringLiteral("fail_first"), busy);
    faults.insert(QStringLiteral("slow"), slow);
    QVERIFY(sim->SetFaults(faults));
    QList<int> all;
    for (int i = 0; i < names.size(); ++i)
        all << i;
    QStringList told;
    QObject::connect(c.session.get(), &TConnectionSession::runProgress, c.session.get(),
                     [&](const TRunProgress& p) {
                         const QString numbers = RunText::Numbers(p);
                         if (p.PaceChange != 0 && (told.isEmpty() || told.last() != numbers))
                             told << numbers;
                     });
    QVERIFY(c.run(all));
    QCOMPARE(c.session->LastRun().Done, int(names.size()));
    QCOMPARE(c.paces, QList<int>{2});
    QCOMPARE(c.raises, QList<int>{4});
    // the status line said both
    QVERIFY(std::any_of(told.begin(), told.end(), [](const QString& t) {
        return t.contains(QStringLiteral("同時ダウンロードを2件に減らしました"));
    }));
    QVERIFY(std::any_of(told.begin(), told.end(), [](const QString& t) {
        return t.contains(QStringLiteral("同時ダウンロードを4件に増やしました"));
    }));
    const auto log = sim->Log();
    QVERIFY2(log, qPrintable(sim->LastError()));
    QList<QJsonObject> tail;
    for (int i = 14; i < 20; ++i)
        tail << Entries(*log, names[i]);
    QCOMPARE(tail.size(), 6);
    QVERIFY2(MostAtOnce(tail) > 2, qPrintable(QString::number(MostAtOnce(tail))));
}

// Two kinds whose folders are one folder under two names: neither run of the sweep of stale
// parts takes a part the other is writing.
void TestManyFiles::kindsSharingAFolderThroughALink()
{
    QJsonObject made;
    const QStringList names = MadeFiles(8, 16 * 1024, made);
    QVERIFY(sim->SetFaults(made));
    Connection c;
    QVERIFY(ListedAtFour(c, names));
    const QString real = c.data.filePath(QStringLiteral("shared"));
    const QString link = c.data.filePath(QStringLiteral("alias"));
    QVERIFY(QDir().mkpath(real));
    if (!QFile::link(real, link))
        QSKIP("this file system makes no links");
    // a stale part of an earlier crash is swept all the same
    const QString stale = real + QStringLiteral("/.velmira-0000dead.part");
    QFile staleFile(stale);
    QVERIFY(staleFile.open(QIODevice::WriteOnly));
    staleFile.close();
    c.changeList([&](QList<TVelm>& files) {
        for (int i = 0; i < 8; ++i)
            files[i].SaveDir = i % 2 ? link : real;
    });
    QJsonObject slow; // the first files are still being written when the others start
    for (const QString& name : names)
        slow.insert(name, 64 * 1024);
    QJsonObject faults = made;
    faults.insert(QStringLiteral("slow"), slow);
    QVERIFY(sim->SetFaults(faults));
    QVERIFY(c.run({0, 1, 2, 3, 4, 5, 6, 7}));
    for (int i = 0; i < 8; ++i)
        QCOMPARE(c.markOf(i), int(TRowState::Done));
    QVERIFY(!QFileInfo::exists(stale));
}

// The files a run saved are flushed before its end is announced, and an Abort's too before it
// settles; a file that failed is not among them.
void TestManyFiles::savedFilesAreOnDiskBeforeTheEnd()
{
    QStringList flushed;
    QMutex lock;
    SetFlushFilesHook([&](const QStringList& paths) {
        QMutexLocker locked(&lock);
        flushed << paths;
    });
    const auto restore = qScopeGuard([] { SetFlushFilesHook({}); });
    Connection c;
    c.settings.gParallel = 4;
    QVERIFY(c.connectAndList());
    QVERIFY(c.files().size() >= 6);
    QVERIFY(sim->SetFaults({{QStringLiteral("status"), QJsonObject{{c.files()[2].FileName, 404}}}}));
    QStringList atTheEnd;
    QObject::connect(c.session.get(), &TConnectionSession::runEnded, c.session.get(), [&] {
        QMutexLocker locked(&lock);
        atTheEnd = flushed;
    });
    QVERIFY(c.run({0, 1, 2, 3, 4, 5}));
    QStringList want;
    for (int i : {0, 1, 3, 4, 5})
        want << c.target(i);
    atTheEnd.sort();
    want.sort();
    QCOMPARE(atTheEnd, want);

    // an Abort with two files saved: they are flushed before the run settles
    {
        QMutexLocker locked(&lock);
        flushed.clear();
    }
    QJsonArray stalled;
    for (int i = 2; i < 6; ++i)
        stalled.append(c.files()[i].FileName);
    QVERIFY(sim->SetFaults({{QStringLiteral("stall"), stalled}}));
    c.settings.gOverwrite = true;
    c.session->StartRun(c.only({0, 1, 2, 3, 4, 5}));
    QTRY_VERIFY_WITH_TIMEOUT(c.session->Model()->State(0) == TRowState::Done &&
                                 c.session->Model()->State(1) == TRowState::Done,
                             kBound);
    QStringList atSettling;
    QObject::connect(c.session.get(), &TConnectionSession::abortedRunSettled, c.session.get(), [&] {
        QMutexLocker locked(&lock);
        atSettling = flushed;
    });
    QSignalSpy settled(c.session.get(), &TConnectionSession::abortedRunSettled);
    c.session->Abort();
    QVERIFY(settled.size() == 1 || settled.wait(kBound));
    atSettling.sort();
    QCOMPARE(atSettling, (QStringList{c.target(0), c.target(1)}));
}

// No data file is empty: an empty one in a file's place is what a crash left, and it is fetched
// again even when files there are not to be overwritten.
void TestManyFiles::emptyFileIsFetchedAgain()
{
    Connection c;
    c.settings.gOverwrite = false;
    QVERIFY(c.connectAndList());
    QVERIFY(c.files().size() >= 2);
    for (int i : {0, 1}) {
        QVERIFY(QDir().mkpath(c.files()[i].SaveDir));
        QFile file(c.target(i));
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (i == 1)
            file.write("kept");
    }
    QVERIFY(c.run({0, 1}));
    QCOMPARE(c.markOf(0), int(TRowState::Done));
    QCOMPARE(c.markOf(1), int(TRowState::Skipped));
    const auto info = sim->GeneratedFile(c.files()[0].FileName);
    QVERIFY2(info, qPrintable(sim->LastError()));
    QCOMPARE(Sha256Of(c.target(0)), info->second);
    QFile kept(c.target(1));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("kept"));
}

// Everything a connection says goes through its prompt, in order, and the connection goes on
// when the prompt answers: a refused Connect, then a run with a folder that cannot be made and a
// kind without a folder.
void TestManyFiles::promptHearsWhatTheRunSays_data()
{
    QTest::addColumn<int>("provider");
    QTest::newRow("credit billing") << int(pvCredit);
    QTest::newRow("BitCash through its pages") << int(pvBitCash);
}

// From Connect to the end of a run without a window: a refused Connect, the login (for a
// provider with pages, through a scripted page whose first result asks the member to register),
// the list, a run with a row whose folder cannot be made. The prompt keeps what it was asked.
void TestManyFiles::promptHearsWhatTheRunSays()
{
    QFETCH(int, provider);
    // The prompt and the page outlive the connection, whichever way the test ends.
    TScriptedPrompt prompt;
    TScriptedLoginPage page;
    Connection c;
    QStringList instructions;
    QObject::connect(c.session.get(), &TConnectionSession::loginInstruction,
                     [&](const QString& text) { instructions << text; });
    const QString registration = QStringLiteral("このIDでまだ会員登録していない場合は、");
    if (provider != pvCredit) {
        c.settings.gProvider = provider;
        c.settings.gBitCash = QStringLiteral("1111;2222;3333;4444");
        c.catalogue.SelectProviderCourse(provider, c.settings.gCourse);
        for (const QString& name : c.catalogue.gIdField.split(QLatin1Char(';')))
            page.Form.append({QStringLiteral("text"), name});
        page.AfterFill = [](TScriptedLoginPage& p) { p.Navigate(TLoginDriver::BitCashResultPage()); };
        page.Bodies[TLoginDriver::BitCashResultPage()] = {
            QStringLiteral("<p>会員登録が完了しておりません</p>"),
            QStringLiteral("<p>2027/01/31まで有効です</p>")};
        // The member says No to registering, and logs in again.
        prompt.Rule = [&](const TScriptedPrompt::TAsked& asked) {
            if (asked.Text.startsWith(registration))
                page.Navigate(c.catalogue.gLoginPage);
            return 1;
        };
        c.session->SetLoginPages(&page);
    }
    c.session->SetPrompt(&prompt);
    c.session->Connect(TListRequest{false, {}}); // no kind chosen
    QVERIFY(c.connectAndList());
    QVERIFY(c.files().size() >= 4);
    const QString blocker = c.data.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    c.changeList([&](QList<TVelm>& files) {
        files = files.mid(0, 4);
        files[0].SaveDir = blocker + QStringLiteral("/sub");
        files[2].SaveDir.clear();
    });
    QVERIFY(c.run({0, 1, 2, 3}));
    struct TWant
    {
        TPromptKind Kind;
        QString Starts;
        QStringList Choices;
    };
    QList<TWant> want{{TPromptKind::Error, QStringLiteral("データ種別が一つも選択されていません。"), {}}};
    if (provider != pvCredit)
        want.append({TPromptKind::Information, registration, YesNoChoices()});
    want.append(
        {TPromptKind::Error, RunText::NoFolderRow(c.files()[0].KindName) + QStringLiteral("\r\n"), {}});
    want.append({TPromptKind::Report, RunText::NoFolderReport(), {}});
    QTRY_COMPARE(prompt.Asked().size(), want.size());
    for (int i = 0; i < want.size(); ++i) {
        QCOMPARE(prompt.Asked()[i].Kind, want[i].Kind);
        QVERIFY2(prompt.Asked()[i].Text.startsWith(want[i].Starts), qPrintable(prompt.Asked()[i].Text));
        QCOMPARE(prompt.Asked()[i].Choices, want[i].Choices);
    }
    QCOMPARE(c.markOf(1), int(TRowState::Done));
    if (provider != pvCredit) {
        // The form was filled twice with the member's four parts, and the browser went blank
        // once the second result proved the login.
        QCOMPARE(page.Visited.count(c.catalogue.gLoginPage), 2);
        QCOMPARE(page.LastFill.size(), 4);
        QCOMPARE(page.LastFill[3].second, QStringLiteral("4444"));
        QCOMPARE(page.Visited.constLast(), QStringLiteral("about:blank"));
        QVERIFY(instructions.contains(TLoginDriver::Instruction(provider)));
        QCOMPARE(c.session->ConnectionCourse(), c.settings.gCourse);
    } else {
        QVERIFY(instructions.isEmpty());
    }
    c.session->SetPrompt(nullptr);
    c.session->SetLoginPages(nullptr);
}

VELMIRA_TEST_GUILESS_MAIN(TestManyFiles)
#include "tst_manyfiles.moc"
