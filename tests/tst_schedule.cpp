// The daily fetch scheduled with the member's service manager: the units written, the commands
// run for scheduling and unscheduling (recorded, not run), the crontab line where no manager
// runs, refused input, and the units as systemd itself reads them where systemd-analyze is there.
#include "TestMain.h"

#include "settings/DailySchedule.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Stands in for systemctl: keeps every command line and answers as told.
struct TFakeSystemctl
{
    QStringList Calls; // "--user daemon-reload", ...
    QString State = QStringLiteral("running");
    bool Installed = true; // false: the command cannot be started
    QString Refuse;        // a command line answered with exit code 1
    TCommandResult operator()(const QString& program, const QStringList& arguments)
    {
        const QString line = arguments.join(QLatin1Char(' '));
        Calls << line;
        if (program != QLatin1String("systemctl") || !Installed)
            return {};
        if (line == QLatin1String("--user is-system-running"))
            return {true, State == QLatin1String("running") ? 0 : 1, State + QLatin1Char('\n')};
        if (line == Refuse)
            return {true, 1, QStringLiteral("Failed to enable unit: Access denied\n")};
        return {true, 0, {}};
    }
};

const QString kIsRunning = QStringLiteral("--user is-system-running");
const QString kReload = QStringLiteral("--user daemon-reload");
const QString kEnable = QStringLiteral("--user enable --now velmira2-download.timer");
const QString kDisable = QStringLiteral("--user disable --now velmira2-download.timer");

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void touch(const QString& path)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class TestSchedule : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void timeOfDay_data();
    void timeOfDay();
    void execWord_data();
    void execWord();
    void crontabLine_data();
    void crontabLine();
    void unitTexts();
    void scheduleAndUnschedule();
    void managerAnswers_data();
    void managerAnswers();
    void noManager();
    void refused();
    void badInput();
    void systemdReadsTheUnits_data();
    void systemdReadsTheUnits();

private:
    TScheduleSetup Setup(const QString& program = QStringLiteral("/opt/velmira 2/bin/velmira"));
    QString Unit(const QString& name) const { return FDir->path() + QStringLiteral("/systemd/user/") + name; }
    std::unique_ptr<QTemporaryDir> FDir;
    std::shared_ptr<TFakeSystemctl> FFake;
};

void TestSchedule::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FFake = std::make_shared<TFakeSystemctl>();
}

TScheduleSetup TestSchedule::Setup(const QString& program)
{
    TScheduleSetup setup;
    setup.Program = program;
    setup.UnitFolder = FDir->path() + QStringLiteral("/systemd/user");
    setup.Systemctl = QStringLiteral("systemctl");
    setup.Run = [fake = FFake](const QString& p, const QStringList& a) { return (*fake)(p, a); };
    return setup;
}

void TestSchedule::timeOfDay_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTime>("time"); // invalid: refused
    QTest::newRow("midnight") << "00:00" << QTime(0, 0);
    QTest::newRow("morning") << "06:05" << QTime(6, 5);
    QTest::newRow("last minute") << "23:59" << QTime(23, 59);
    for (const char* bad : {"24:00", "23:60", "6:00", "06:0", "0600", "06-00", "06:00:00", " 06:00", "06:00 ",
                            "", "-1:00", "+6:00", "ab:cd", "０６:００", "06：00", "06:00\n"})
        QTest::newRow(qPrintable(QStringLiteral("refused %1")
                                     .arg(QString::fromUtf8(bad))
                                     .replace(QLatin1Char('\n'), QStringLiteral("\\n"))))
            << bad << QTime();
}

void TestSchedule::timeOfDay()
{
    QFETCH(QString, text);
    QFETCH(QTime, time);
    QTime parsed(12, 34);
    QCOMPARE(ParseTimeOfDay(text, parsed), time.isValid());
    if (time.isValid())
        QCOMPARE(parsed, time);
}

void TestSchedule::execWord_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("word");
    QTest::newRow("plain") << "/usr/bin/velmira"
                           << "/usr/bin/velmira";
    QTest::newRow("dots, dashes, plus") << "/opt/v-2.0+x/velmira_2"
                                        << "/opt/v-2.0+x/velmira_2";
    QTest::newRow("space") << "/opt/my apps/velmira"
                           << "\"/opt/my apps/velmira\"";
    // A command's name is not searched for variables; specifiers it is.
    QTest::newRow("specifier and variable signs") << "/opt/100%/$HOME/velmira"
                                                  << "\"/opt/100%%/$HOME/velmira\"";
    QTest::newRow("semicolon") << "/opt/a;x/velmira"
                               << "\"/opt/a;x/velmira\"";
    QTest::newRow("Japanese") << "/home/太郎/velmira"
                              << "\"/home/太郎/velmira\"";
}

void TestSchedule::execWord()
{
    QFETCH(QString, path);
    QFETCH(QString, word);
    QCOMPARE(SystemdExecWord(path), word);
}

void TestSchedule::crontabLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QTime>("at");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain") << "/usr/bin/velmira" << QTime(6, 5)
                           << "5 6 * * * '/usr/bin/velmira' --download-new";
    QTest::newRow("midnight") << "/usr/bin/velmira" << QTime(0, 0)
                              << "0 0 * * * '/usr/bin/velmira' --download-new";
    QTest::newRow("space") << "/opt/my apps/velmira" << QTime(23, 59)
                           << "59 23 * * * '/opt/my apps/velmira' --download-new";
    // The shell's quote closed, an escaped quote, opened again; cron's % escaped.
    QTest::newRow("quote and percent") << "/opt/it's 100%/velmira" << QTime(7, 30)
                                       << "30 7 * * * '/opt/it'\\''s 100\\%/velmira' --download-new";
}

void TestSchedule::crontabLine()
{
    QFETCH(QString, program);
    QFETCH(QTime, at);
    QFETCH(QString, line);
    QCOMPARE(CrontabLine(program, at), line);
}

void TestSchedule::unitTexts()
{
    const QString header =
        QStringLiteral("# Velmira 2 が書いたファイルです。変更と削除は Velmira 2 のオプションか、\n"
                       "# velmira --schedule HH:MM / velmira --unschedule で行ってください。\n");
    QCOMPARE(ServiceUnitText(QStringLiteral("/opt/my apps/velmira")),
             header + QStringLiteral("[Unit]\n"
                                     "Description=Velmira 2 新しいデータファイルの取得\n"
                                     "Documentation=man:velmira(1)\n"
                                     "\n"
                                     "[Service]\n"
                                     "Type=oneshot\n"
                                     "ExecStart=\"/opt/my apps/velmira\" --download-new\n"));
    QCOMPARE(TimerUnitText(QTime(6, 5)),
             header + QStringLiteral("[Unit]\n"
                                     "Description=Velmira 2 新しいデータファイルの取得（毎日 06:05）\n"
                                     "\n"
                                     "[Timer]\n"
                                     "OnCalendar=*-*-* 06:05:00\n"
                                     "Persistent=true\n"
                                     "\n"
                                     "[Install]\n"
                                     "WantedBy=timers.target\n"));
}

// Scheduling writes both units and enables the timer; scheduling again takes the new time;
// unscheduling disables it and removes both; a second unscheduling finds nothing.
void TestSchedule::scheduleAndUnschedule()
{
    const TScheduleSetup setup = Setup();
    QVERIFY(!ScheduledTime(setup.UnitFolder).isValid());
    TScheduleResult result = ScheduleDaily(setup, QTime(6, 0));
    QCOMPARE(result.Status, TScheduleStatus::Done);
    QCOMPARE(FFake->Calls, (QStringList{kIsRunning, kReload, kEnable}));
    const QStringList units{Unit(kScheduleService), Unit(kScheduleTimer)};
    QCOMPARE(result.Files, units);
    QCOMPARE(readText(units[0]), ServiceUnitText(setup.Program));
    QCOMPARE(readText(units[1]), TimerUnitText(QTime(6, 0)));
    QVERIFY(QFileInfo(units[1]).permissions().testFlag(QFileDevice::ReadOther));
    QVERIFY(!QFileInfo(units[1]).permissions().testFlag(QFileDevice::WriteOther));
    QCOMPARE(ScheduledTime(setup.UnitFolder), QTime(6, 0));
    QCOMPARE(
        ScheduleResultText(result, true),
        QStringLiteral("毎日 06:00 に新しいファイルを自動で取得するよう設定しました。\n"
                       "取得の記録は journalctl --user -u velmira2-download.service で確かめられます。"));

    FFake->Calls.clear();
    QCOMPARE(ScheduleDaily(setup, QTime(21, 45)).Status, TScheduleStatus::Done);
    QCOMPARE(FFake->Calls, (QStringList{kIsRunning, kReload, kEnable}));
    QCOMPARE(ScheduledTime(setup.UnitFolder), QTime(21, 45));

    FFake->Calls.clear();
    result = UnscheduleDaily(setup);
    QCOMPARE(result.Status, TScheduleStatus::Done);
    QCOMPARE(FFake->Calls, (QStringList{kIsRunning, kDisable, kReload}));
    QCOMPARE(result.Files, (QStringList{units[1], units[0]}));
    QVERIFY(!QFileInfo::exists(units[0]));
    QVERIFY(!QFileInfo::exists(units[1]));
    QVERIFY(!ScheduledTime(setup.UnitFolder).isValid());

    FFake->Calls.clear();
    QCOMPARE(UnscheduleDaily(setup).Status, TScheduleStatus::NotScheduled);
    QCOMPARE(FFake->Calls, QStringList{kIsRunning});
}

void TestSchedule::managerAnswers_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("running");
    QTest::newRow("running") << "running" << true << true;
    QTest::newRow("degraded: a unit failed") << "degraded" << true << true;
    QTest::newRow("starting") << "starting" << true << true;
    QTest::newRow("offline") << "offline" << true << false;
    QTest::newRow("no bus") << "Failed to connect to bus: No medium found" << true << false;
    QTest::newRow("no systemctl") << "running" << false << false;
}

void TestSchedule::managerAnswers()
{
    QFETCH(QString, state);
    QFETCH(bool, installed);
    QFETCH(bool, running);
    FFake->State = state;
    FFake->Installed = installed;
    QCOMPARE(UserManagerRunning(Setup()), running);
}

// No manager: nothing written or enabled, the crontab line instead; unscheduling removes what an
// earlier schedule left, the link of its enabling too.
void TestSchedule::noManager()
{
    FFake->State = QStringLiteral("offline");
    const TScheduleSetup setup = Setup();
    TScheduleResult result = ScheduleDaily(setup, QTime(6, 0));
    QCOMPARE(result.Status, TScheduleStatus::NoManager);
    QCOMPARE(result.CrontabLine, QStringLiteral("0 6 * * * '/opt/velmira 2/bin/velmira' --download-new"));
    QCOMPARE(FFake->Calls, QStringList{kIsRunning});
    QVERIFY(!QFileInfo::exists(setup.UnitFolder));
    QCOMPARE(
        ScheduleResultText(result, true),
        QStringLiteral("ユーザーのサービスマネージャー（systemd）が動いていないため、自動取得を設定できません"
                       "でした。代わりに crontab -e で次の行を加えてください。"));

    const QString link = setup.UnitFolder + QStringLiteral("/timers.target.wants/velmira2-download.timer");
    touch(Unit(kScheduleService));
    touch(Unit(kScheduleTimer));
    QVERIFY(QDir().mkpath(QFileInfo(link).absolutePath()));
    QVERIFY(QFile::link(Unit(kScheduleTimer), link));
    FFake->Calls.clear();
    result = UnscheduleDaily(setup);
    QCOMPARE(result.Status, TScheduleStatus::NoManager);
    QCOMPARE(FFake->Calls, QStringList{kIsRunning});
    QCOMPARE(result.Files.size(), 3);
    for (const QString& path : {Unit(kScheduleService), Unit(kScheduleTimer), link})
        QVERIFY2(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink(), qPrintable(path));
}

// The manager says no: the units it refused go again unless they were there before; a refused
// disabling leaves them.
void TestSchedule::refused()
{
    const TScheduleSetup setup = Setup();
    FFake->Refuse = kEnable;
    TScheduleResult result = ScheduleDaily(setup, QTime(6, 0));
    QCOMPARE(result.Status, TScheduleStatus::Refused);
    QCOMPARE(result.Detail, QStringLiteral("systemctl --user enable --now velmira2-download.timer: "
                                           "Failed to enable unit: Access denied"));
    QCOMPARE(FFake->Calls, (QStringList{kIsRunning, kReload, kEnable, kReload}));
    QVERIFY(!QFileInfo::exists(Unit(kScheduleService)));
    QVERIFY(!QFileInfo::exists(Unit(kScheduleTimer)));

    FFake->Refuse.clear();
    QCOMPARE(ScheduleDaily(setup, QTime(6, 0)).Status, TScheduleStatus::Done);
    FFake->Refuse = kEnable;
    QCOMPARE(ScheduleDaily(setup, QTime(7, 0)).Status, TScheduleStatus::Refused);
    QVERIFY(QFileInfo::exists(Unit(kScheduleService)));

    FFake->Refuse = kDisable;
    FFake->Calls.clear();
    result = UnscheduleDaily(setup);
    QCOMPARE(result.Status, TScheduleStatus::Refused);
    QCOMPARE(FFake->Calls, (QStringList{kIsRunning, kDisable}));
    QVERIFY(QFileInfo::exists(Unit(kScheduleService)));
    QVERIFY(QFileInfo::exists(Unit(kScheduleTimer)));
    QVERIFY(ScheduleResultText(result, false)
                .startsWith(QStringLiteral("サービスマネージャーが自動取得の設定を受け付け"
                                           "ませんでした。\nsystemctl --user disable")));
}

// Nothing is asked or written for a time or a program path a unit cannot hold.
void TestSchedule::badInput()
{
    for (const QTime& at : {QTime(), QTime(6, 0, 30)}) {
        QCOMPARE(ScheduleDaily(Setup(), at).Status, TScheduleStatus::BadTime);
    }
    for (const char* program : {"velmira", "bin/velmira", "/opt/a\nb/velmira", "/opt/a\tb/velmira",
                                "/opt/../usr/bin/velmira", "//opt/velmira", ""}) {
        QCOMPARE(ScheduleDaily(Setup(QString::fromUtf8(program)), QTime(6, 0)).Status,
                 TScheduleStatus::BadProgram);
    }
    QVERIFY(FFake->Calls.isEmpty());
    // systemd refuses these in a command's name; cron would take them.
    for (const char* program : {"/opt/it's/velmira", "/opt/a\"b/velmira", "/opt/a\\b/velmira"}) {
        FFake->State = QStringLiteral("running");
        QCOMPARE(ScheduleDaily(Setup(QString::fromUtf8(program)), QTime(6, 0)).Status,
                 TScheduleStatus::BadProgram);
        FFake->State = QStringLiteral("offline");
        QCOMPARE(ScheduleDaily(Setup(QString::fromUtf8(program)), QTime(6, 0)).Status,
                 TScheduleStatus::NoManager);
    }
    QVERIFY(!QFileInfo::exists(Setup().UnitFolder));
}

void TestSchedule::systemdReadsTheUnits_data()
{
    QTest::addColumn<QString>("folder"); // of the program, in a temporary folder
    QTest::newRow("plain") << "bin";
    QTest::newRow("space") << "my apps";
    QTest::newRow("signs") << "100%n $HOME ;x @y"; // %n is a specifier
    QTest::newRow("Japanese") << "競馬 データ";
}

// systemd-analyze reads the written units as the user's manager would, and finds the program at
// the path the service names.
void TestSchedule::systemdReadsTheUnits()
{
    QFETCH(QString, folder);
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed here: the units cannot be checked by systemd");
    const QString program = FDir->path() + QLatin1Char('/') + folder + QStringLiteral("/velmira");
    touch(program);
    QVERIFY(QFile::setPermissions(program,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QCOMPARE(ScheduleDaily(Setup(program), QTime(6, 0)).Status, TScheduleStatus::Done);

    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.setWorkingDirectory(FDir->path());
    verify.start(analyze, {QStringLiteral("verify"), QStringLiteral("--user"), QStringLiteral("--man=no"),
                           Unit(kScheduleService), Unit(kScheduleTimer)});
    QVERIFY(verify.waitForFinished(60000));
    const QString output = QString::fromUtf8(verify.readAll());
    QVERIFY2(verify.exitStatus() == QProcess::NormalExit && verify.exitCode() == 0, qPrintable(output));
    // Settings it passed over are said on a line of their own, naming the unit.
    QVERIFY2(!output.contains(QStringLiteral("velmira2-download")), qPrintable(output));
}

VELMIRA_TEST_GUILESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
