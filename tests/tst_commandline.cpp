#include "TestMain.h"
#include "cli/CommandLine.h"
#include "session/RunHistory.h"
#include "session/RunText.h"
#include "settings/DailySchedule.h"
#include "util/Platform.h"

#include <QProcess>
#include <QtTest>

#include <ctime>

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void request_data();
    void request();
    void scheduleTime_data();
    void scheduleTime();
    void answers();
    void withoutDisplay_data();
    void withoutDisplay();
};

void TestCommandLine::initTestCase()
{
    // The record's lines are in local time: the same zone here and in the program started.
    qputenv("TZ", "JST-9");
    ::tzset();
}

void TestCommandLine::request_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<TCommandLineRequest>("expected");
    const auto row = [](const char* name, QStringList arguments, TCommandLineRequest expected) {
        arguments.prepend(QStringLiteral("velmira"));
        QTest::newRow(name) << arguments << expected;
    };
    using R = TCommandLineRequest;
    row("nothing", {}, R::Run);
    row("--version", {QStringLiteral("--version")}, R::Version);
    row("-v", {QStringLiteral("-v")}, R::Version);
    row("--help", {QStringLiteral("--help")}, R::Help);
    row("-h", {QStringLiteral("-h")}, R::Help);
    row("-?", {QStringLiteral("-?")}, R::Help);
    row("version wins over help", {QStringLiteral("--help"), QStringLiteral("--version")}, R::Version);
    // Qt's and the web engine's own arguments leave the program running as before.
    row("Qt platform", {QStringLiteral("-platform"), QStringLiteral("offscreen")}, R::Run);
    row("Qt -reverse is not -v", {QStringLiteral("-reverse")}, R::Run);
    row("X11 -visual is not -v", {QStringLiteral("-visual"), QStringLiteral("0x21")}, R::Run);
    row("Chromium switch", {QStringLiteral("--disable-gpu")}, R::Run);
    row("unknown word", {QStringLiteral("something")}, R::Run);
    row("version among Qt's",
        {QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("--version")}, R::Version);
    row("after --, a file name", {QStringLiteral("--"), QStringLiteral("--version")}, R::Run);
    row("--history", {QStringLiteral("--history")}, R::History);
    row("--schedule", {QStringLiteral("--schedule"), QStringLiteral("06:00")}, R::Schedule);
    row("--schedule=", {QStringLiteral("--schedule=06:00")}, R::Schedule);
    row("-schedule", {QStringLiteral("-schedule"), QStringLiteral("06:00")}, R::Schedule);
    row("--unschedule", {QStringLiteral("--unschedule")}, R::Unschedule);
    row("history among Qt's",
        {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--history")}, R::History);
    row("version wins over history", {QStringLiteral("--history"), QStringLiteral("--version")}, R::Version);
    row("help wins over schedule",
        {QStringLiteral("--schedule"), QStringLiteral("06:00"), QStringLiteral("-h")}, R::Help);
    row("--schedule without a time", {QStringLiteral("--schedule")}, R::Invalid);
    row("--schedule with an empty time", {QStringLiteral("--schedule=")}, R::Invalid);
    row("--schedule twice",
        {QStringLiteral("--schedule"), QStringLiteral("06:00"), QStringLiteral("--schedule"),
         QStringLiteral("07:00")},
        R::Invalid);
    row("two of the three", {QStringLiteral("--history"), QStringLiteral("--unschedule")}, R::Invalid);
    row("schedule and unschedule",
        {QStringLiteral("--unschedule"), QStringLiteral("--schedule"), QStringLiteral("06:00")}, R::Invalid);
    row("after --, not history", {QStringLiteral("--"), QStringLiteral("--history")}, R::Run);
}

void TestCommandLine::request()
{
    QFETCH(QStringList, arguments);
    QFETCH(TCommandLineRequest, expected);
    QCOMPARE(ReadCommandLine(arguments), expected);
}

// The time is passed on as given (the schedule checks it); a wrong one is the schedule's to refuse.
void TestCommandLine::scheduleTime_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("time");
    QTest::newRow("separate") << QStringList{QStringLiteral("--schedule"), QStringLiteral("21:45")}
                              << "21:45";
    QTest::newRow("with =") << QStringList{QStringLiteral("--schedule=07:05")} << "07:05";
    QTest::newRow("wrong, passed on")
        << QStringList{QStringLiteral("--schedule"), QStringLiteral("7:5")} << "7:5";
}

void TestCommandLine::scheduleTime()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, time);
    arguments.prepend(QStringLiteral("velmira"));
    const TCommandLine command = ParseCommandLine(arguments);
    QCOMPARE(command.Request, TCommandLineRequest::Schedule);
    QCOMPARE(command.Time, time);
}

void TestCommandLine::answers()
{
    QCOMPARE(CommandLineAnswer(TCommandLineRequest::Version), QStringLiteral("Velmira 2 1.09\n"));
    const QString help = CommandLineAnswer(TCommandLineRequest::Help);
    for (const char* option :
         {"--version", "--help", "-v,", "-h,", "--history", "--schedule <HH:MM>", "--unschedule"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
    QVERIFY(help.endsWith(QLatin1Char('\n')));
    QVERIFY(CommandLineAnswer(TCommandLineRequest::Run).isEmpty());
}

// The built program with --history, --schedule and --unschedule, with no display at all, in a
// home of its own. VELMIRA_SYSTEMCTL names a script that stands in for systemctl: it notes its
// arguments and answers is-system-running with the state it is given.
void TestCommandLine::withoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("state");  // of the user's service manager
    QTest::addColumn<QString>("preset"); // "history", "garbage" (in the record), "scheduled"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // {history}: the preset's lines; {crontab}: the line for 06:30
    QTest::addColumn<QString>("err"); // {record}: the record's path
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("units"); // scheduled for 06:30 afterwards
    const QString isRunning = QStringLiteral("--user is-system-running");
    const QString reload = QStringLiteral("--user daemon-reload");
    const QString scheduled =
        QStringLiteral("毎日 06:30 に新しいファイルを自動で取得するよう設定しました。\n"
                       "取得の記録は journalctl --user -u velmira2-download.service で確かめられます。\n");
    const QString unscheduled = QStringLiteral("毎日の自動取得を解除しました。\n");
    const QStringList history{QStringLiteral("--history")};
    const QStringList schedule{QStringLiteral("--schedule"), QStringLiteral("06:30")};
    const QStringList unschedule{QStringLiteral("--unschedule")};
    const QString running = QStringLiteral("running"), offline = QStringLiteral("offline");

    QTest::newRow("history, none yet") << history << running << "" << 0 << ""
                                       << "取得の記録はまだありません。\n"
                                       << QStringList() << false;
    QTest::newRow("history") << history << running << "history" << 0 << "{history}"
                             << "" << QStringList() << false;
    QTest::newRow("history unreadable")
        << history << running << "garbage" << 1 << ""
        << "取得の記録が読めません（次の取得のときに別の名前で残して新しく始めます）: {record}\n"
        << QStringList() << false;
    QTest::newRow("schedule") << schedule << running << "" << 0 << scheduled << ""
                              << QStringList{isRunning, reload,
                                             QStringLiteral("--user enable --now velmira2-download.timer")}
                              << true;
    QTest::newRow("schedule, no service manager")
        << schedule << offline << "" << 1 << "{crontab}\n"
        << "ユーザーのサービスマネージャー（systemd）が動いていないため、自動取得を設定できませんでした。"
           "代わりに crontab -e で次の行を加えてください。\n"
        << QStringList{isRunning} << false;
    QTest::newRow("schedule, bad time")
        << QStringList{QStringLiteral("--schedule"), QStringLiteral("24:00")} << running << "" << 2 << ""
        << "時刻は 00:00 から 23:59 までを HH:MM の形で指定してください: 24:00\n"
        << QStringList() << false;
    QTest::newRow("schedule without a time")
        << QStringList{QStringLiteral("--schedule")} << running << "" << 2 << ""
        << "--schedule には時刻を一つ、HH:MM の形で指定してください（例: velmira --schedule 06:00）。\n"
        << QStringList() << false;
    QTest::newRow("unschedule") << unschedule << running << "scheduled" << 0 << unscheduled << ""
                                << QStringList{isRunning,
                                               QStringLiteral("--user disable --now velmira2-download.timer"),
                                               reload}
                                << false;
    QTest::newRow("unschedule, nothing there")
        << unschedule << running << "" << 0 << "毎日の自動取得は設定されていません。\n"
        << "" << QStringList{isRunning} << false;
    QTest::newRow("unschedule, no service manager")
        << unschedule << offline << "scheduled" << 0 << unscheduled
        << "ユーザーのサービスマネージャー（systemd）が動いていません。crontab "
           "に自動取得の行を加えていた場合は、"
           "crontab -e で削除してください。\n"
        << QStringList{isRunning} << false;
    QTest::newRow("two at once")
        << QStringList{QStringLiteral("--history"), QStringLiteral("--unschedule")} << running << "" << 2
        << ""
        << "--download-new、--history、--schedule、--unschedule は一度に一つだけ指定してください。\n"
        << QStringList() << false;
}

void TestCommandLine::withoutDisplay()
{
    if constexpr (kWindowsBuild)
        QSKIP("the stand-in for systemctl is a shell script");
    QFETCH(QStringList, arguments);
    QFETCH(QString, state);
    QFETCH(QString, preset);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QStringList, calls);
    QFETCH(bool, units);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const auto folder = [&home](const char* sub) {
        const QString path = home.filePath(QLatin1String(sub));
        QDir().mkpath(path);
        return path;
    };
    const QString fake = folder("fake") + QStringLiteral("/systemctl");
    {
        QFile script(fake);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "here=$(dirname \"$0\")\n"
                     "printf '%s\\n' \"$*\" >> \"$here/calls\"\n"
                     "if [ \"$*\" = '--user is-system-running' ]; then\n"
                     "  state=$(cat \"$here/state\"); echo \"$state\"; [ \"$state\" = running ]; exit\n"
                     "fi\n");
        script.close();
        QVERIFY(
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QFile stateFile(home.filePath(QStringLiteral("fake/state")));
        QVERIFY(stateFile.open(QIODevice::WriteOnly));
        stateFile.write(state.toUtf8() + '\n');
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VELMIRA_ENDPOINTS"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("HOME"), folder("home"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder("home/.config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder("home/.local/state"));
    const QString runtime = folder("run");
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("VELMIRA_SYSTEMCTL"), fake);
    environment.insert(QStringLiteral("TZ"), QStringLiteral("JST-9"));

    const QString record = home.filePath(QStringLiteral("home/.local/state/velmira2/history.jsonl"));
    const QString unitFolder = home.filePath(QStringLiteral("home/.config/systemd/user"));
    const QString program = QFileInfo(QStringLiteral(VELMIRA_EXECUTABLE)).canonicalFilePath();
    QString historyLines;
    if (preset == QLatin1String("history")) {
        for (int done : {3, 0}) {
            TRunEntry entry;
            entry.Time = QDateTime(QDate(2026, 12, 12 + done), QTime(21, 0), Qt::UTC);
            entry.Provider = 1;
            entry.Course = 0;
            entry.Start = done ? TRunStart::Unattended : TRunStart::Window;
            entry.Counts.Ticked = done;
            entry.Counts.Done = done;
            for (int i = 0; i < done; ++i)
                entry.Files << QStringLiteral("rv3_se26121%1.lzh").arg(i);
            QCOMPARE(AppendRunEntry(record, entry).Status, THistoryStatus::Ok);
            historyLines += RunText::HistoryLine(entry) + QLatin1Char('\n');
        }
    } else if (preset == QLatin1String("garbage")) {
        QDir().mkpath(QFileInfo(record).absolutePath());
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\x7f"
                   "ELF\x02\x01\x01\0\0\0",
                   10);
    } else if (preset == QLatin1String("scheduled")) {
        QDir().mkpath(unitFolder);
        for (const auto& [name, text] : {std::pair{kScheduleService, ServiceUnitText(program)},
                                         std::pair{kScheduleTimer, TimerUnitText(QTime(5, 0))}}) {
            QFile file(unitFolder + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text.toUtf8());
        }
    }

    QProcess velmira;
    velmira.setProcessEnvironment(environment);
    velmira.start(QStringLiteral(VELMIRA_EXECUTABLE), arguments);
    QVERIFY(velmira.waitForFinished(30000));
    const QString printed = QString::fromUtf8(velmira.readAllStandardOutput());
    const QString said = QString::fromUtf8(velmira.readAllStandardError());
    QCOMPARE(velmira.exitStatus(), QProcess::NormalExit);
    QVERIFY2(velmira.exitCode() == exitCode, qPrintable(said));
    out.replace(QStringLiteral("{history}"), historyLines);
    out.replace(QStringLiteral("{crontab}"), CrontabLine(program, QTime(6, 30)));
    err.replace(QStringLiteral("{record}"), record);
    QCOMPARE(printed, out);
    QCOMPARE(said, err);

    QFile callFile(home.filePath(QStringLiteral("fake/calls")));
    const QStringList made =
        callFile.open(QIODevice::ReadOnly)
            ? QString::fromUtf8(callFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            : QStringList();
    QCOMPARE(made, calls);
    QCOMPARE(ScheduledTime(unitFolder), units ? QTime(6, 30) : QTime());
    if (units) {
        QFile service(unitFolder + QLatin1Char('/') + kScheduleService);
        QVERIFY(service.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(service.readAll()), ServiceUnitText(program));
    } else if (preset == QLatin1String("scheduled")) {
        QVERIFY(!QFileInfo::exists(unitFolder + QLatin1Char('/') + kScheduleService));
    }
}

VELMIRA_TEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
