// The built program's unattended run (velmira --download-new) as a timer starts it: its own
// process, no display, a home of its own, the local service; what it says, the exit code, the
// files on disk and the record of runs.
#include "ScratchDisk.h"
#include "ServiceSim.h"
#include "TestMain.h"

#include "catalogue/DataKinds.h"
#include "catalogue/Endpoints.h"
#include "catalogue/ProviderCatalogue.h"
#include "session/ConnectionSession.h"
#include "session/CreditLogin.h"
#include "session/RunHistory.h"
#include "settings/NaviSettings.h"
#include "settings/SettingsStore.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDirIterator>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

namespace {

constexpr int kWait = 60000;

QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

struct TEnded
{
    int Code = -1;
    bool Crashed = false;
    QString Out;
    QString Err;
};

// A member's home with stored settings (credit billing, course B, the race cards chosen) and the
// program started in it the way a timer starts it.
class TMember
{
public:
    TMember()
    {
        FEnvironment = QProcessEnvironment::systemEnvironment();
        for (const char* gone : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            FEnvironment.remove(QLatin1String(gone));
        const auto point = [this](const char* variable, const QString& sub) {
            QDir().mkpath(Folder(sub));
            FEnvironment.insert(QLatin1String(variable), Folder(sub));
        };
        point("HOME", QStringLiteral("home"));
        point("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
        point("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
        point("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
        point("XDG_STATE_HOME", QStringLiteral("home/.local/state"));
        point("XDG_RUNTIME_DIR", QStringLiteral("run"));
        QFile::setPermissions(Folder(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        FEnvironment.insert(QStringLiteral("VELMIRA_TODAY"), kTestToday.toString(Qt::ISODate));
        Settings.gProvider = pvCredit;
        Settings.gCourse = 1;
        Settings.gUserName = QStringLiteral("demo");
        Settings.gPass = QStringLiteral("velmira");
        for (int k = 0; k < DataKindCount; ++k)
            Settings.Dir(k) = Folder(QStringLiteral("files/") + DataKinds[size_t(k)].code());
        Buttons = DefaultStartButtons();
        Buttons[0] = false; // radSelect: the race cards alone
        Buttons[1] = true;
        Buttons[size_t(2 + DataKindIndex(QStringLiteral("hb")))] = true;
    }

    void SetEnvironment(const QString& name, const QString& value) { FEnvironment.insert(name, value); }
    QString Folder(const QString& sub) const { return FDir.path() + QLatin1Char('/') + sub; }
    QString Store() const { return Folder(QStringLiteral("home/.config/Velmira/Velmira.ini")); }
    QString History() const { return Folder(QStringLiteral("home/.local/state/velmira2/history.jsonl")); }
    QString RaceCards() const { return Settings.Dir(DataKindIndex(QStringLiteral("hb"))); }

    bool SaveStore() const
    {
        QSettings store(Store(), QSettings::IniFormat);
        return SaveSettings(store, Settings, TWindowPlacement{}, Buttons);
    }

    // Starts the program; during runs while it goes (with the process), then it is waited for.
    // onTerminal: its standard output is a terminal (script(1) gives it one).
    TEnded Run(const std::function<void(QProcess&)>& during = {}, bool onTerminal = false)
    {
        TEnded ended;
        if (!SaveStore())
            return ended;
        if (AfterSave)
            AfterSave();
        QProcess process;
        process.setProcessEnvironment(FEnvironment);
        if (onTerminal)
            process.start(QStringLiteral("script"),
                          {QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("-c"),
                           QStringLiteral("'" VELMIRA_EXECUTABLE "' --download-new"),
                           QStringLiteral("/dev/null")});
        else
            process.start(QStringLiteral(VELMIRA_EXECUTABLE), {QStringLiteral("--download-new")});
        if (!process.waitForStarted(kWait))
            return ended;
        if (during)
            during(process);
        // The test's own event loop runs meanwhile: a service of the test's may be asked.
        if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, kWait)) {
            process.kill();
            process.waitForFinished();
            return ended;
        }
        ended.Crashed = process.exitStatus() != QProcess::NormalExit;
        ended.Code = process.exitCode();
        ended.Out = QString::fromLocal8Bit(process.readAllStandardOutput());
        ended.Err = QString::fromLocal8Bit(process.readAllStandardError());
        return ended;
    }

    // The files in the race cards' folder, by name.
    QStringList Saved() const
    {
        QStringList names = QDir(RaceCards()).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }

    TNaviSettings Settings;
    TStartButtons Buttons{};
    std::function<void()> AfterSave; // runs between writing the store and starting the program

private:
    QTemporaryDir FDir;
    QProcessEnvironment FEnvironment;
};

QString said(const TEnded& e)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(e.Code).arg(e.Out, e.Err);
}

// The desktop's notification service, as far as a notice goes: what it was shown.
class TNoticeService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<QPair<QString, QString>> Said; // summary, body
public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int)
    {
        Said.append({summary, body});
        return uint(Said.size());
    }
};

} // namespace

class TestUnattended : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void fetchesTheNewFilesAndThenNothing();
    void endsWithTheKindOfTrouble_data();
    void endsWithTheKindOfTrouble();
    void secondRunIsRefusedAtOnce();
    void terminationRemovesPartsAndSaysHowFar();
    void damagedHistoryIsSetAside();
    void desktopHearsHowItWent();
    void terminalShowsOneProgressLine();

private:
    std::unique_ptr<TServiceSim> sim;
    // The status of each file's last answer in the service's log since its last reset, -1 for
    // a file not asked for.
    QList<int> statusesOf(const QStringList& names)
    {
        QList<int> statuses(names.size(), -1);
        const auto log = sim->Log();
        if (!log)
            return {};
        for (const QJsonValue& value : *log) {
            const QJsonObject entry = value.toObject();
            const QString path = entry.value(QStringLiteral("path")).toString();
            for (int i = 0; i < names.size(); ++i)
                if (path.endsWith(QLatin1Char('/') + names[i]))
                    statuses[i] = entry.value(QStringLiteral("status")).toInt();
        }
        return statuses;
    }
};

void TestUnattended::initTestCase()
{
    sim = std::make_unique<TServiceSim>();
    QVERIFY2(sim->IsRunning(), qPrintable(sim->LastError()));
}

void TestUnattended::init()
{
    QVERIFY(sim->Reset());
}

// The first run fetches the race cards whole and says so; the second has nothing new.
void TestUnattended::fetchesTheNewFilesAndThenNothing()
{
    TMember m;
    const TEnded first = m.Run();
    QVERIFY2(first.Code == 0 && !first.Crashed, qPrintable(said(first)));
    const QStringList saved = m.Saved();
    QVERIFY(saved.size() >= 4);
    for (const QString& name : saved) {
        const auto info = sim->GeneratedFile(name);
        QVERIFY2(info, qPrintable(sim->LastError()));
        QCOMPARE(sha256Of(m.RaceCards() + QLatin1Char('/') + name), info->second);
    }
    QVERIFY2(first.Out.startsWith(QStringLiteral("完了 %1件・既存 0件・失敗 0件").arg(saved.size())),
             qPrintable(said(first)));
    QVERIFY2(first.Err.isEmpty(), qPrintable(said(first))); // nothing of Qt's, nothing to tell
    QVERIFY(!first.Out.contains(QLatin1Char('\r')));        // no progress line off a terminal
    QVERIFY(!first.Out.contains(m.Settings.gPass) && !first.Err.contains(m.Settings.gPass));

    // Nothing new: every file is only asked whether it changed, and none has.
    QVERIFY(sim->Reset());
    const TEnded second = m.Run();
    QVERIFY2(second.Code == 0, qPrintable(said(second)));
    QVERIFY2(second.Out.startsWith(QStringLiteral("完了 0件・既存 %1件・失敗 0件").arg(saved.size())),
             qPrintable(said(second)));
    QCOMPARE(m.Saved(), saved);
    QCOMPARE(statusesOf(saved), QList<int>(saved.size(), 304));

    // The service changes one file under the same name: the next run fetches that one alone.
    const QString changed = saved[1];
    QVERIFY(sim->SetFaults({{QStringLiteral("file_version"), QJsonObject{{changed, 1}}}}));
    const TEnded third = m.Run();
    QVERIFY2(third.Code == 0, qPrintable(said(third)));
    QVERIFY2(third.Out.startsWith(QStringLiteral("完了 1件・既存 %1件・").arg(saved.size() - 1)),
             qPrintable(said(third)));
    const auto version1 = sim->GeneratedFile(changed, 1);
    QVERIFY2(version1, qPrintable(sim->LastError()));
    QCOMPARE(sha256Of(m.RaceCards() + QLatin1Char('/') + changed), version1->second);
    QList<int> expected(saved.size(), 304);
    expected[1] = 200;
    QCOMPARE(statusesOf(saved), expected);

    // Without anything remembered, a file in place is asked by its own time: still nothing new.
    QVERIFY(QFile::remove(m.Folder(QStringLiteral("home/.local/share/Velmira 2/known-files.jsonl"))));
    QVERIFY(sim->SetFaults({{QStringLiteral("file_version"), QJsonObject{{changed, 1}}}}));
    const TEnded fourth = m.Run();
    QVERIFY2(fourth.Out.startsWith(QStringLiteral("完了 0件・既存 %1件・").arg(saved.size())),
             qPrintable(said(fourth)));
    QCOMPARE(statusesOf(saved), QList<int>(saved.size(), 304));

    const TRunHistory history = ReadRunHistory(m.History(), 10);
    QCOMPARE(history.Outcome.Status, THistoryStatus::Ok);
    QCOMPARE(history.Entries.size(), 4);
    QCOMPARE(history.Entries[0].Start, TRunStart::Unattended);
    QCOMPARE(history.Entries[0].Counts.Done, int(saved.size()));
    QCOMPARE(history.Entries[0].Files.size(), saved.size());
    QCOMPARE(history.Entries[1].Counts.Done, 0);
    QCOMPARE(history.Entries[1].Counts.Skipped, int(saved.size()));
    QCOMPARE(history.Entries[1].Course, 1);
}

void TestUnattended::endsWithTheKindOfTrouble_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("told"); // the start of what standard error says, if anything
    QTest::newRow("a file not found") << "404" << 8 << QString();
    QTest::newRow("wrong password") << "password" << 6 << TCreditLogin::CreditErrorMessage(1);
    QTest::newRow("server unreachable")
        << "unreachable" << 4 << QStringLiteral("クレジット課金(Bコース)のサーバー");
    QTest::newRow("no settings") << "settings" << 2
                                 << QStringLiteral("最初にプロバイダとコースの設定をしてください。");
    QTest::newRow("login pages without a display")
        << "pages" << 1
        << TConnectionSession::NoLoginPageMessage().replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QTest::newRow("a full disk") << "disk" << 3 << QString();
    QTest::newRow("a folder that cannot be made") << "folder" << 3 << QString();
    QTest::newRow("a broken settings store")
        << "store" << 2 << QStringLiteral("設定ファイルを読み込めませんでした。");
}

void TestUnattended::endsWithTheKindOfTrouble()
{
    QFETCH(QString, trouble);
    QFETCH(int, code);
    QFETCH(QString, told);
    TMember m;
    std::unique_ptr<TScratchDisk> disk;
    QString missing;
    if (trouble == QLatin1String("404")) {
        // the list as the service gives it, then one of its files gone
        QVERIFY(m.Run().Code == 0);
        QStringList names = m.Saved();
        QVERIFY(!names.isEmpty());
        missing = names.constLast();
        QVERIFY(QFile::remove(m.RaceCards() + QLatin1Char('/') + missing));
        QVERIFY(sim->SetFaults({{QStringLiteral("status"), QJsonObject{{missing, 404}}}}));
    } else if (trouble == QLatin1String("password")) {
        m.Settings.gPass = QStringLiteral("wrong");
    } else if (trouble == QLatin1String("unreachable")) {
        // every host of the service at a port nobody listens on
        QFile endpoints(m.Folder(QStringLiteral("endpoints")));
        QVERIFY(endpoints.open(QIODevice::WriteOnly));
        const int port = TServiceSim::RefusedPort();
        for (int e = 0; e < EndpointCount; ++e)
            endpoints.write(QStringLiteral("%1=http://127.0.0.1:%2/\n")
                                .arg(EndpointName(TEndpoint(e)))
                                .arg(port)
                                .toUtf8());
        endpoints.close();
        m.SetEnvironment(QStringLiteral("VELMIRA_ENDPOINTS"), endpoints.fileName());
    } else if (trouble == QLatin1String("settings")) {
        m.Settings.gProvider = -1;
    } else if (trouble == QLatin1String("pages")) {
        m.Settings.gProvider = pvNifty;
    } else if (trouble == QLatin1String("folder")) {
        QFile blocker(m.Folder(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        m.Settings.Dir(DataKindIndex(QStringLiteral("hb"))) = blocker.fileName() + QStringLiteral("/hb");
    } else if (trouble == QLatin1String("store")) {
        // what a broken disk leaves: the run says so, ends, and leaves the file as it is
        m.AfterSave = [&m] {
            QFile store(m.Store());
            if (store.open(QIODevice::WriteOnly))
                store.write(QByteArray("[frmOption]\n\0\0\0", 15));
        };
    } else if (trouble == QLatin1String("disk")) {
        disk = std::make_unique<TScratchDisk>(64 * 1024);
        if (!disk->IsMounted())
            QSKIP("a full disk needs a file system of its own, which only root may mount here");
        m.Settings.Dir(DataKindIndex(QStringLiteral("hb"))) = disk->Path();
    }
    const TEnded ended = m.Run();
    QVERIFY2(ended.Code == code && !ended.Crashed, qPrintable(said(ended)));
    if (!told.isEmpty())
        QVERIFY2(ended.Err.startsWith(told.section(QLatin1Char('\r'), 0, 0)), qPrintable(said(ended)));
    QVERIFY(!ended.Err.contains(QStringLiteral("QStandardPaths"))); // Qt's notes stay out
    if (trouble == QLatin1String("store")) {
        QFile store(m.Store());
        QVERIFY(store.open(QIODevice::ReadOnly));
        QCOMPARE(store.readAll(), QByteArray("[frmOption]\n\0\0\0", 15));
        QVERIFY(m.Saved().isEmpty());
    }
    if (trouble == QLatin1String("folder"))
        QVERIFY2(ended.Out.startsWith(QStringLiteral("完了 0件・")), qPrintable(said(ended)));
    if (!missing.isEmpty()) {
        // the summary, then the file that failed with its reason
        QVERIFY2(ended.Out.startsWith(QStringLiteral("完了 0件・")), qPrintable(said(ended)));
        QVERIFY2(ended.Out.contains(QStringLiteral("・失敗 1件・")), qPrintable(said(ended)));
        QVERIFY2(ended.Out.contains(QLatin1Char('\n') + missing + QStringLiteral(": ")),
                 qPrintable(said(ended)));
    }
}

// Another Velmira 2 holds the lock: the run ends at once with its message, nothing fetched.
void TestUnattended::secondRunIsRefusedAtOnce()
{
    TMember m;
    QLockFile lock(m.Folder(QStringLiteral("run/VelmiraMutex.lock")));
    QVERIFY(lock.tryLock(0));
    QElapsedTimer timer;
    timer.start();
    const TEnded ended = m.Run();
    QVERIFY2(ended.Code == 1, qPrintable(said(ended)));
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY2(ended.Err.contains(QStringLiteral("すでに動いている")), qPrintable(said(ended)));
    QVERIFY(m.Saved().isEmpty());
    QCOMPARE(ReadRunHistory(m.History(), 10).Outcome.Status, THistoryStatus::Missing);
}

// SIGTERM while a file is on its way: the part goes, the summary says how far it came, 143.
void TestUnattended::terminationRemovesPartsAndSaysHowFar()
{
    TMember m;
    // the list first, to know a name to hold up
    QVERIFY(m.Run().Code == 0);
    const QStringList names = m.Saved();
    QVERIFY(names.size() >= 2);
    for (const QString& name : names)
        QVERIFY(QFile::remove(m.RaceCards() + QLatin1Char('/') + name));
    QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{names[0], names[1]}}}));
    const TEnded ended = m.Run([&](QProcess& process) {
        // until a part of a held-up file is on the disk
        QTRY_VERIFY_WITH_TIMEOUT(m.Saved().size() >= 1 && !m.Saved().contains(names[0]), kWait);
        ::kill(pid_t(process.processId()), SIGTERM);
    });
    QVERIFY2(ended.Code == 143 && !ended.Crashed, qPrintable(said(ended)));
    QVERIFY2(ended.Out.startsWith(QStringLiteral("中止しました。")), qPrintable(said(ended)));
    for (const QString& name : m.Saved())
        QVERIFY2(names.contains(name), qPrintable(name)); // no part left behind
    QVERIFY(!m.Saved().contains(names[0]));
    const TRunHistory history = ReadRunHistory(m.History(), 10);
    QCOMPARE(history.Entries.size(), 2);
    QVERIFY(history.Entries[1].Counts.Stopped);
}

// Garbage where the record of runs was: the run goes on, the garbage is kept aside, a new record
// begins.
void TestUnattended::damagedHistoryIsSetAside()
{
    TMember m;
    QDir().mkpath(QFileInfo(m.History()).path());
    QFile garbage(m.History());
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray("\x00\x01not a record\xff\n", 18));
    garbage.close();
    const TEnded ended = m.Run();
    QVERIFY2(ended.Code == 0, qPrintable(said(ended)));
    const TRunHistory history = ReadRunHistory(m.History(), 10);
    QCOMPARE(history.Outcome.Status, THistoryStatus::Ok);
    QCOMPARE(history.Entries.size(), 1);
    const QStringList aside = QDir(QFileInfo(m.History()).path()).entryList(QDir::Files);
    QVERIFY2(aside.size() >= 2, qPrintable(aside.join(QLatin1Char(' '))));
    QVERIFY2(ended.Err.contains(QStringLiteral("取得の記録")), qPrintable(said(ended)));
}

// A session bus with a notification service: the end of the run is a notice on the desktop.
void TestUnattended::desktopHearsHowItWent()
{
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted(5000))
        QSKIP("no dbus-daemon here to run a session bus with");
    QVERIFY(QTest::qWaitFor([&bus] { return bus.canReadLine(); }, 10000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    const auto stopBus = qScopeGuard([&bus] {
        bus.terminate();
        bus.waitForFinished();
    });
    {
        QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("notices"));
        QVERIFY(connection.isConnected());
        TNoticeService notices;
        QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notices,
                                          QDBusConnection::ExportAllSlots));
        QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
        TMember m;
        m.SetEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        const TEnded ended = m.Run();
        QVERIFY2(ended.Code == 0, qPrintable(said(ended)));
        QTRY_COMPARE(notices.Said.size(), 1);
        QCOMPARE(notices.Said[0].first, QStringLiteral("Velmira 2"));
        QVERIFY2(notices.Said[0].second.contains(QStringLiteral("完了 %1件").arg(m.Saved().size())),
                 qPrintable(notices.Said[0].second));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("notices"));
}

// On a terminal one line tells how the run goes, rewriting itself, and the summary follows it on
// a line of its own.
void TestUnattended::terminalShowsOneProgressLine()
{
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        QSKIP("script(1) is not here to give the program a terminal");
    TMember m;
    QVERIFY(m.Run().Code == 0); // the names, to hold one up
    const QStringList names = m.Saved();
    QVERIFY(!names.isEmpty());
    for (const QString& name : names)
        QVERIFY(QFile::remove(m.RaceCards() + QLatin1Char('/') + name));
    const auto info = sim->GeneratedFile(names[0]);
    QVERIFY2(info, qPrintable(sim->LastError()));
    // half a second on the wire: the line is drawn a few times
    QVERIFY(sim->SetFaults(
        {{QStringLiteral("slow"), QJsonObject{{names[0], std::max<qint64>(4096, info->first * 2)}}}}));
    const TEnded ended = m.Run({}, true);
    QVERIFY2(ended.Code == 0, qPrintable(said(ended)));
    const QStringList lines = ended.Out.split(QLatin1Char('\n'));
    qsizetype progress = -1;
    for (qsizetype i = 0; i < lines.size() && progress < 0; ++i)
        if (lines[i].startsWith(QStringLiteral("\r0/%1件").arg(names.size())))
            progress = i;
    QVERIFY2(progress >= 0, qPrintable(said(ended)));
    // drawn again in place (the terminal ends the line with CR LF: one more CR)
    QVERIFY2(lines[progress].count(QLatin1Char('\r')) >= 3, qPrintable(said(ended)));
    QVERIFY2(lines.value(progress + 1).startsWith(QStringLiteral("完了 %1件").arg(names.size())),
             qPrintable(said(ended)));
}

VELMIRA_TEST_GUILESS_MAIN(TestUnattended)
#include "tst_unattended.moc"
