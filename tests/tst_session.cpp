// The connection without any window: Connect on the credit road, the server's settings file, the
// list and a run of transfers, against the local service's faults, with short timeouts.
#include "ScratchDisk.h"
#include "ServiceSim.h"
#include "SessionFixture.h"
#include "TestMain.h"

#include "catalogue/DataKinds.h"
#include "catalogue/ProviderCatalogue.h"
#include "session/ConnectionSession.h"
#include "session/CreditLogin.h"
#include "settings/NaviSettings.h"
#include "util/TextCipher.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

namespace {

const QString kSettingsMessage = QStringLiteral("設定ファイル2が取得できませんでした。処理を中止します。");

} // namespace

class TestSession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void creditRoadToFiles();
    void stalledStepsEndWithTheirMessage_data();
    void stalledStepsEndWithTheirMessage();
    void failedFilesRetriedOrNot_data();
    void failedFilesRetriedOrNot();
    void abortThenConnectStartsClean_data();
    void abortThenConnectStartsClean();
    void creditCourseFoundByItself_data();
    void creditCourseFoundByItself();
    void namesAreRequestedAsTheServiceNamesThem();
    void oversizedSettingsFileIsRefused();
    void abortWhileTheListIsRead();
    void staleTemporaryFilesAreRemoved();
    void badAddressQueuedAheadFails();
    void abortWhileTheLastBytesLand();
    void unreachableServerStopsTheRun_data();
    void unreachableServerStopsTheRun();
    void diskFullEndsTheRun();
    void unwritableTargetsFailAlone_data();
    void unwritableTargetsFailAlone();
    void settingsCopyGoesWithItsConnection();
    void creditServerFaultIsNotAPassword_data();
    void creditServerFaultIsNotAPassword();
    void slowFileEndsWithTheTimeoutReason();

private:
    std::unique_ptr<TServiceSim> sim;
    // How many requests' paths contain the fragment; -1, a count no test expects, when the
    // service's log could not be fetched.
    int requestsFor(const QString& fragment)
    {
        const auto log = sim->Log();
        if (!log) {
            qWarning("%s", qPrintable(sim->LastError()));
            return -1;
        }
        int n = 0;
        for (const QJsonValue& entry : *log)
            n += entry.toObject().value(QStringLiteral("path")).toString().contains(fragment) ? 1 : 0;
        return n;
    }
};

void TestSession::initTestCase()
{
    TServiceSimOptions options;
    options.Tls = true;
    options.DeadPort = true;
    sim = std::make_unique<TServiceSim>(options);
    QVERIFY2(sim->IsRunning(), "the local service did not start");
}

void TestSession::init()
{
    QVERIFY(sim->Reset());
}

void TestSession::creditRoadToFiles()
{
    Connection c;
    QSignalSpy states(c.session.get(), &TConnectionSession::stateChanged);
    QVERIFY(c.connectAndList());
    QCOMPARE(states.first().first().value<TSessionState>(), TSessionState::CheckingCredit);
    QVERIFY(c.messages.isEmpty());
    QVERIFY(c.files().size() >= 3);
    for (const TVelm& entry : c.files())
        QVERIFY2(entry.Url.contains(QStringLiteral("/course_b/")), qPrintable(entry.Url));
    QVERIFY(!QFileInfo::exists(c.settings.gWorkDir + QStringLiteral("settei.tmp")));
    QVERIFY(c.run({0, 2}));
    QCOMPARE(c.markOf(0), int(TRowState::Done));
    QCOMPARE(c.markOf(1), -2); // not ticked, not touched
    QCOMPARE(c.markOf(2), int(TRowState::Done));
    QVERIFY(QFileInfo(c.target(0)).size() > 0);
    QVERIFY(!QFileInfo::exists(c.target(1)));
    // a second run on the same list
    c.ended.clear();
    QVERIFY(c.run({1}));
    QCOMPARE(c.markOf(1), int(TRowState::Done));
}

void TestSession::stalledStepsEndWithTheirMessage_data()
{
    QTest::addColumn<QString>("stalled");
    QTest::addColumn<QString>("message");
    TTransferResult timedOut;
    timedOut.Error = TTransferError::Timeout;
    // a server that does not answer is not blamed on the member's password
    QTest::newRow("credit check") << "/service-main/credit/m3-member/"
                                  << TCreditLogin::CreditServerMessage(1, timedOut);
    QTest::newRow("settings file") << "settei.ini" << kSettingsMessage;
}

void TestSession::stalledStepsEndWithTheirMessage()
{
    QFETCH(QString, stalled);
    QFETCH(QString, message);
    QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{stalled}}}));
    Connection c(ShortLimits());
    QElapsedTimer clock;
    clock.start();
    c.session->Connect(Connection::raceCards());
    QVERIFY(c.session->IsConnected()); // Connect answers at once; the step goes on
    QVERIFY(c.reaches(TSessionState::Idle));
    QCOMPARE(c.messages, QStringList{message});
    QVERIFY(clock.elapsed() >= kStallMs); // it ended by the timeout, not by a refusal
    // the stalled request was tried once: a login step is not retried
    QCOMPARE(requestsFor(stalled), 1);
}

void TestSession::failedFilesRetriedOrNot_data()
{
    QTest::addColumn<QJsonValue>("fault");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("mark");
    QTest::addColumn<TFailureClass>("failure"); // the run's, for an exit code
    using F = TFailureClass;
    QTest::newRow("dropped once") << QJsonValue(QJsonArray{1, QStringLiteral("drop")}) << 2
                                  << int(TRowState::Done) << F::None;
    QTest::newRow("503 twice") << QJsonValue(QJsonArray{2, 503}) << 3 << int(TRowState::Done) << F::None;
    QTest::newRow("500 three times") << QJsonValue(QJsonArray{3, 500}) << 3 << int(TRowState::Failed)
                                     << F::ServerError;
    QTest::newRow("404 not retried") << QJsonValue(QJsonArray{5, 404}) << 1 << int(TRowState::Failed)
                                     << F::ServerError;
    QTest::newRow("401 refused") << QJsonValue(QJsonArray{5, 401}) << 1 << int(TRowState::Failed) << F::Login;
    QTest::newRow("stalled") << QJsonValue() << 3 << int(TRowState::Failed) << F::Network;
}

void TestSession::failedFilesRetriedOrNot()
{
    QFETCH(QJsonValue, fault);
    QFETCH(int, requests);
    QFETCH(int, mark);
    QFETCH(TFailureClass, failure);
    Connection c(ShortLimits());
    QVERIFY(c.connectAndList());
    const QString name = c.files()[0].FileName;
    if (fault.isNull())
        QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{name}}}));
    else
        QVERIFY(sim->SetFaults({{QStringLiteral("fail_first"), QJsonObject{{name, fault}}}}));
    QVERIFY(c.run({0, 1}));
    QCOMPARE(c.markOf(0), mark);
    QCOMPARE(c.markOf(1), int(TRowState::Done)); // the run goes on
    QCOMPARE(requestsFor(name), requests);
    QCOMPARE(QFileInfo::exists(c.target(0)), mark == int(TRowState::Done));
    QCOMPARE(c.session->LastRun().Failure, failure);
}

void TestSession::abortThenConnectStartsClean_data()
{
    QTest::addColumn<QString>("stalled");
    QTest::addColumn<TSessionState>("during");
    QTest::newRow("credit check") << "/service-main/credit/m3-member/" << TSessionState::CheckingCredit;
    QTest::newRow("settings file") << "settei.ini" << TSessionState::FetchingList;
    QTest::newRow("data file") << QString() << TSessionState::Running;
}

void TestSession::abortThenConnectStartsClean()
{
    QFETCH(QString, stalled);
    QFETCH(TSessionState, during);
    TTransferOptions patient; // the stall must last until Abort
    patient.RetryDelaysMs = {20, 50};
    Connection c(patient);
    c.settings.gParallel = 1; // one file in transfer, the next one queued
    if (during == TSessionState::Running) {
        QVERIFY(c.connectAndList());
        QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{c.files()[1].FileName}}}));
        c.session->StartRun(c.only({0, 1, 2}));
    } else {
        QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{stalled}}}));
        c.session->Connect(Connection::raceCards());
    }
    QSignalSpy started(c.session.get(), &TConnectionSession::fileStarted);
    QVERIFY(c.reaches(during));
    if (during == TSessionState::Running)
        QTRY_VERIFY_WITH_TIMEOUT(c.markOf(0) == int(TRowState::Done) && started.contains({1}), kBound);
    else
        QTRY_VERIFY_WITH_TIMEOUT(requestsFor(stalled) == 1, kBound);

    c.session->Abort();
    QCOMPARE(c.session->State(), TSessionState::Ending);
    c.session->Connect(Connection::raceCards()); // too early: not offered until the old one has ended
    QCOMPARE(c.session->State(), TSessionState::Ending);
    QVERIFY(c.reaches(TSessionState::Idle)); // by the Abort: the stall alone lasts 30 s
    QVERIFY(c.messages.isEmpty());           // Abort shows no message of its own
    if (during == TSessionState::Running) {
        QCOMPARE(c.markOf(1), int(TRowState::Aborted));
        QCOMPARE(c.markOf(2), -2); // never started
        QVERIFY(!QFileInfo::exists(c.target(1)));
    }

    // the next connection is a clean one
    QVERIFY(sim->Reset());
    c.ended.clear();
    QVERIFY(c.connectAndList());
    QVERIFY(c.run({0}));
    QCOMPARE(c.markOf(0), int(TRowState::Done));
    QCOMPARE(c.session->State(), TSessionState::RunDone);
}

void TestSession::creditCourseFoundByItself_data()
{
    QTest::addColumn<int>("stored"); // the course in the settings, -1 for 自動
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("course"); // -1: none takes the member
    QTest::addColumn<int>("asked");  // member pages asked for
    QTest::newRow("automatic, course A member") << -1 << "credit_a"
                                                << "pass_a" << 0 << 1;
    QTest::newRow("automatic, course C member") << -1 << "credit_c"
                                                << "pass_c" << 2 << 3;
    QTest::newRow("automatic, member of every course") << -1 << "demo"
                                                       << "velmira" << 0 << 1;
    QTest::newRow("automatic, wrong password") << -1 << "credit_b"
                                               << "wrong" << -1 << 3;
    // The stored course is asked first, then the others from A on.
    QTest::newRow("B stored, course B member") << 1 << "credit_b"
                                               << "pass_b" << 1 << 1;
    QTest::newRow("C stored, course B member") << 2 << "credit_b"
                                               << "pass_b" << 1 << 3;
    QTest::newRow("A stored, course B member") << 0 << "credit_b"
                                               << "pass_b" << 1 << 2;
    QTest::newRow("B stored, course C member") << 1 << "credit_c"
                                               << "pass_c" << 2 << 3;
    QTest::newRow("C stored, member of every course") << 2 << "demo"
                                                      << "velmira" << 2 << 1;
    QTest::newRow("C stored, wrong password") << 2 << "credit_c"
                                              << "wrong" << -1 << 3;
}

void TestSession::creditCourseFoundByItself()
{
    QFETCH(int, stored);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, course);
    QFETCH(int, asked);
    Connection c;
    c.settings.gCourse = stored;
    c.settings.gUserName = user;
    c.settings.gPass = password;
    c.session->Connect(Connection::raceCards());
    if (course < 0) {
        QVERIFY(c.reaches(TSessionState::Idle));
        // the text's message, for the member's course
        QCOMPARE(c.messages, QStringList{TCreditLogin::CreditErrorMessage(stored)});
    } else {
        QVERIFY(c.reaches(TSessionState::Listed));
        QVERIFY(c.messages.isEmpty());
        QCOMPARE(c.session->ConnectionCourse(), course);
        QVERIFY(c.files()[0].Url.contains(QStringLiteral("/course_") + QLatin1Char("abc"[course]) +
                                          QLatin1Char('/')));
        // the course's own download account fetched the list
        const auto fetched = sim->Log();
        QVERIFY2(fetched, qPrintable(sim->LastError()));
        const QJsonArray& log = *fetched;
        const auto settingsRequest = std::find_if(log.begin(), log.end(), [](const QJsonValue& v) {
            return v.toObject()
                .value(QStringLiteral("path"))
                .toString()
                .contains(QLatin1String("settei.ini"));
        });
        QVERIFY(settingsRequest != log.end());
        QCOMPARE(
            settingsRequest->toObject().value(QStringLiteral("user")).toString(),
            DecryptText(
                c.catalogue.gProviderTable[TProviderCatalogue::EntryIndex(ukDownloadUser, pvCredit, course)],
                2));
    }
    QCOMPARE(requestsFor(QStringLiteral("/credit/")), asked);
    QCOMPARE(c.settings.gCourse, stored); // found for this connection, not stored
}

void TestSession::namesAreRequestedAsTheServiceNamesThem()
{
    const QString spaced = QStringLiteral("rv3_hb261205 (2).lzh");
    const QString japanese = QStringLiteral("rv3_hb261205_出馬表①.lzh");
    QVERIFY(sim->SetFaults({{QStringLiteral("listed_names"), QJsonArray{spaced, japanese}}}));
    Connection c;
    QVERIFY(c.connectAndList());
    const int a = c.indexOf(spaced);
    const int b = c.indexOf(japanese);
    QVERIFY(a >= 0 && b >= 0);
    QVERIFY(c.run({a, b}));
    QCOMPARE(c.markOf(a), int(TRowState::Done));
    QCOMPARE(c.markOf(b), int(TRowState::Done));
    QVERIFY(QFileInfo(c.target(a)).size() > 0);
    QVERIFY(QFileInfo(c.target(b)).size() > 0);
}

void TestSession::abortWhileTheListIsRead()
{
    Connection c;
    QSignalSpy listed(c.session.get(), &TConnectionSession::listReady);
    // The fetch has ended and the reading has begun when the gauge is reset.
    bool aborted = false;
    QObject::connect(c.session.get(), &TConnectionSession::fileProgress, c.session.get(),
                     [&](qint64 received, qint64 announced) {
                         if (aborted || received != 0 || announced != -1)
                             return;
                         aborted = true;
                         c.session->Abort();
                     });
    c.session->Connect(Connection::raceCards());
    QVERIFY(QTest::qWaitFor([&] { return aborted; }, kBound));
    // Connect waits until the reading has ended, and what it read is dropped.
    QVERIFY(c.session->State() == TSessionState::Ending || c.session->State() == TSessionState::Idle);
    QVERIFY(c.reaches(TSessionState::Idle));
    QVERIFY(!QFileInfo::exists(c.settings.gWorkDir + QStringLiteral("settei.tmp")));
    QCOMPARE(listed.size(), 0);
    QVERIFY(c.files().isEmpty());
    // the next connection lists as usual
    QVERIFY(c.connectAndList());
    QCOMPARE(listed.size(), 1);
    QVERIFY(!c.files().isEmpty());
}

void TestSession::oversizedSettingsFileIsRefused()
{
    QVERIFY(sim->SetFaults(
        {{QStringLiteral("settings_padding"), int(TConnectionSession::MaxSettingsFileBytes)}}));
    Connection c;
    c.session->Connect(Connection::raceCards());
    QVERIFY(c.reaches(TSessionState::Idle));
    QCOMPARE(c.messages, QStringList{kSettingsMessage});
    QVERIFY(c.files().isEmpty());
    QVERIFY(!QFileInfo::exists(c.settings.gWorkDir + QStringLiteral("settei.tmp")));
}

void TestSession::staleTemporaryFilesAreRemoved()
{
    Connection c;
    QVERIFY(c.connectAndList());
    const QString folder = c.files()[0].SaveDir;
    QVERIFY(QDir().mkpath(folder));
    const QStringList planted{QStringLiteral(".velmira-0123abcd.part"), QStringLiteral("member.part"),
                              QStringLiteral(".velmira-notours.part")};
    for (const QString& name : planted) {
        QFile f(folder + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(c.run({0}));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/.velmira-0123abcd.part"))); // left by a crash
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/member.part")));             // the member's own
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/.velmira-notours.part")));
}

VELMIRA_TEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"

// A file whose address the client refuses waits its turn; its row fails and the run ends.
void TestSession::badAddressQueuedAheadFails()
{
    Connection c;
    QVERIFY(c.connectAndList());
    QVERIFY(c.files().size() >= 3);
    c.changeList(
        [](QList<TVelm>& files) { files[1].Url = QStringLiteral("ftp://127.0.0.1/") + files[1].FileName; });
    QVERIFY(c.run({0, 1, 2}));
    QCOMPARE(c.markOf(0), int(TRowState::Done));
    QCOMPARE(c.markOf(1), int(TRowState::Failed));
    QCOMPARE(c.markOf(2), int(TRowState::Done));
    QCOMPARE(c.session->LastRun().Failed, 1);
    QCOMPARE(c.session->LastRun().NotStarted(), 0);
}

// Abort after the file is in place but before its answer is read: the file counts as done.
void TestSession::abortWhileTheLastBytesLand()
{
    Connection c;
    QVERIFY(c.connectAndList());
    c.session->StartRun(c.only({0}));
    const QString target = c.target(0);
    // The answer waits in this thread's queue while the worker puts the file in place.
    QDeadlineTimer deadline(kBound);
    while (!QFileInfo::exists(target) && !deadline.hasExpired())
        QThread::msleep(5);
    QVERIFY(QFileInfo::exists(target));
    c.session->Abort();
    QVERIFY(c.reaches(TSessionState::Idle));
    QCOMPARE(c.markOf(0), int(TRowState::Done));
    QCOMPARE(c.session->LastRun().Done, 1);
    QCOMPARE(c.session->LastRun().Failed, 0);
}

void TestSession::unreachableServerStopsTheRun_data()
{
    QTest::addColumn<bool>("dead");
    QTest::newRow("refused") << false;
    QTest::newRow("no answer") << true;
}

// Files of a server that cannot be reached: once it has not been reached for a while the run
// ends, the rest are not tried.
void TestSession::unreachableServerStopsTheRun()
{
    QFETCH(bool, dead);
    const int port = dead ? sim->DeadPort() : TServiceSim::RefusedPort();
    QVERIFY(port > 0);
    TTransferOptions options = dead ? ShortLimits() : QuickRetries(); // the connect limit ends each try
    options.UnreachableAfterMs = 500;
    Connection c(options);
    QVERIFY(c.connectAndList());
    c.changeList([port](QList<TVelm>& files) {
        const TVelm model = files[0];
        files.clear();
        for (int i = 0; i < 300; ++i) {
            TVelm entry = model;
            entry.FileName = QStringLiteral("rv3_hb%1.lzh").arg(i, 4, 10, QLatin1Char('0'));
            entry.Url = QStringLiteral("http://127.0.0.1:%1/data/%2").arg(port).arg(entry.FileName);
            files.append(entry);
        }
    });
    QList<bool> all(300, true);
    c.session->StartRun(all);
    QVERIFY(c.reaches(TSessionState::RunDone));
    const TRunCounts& run = c.session->LastRun();
    QCOMPARE(run.Stop, TRunStop::Unreachable);
    // the files already with the client when the first gave up may have given up alike
    QVERIFY(run.Failed >= 1);
    QVERIFY(run.Failed <= c.settings.gParallel + TTransferRun::QueuedAhead);
    QCOMPARE(run.NotStarted(), 300 - run.Failed);
    QCOMPARE(c.ended.size(), run.Failed);
    for (const auto& [index, mark] : c.ended)
        QCOMPARE(mark, TRowState::Failed);
    QCOMPARE(c.messages, QStringList{RunText::Unreachable()});
}

// A full disk ends the run with a message naming the folder; nothing half-written stays and the
// folder's earlier file is intact.
void TestSession::diskFullEndsTheRun()
{
    TScratchDisk disk(256 * 1024);
    if (!disk.IsMounted())
        QSKIP("mounting a small file system needs root");
    QVERIFY(sim->SetFaults(
        {{QStringLiteral("extra_files"),
          QJsonObject{{QStringLiteral("/data/rv3/course_b/rv3_hb261205_big.lzh"), 1024 * 1024}}},
         {QStringLiteral("listed_names"), QJsonArray{QStringLiteral("rv3_hb261205_big.lzh")}}}));
    Connection c;
    c.settings.Dir(DataKindIndex(QStringLiteral("hb"))) = disk.Path();
    QVERIFY(c.connectAndList());
    const int big = c.indexOf(QStringLiteral("rv3_hb261205_big.lzh"));
    QVERIFY(big >= 0);
    QList<int> run{big};
    for (int i = big + 1; i < c.files().size(); ++i)
        run << i; // after the full disk, none of these is started
    QFile earlier(disk.FilePath(QStringLiteral("earlier.lzh")));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("an earlier file");
    earlier.close();
    c.session->StartRun(c.only(run));
    QVERIFY(c.reaches(TSessionState::RunDone));
    QCOMPARE(c.session->LastRun().Stop, TRunStop::DiskFull);
    QCOMPARE(c.messages, QStringList{RunText::DiskFull(disk.Path())});
    QCOMPARE(c.markOf(big), int(TRowState::Failed));
    QVERIFY(!QFileInfo::exists(c.target(big)));
    QCOMPARE(QDir(disk.Path()).entryList({QStringLiteral(".velmira-*")}, QDir::Files | QDir::Hidden),
             QStringList());
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("an earlier file"));
    for (int i : run.mid(1 + TTransferRun::QueuedAhead))
        QCOMPARE(c.markOf(i), -2);
}

// A target that cannot be written fails its row only; the run goes on with the next file.
void TestSession::unwritableTargetsFailAlone_data()
{
    QTest::addColumn<bool>("overwrite");
    QTest::newRow("overwriting on") << true;
    QTest::newRow("overwriting off") << false;
}

// A folder in a file's place is never taken for the file, whatever the overwrite setting; a
// read-only file is kept (and counted as already there when overwriting is off).
void TestSession::unwritableTargetsFailAlone()
{
    QFETCH(bool, overwrite);
    Connection c;
    c.settings.gOverwrite = overwrite;
    QVERIFY(c.connectAndList());
    QVERIFY(c.files().size() >= 3);
    QVERIFY(QDir().mkpath(c.target(0) + QStringLiteral("/a folder in its place")));
    QVERIFY(QDir().mkpath(c.files()[1].SaveDir));
    QFile readOnly(c.target(1));
    QVERIFY(readOnly.open(QIODevice::WriteOnly));
    readOnly.write("keep me");
    readOnly.close();
    QVERIFY(readOnly.setPermissions(QFile::ReadOwner));
    QVERIFY(c.run({0, 1, 2}));
    QCOMPARE(c.markOf(0), int(TRowState::Failed));
    QVERIFY2(c.session->Model()->Reason(0).contains(QStringLiteral("同じ名前のフォルダがあります")),
             qPrintable(c.session->Model()->Reason(0)));
    QCOMPARE(c.markOf(1), int(overwrite ? TRowState::Failed : TRowState::Skipped));
    QCOMPARE(c.markOf(2), int(TRowState::Done));
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    QCOMPARE(readOnly.readAll(), QByteArray("keep me"));
    QVERIFY(c.messages.isEmpty());
    QVERIFY(!c.session->LastRun().Stopped);
}

void TestSession::creditServerFaultIsNotAPassword_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<TFailureClass>("failure"); // what kind of trouble the connection reports
    QTest::newRow("503") << "503" << TFailureClass::ServerError;
    QTest::newRow("closed port") << "closed" << TFailureClass::Network;
    QTest::newRow("untrusted certificate") << "certificate" << TFailureClass::Certificate;
    QTest::newRow("wrong password") << "401" << TFailureClass::Login;
    // The search for the course ends at a server fault and names the course it happened on.
    QTest::newRow("503 after the stored course refused") << "503 after C" << TFailureClass::ServerError;
}

// The credit check tells a server that cannot be asked from a refused login.
void TestSession::creditServerFaultIsNotAPassword()
{
    QFETCH(QString, fault);
    QFETCH(TFailureClass, failure);
    Connection c;
    QSignalSpy failed(c.session.get(), &TConnectionSession::connectionFailed);
    const int entry = TProviderCatalogue::EntryIndex(ukMemberPage, pvCredit, 1);
    QString label = QStringLiteral("(Bコース)");
    if (fault == QLatin1String("503")) {
        QVERIFY(sim->SetFaults({{QStringLiteral("status"),
                                 QJsonObject{{QStringLiteral("/service-main/credit/m3-member/"), 503}}}}));
    } else if (fault == QLatin1String("503 after C")) {
        c.settings.gCourse = 2; // a member of course A: C refuses, A's page fails
        c.settings.gUserName = QStringLiteral("credit_a");
        c.settings.gPass = QStringLiteral("pass_a");
        QVERIFY(sim->SetFaults({{QStringLiteral("status"),
                                 QJsonObject{{QStringLiteral("/service-main/credit/m2-member/"), 503}}}}));
        label = QStringLiteral("(Aコース)");
    } else if (fault == QLatin1String("closed")) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        c.catalogue.gProviderTable[entry] = QStringLiteral("http://127.0.0.1:%1/m3/").arg(probe.serverPort());
    } else if (fault == QLatin1String("certificate")) {
        c.catalogue.gProviderTable[entry] =
            sim->TlsBase() + QStringLiteral("/service-main/credit/m3-member/");
    } else {
        c.settings.gPass = QStringLiteral("wrong");
    }
    c.session->Connect(Connection::raceCards());
    QVERIFY(c.reaches(TSessionState::Idle));
    QCOMPARE(c.messages.size(), 1);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].value<TFailureClass>(), failure);
    if (fault == QLatin1String("401")) {
        QCOMPARE(c.messages[0], TCreditLogin::CreditErrorMessage(1));
        return;
    }
    QVERIFY2(c.messages[0].startsWith(QStringLiteral("クレジット課金") + label +
                                      QStringLiteral("のサーバーに接続できないか")),
             qPrintable(c.messages[0]));
    QVERIFY(!c.messages[0].contains(QStringLiteral("パスワード")));
    if (fault == QLatin1String("certificate")) {
        TTransferResult untrusted;
        untrusted.Error = TTransferError::Certificate;
        QVERIFY(c.messages[0].contains(RunText::FailureReason(untrusted)));
    }
}

// A server that sends a little now and then is ended by the low-speed limit: the timeout's reason.
void TestSession::slowFileEndsWithTheTimeoutReason()
{
    TTransferOptions options = QuickRetries();
    options.LowSpeedBytesPerSecond = 100000;
    options.LowSpeedWindowMs = 300;
    Connection c(options);
    QVERIFY(c.connectAndList());
    QVERIFY(sim->SetFaults({{QStringLiteral("slow"), QJsonObject{{c.files()[0].FileName, 500}}}}));
    QString reason;
    QObject::connect(c.session.get(), &TConnectionSession::fileEnded,
                     [&](int index, TRowState, const QString& why) {
                         if (index == 0)
                             reason = why;
                     });
    QVERIFY(c.run({0, 1}));
    QCOMPARE(c.markOf(0), int(TRowState::Failed));
    TTransferResult timedOut;
    timedOut.Error = TTransferError::Timeout;
    QCOMPARE(reason, RunText::FailureReason(timedOut));
    QCOMPARE(c.markOf(1), int(TRowState::Done));
}

// The settings file that lands just before an Abort leaves no copy behind; a copy a stopped
// program left is cleared at the next start.
void TestSession::settingsCopyGoesWithItsConnection()
{
    Connection c;
    const QString copy = c.settings.gWorkDir + QStringLiteral("settei.tmp");
    c.session->Connect(Connection::raceCards());
    QVERIFY(c.reaches(TSessionState::FetchingList));
    // The answer waits in this thread's queue while the worker puts the copy in place.
    QDeadlineTimer deadline(kBound);
    while (!QFileInfo::exists(copy) && !deadline.hasExpired())
        QThread::msleep(2);
    QVERIFY(QFileInfo::exists(copy));
    c.session->Abort();
    QVERIFY(c.reaches(TSessionState::Idle));
    QVERIFY(!QFileInfo::exists(copy));

    QFile left(copy);
    QVERIFY(left.open(QIODevice::WriteOnly));
    left.close();
    QFile mine(c.settings.gWorkDir + QStringLiteral("settei.ini"));
    QVERIFY(mine.open(QIODevice::WriteOnly));
    mine.close();
    TConnectionSession::SweepWorkDir(c.settings.gWorkDir);
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(QFileInfo::exists(mine.fileName()));
}
