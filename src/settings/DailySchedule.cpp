/*
 * Builds the text of the daily fetch's systemd user units and its crontab line, and writes,
 * enables, disables and removes those units through the setup's command runner. ScheduleDaily
 * checks the time, then the program path, then asks whether the user manager answers; without one
 * it hands back a crontab line and writes nothing. With one it writes both units, reloads the
 * manager and enables the timer, and deletes units it made itself when systemctl refuses.
 * UnscheduleDaily disables first when a manager answers, then removes the files, and removes the
 * wants link by hand when none answers. Every step reports through one TScheduleResult, which
 * ScheduleResultText turns into the member's message.
 */
#include "settings/DailySchedule.h"

#include "util/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Ten seconds for a process to start, and again for it to end after being killed on a timeout;
// thirty seconds for it to finish, the figure named in the text added on a timeout.
constexpr int kStartWaitMs = 10000;
constexpr int kCommandWaitMs = 30000;

const QString kUserOption = QStringLiteral("--user");

// Both files say whose they are and how to change them.
const QString kUnitHeader =
    QStringLiteral("# Velmira 2 が書いたファイルです。変更と削除は Velmira 2 のオプションか、\n"
                   "# velmira --schedule HH:MM / velmira --unschedule で行ってください。\n");

// True for any C0 control character (everything below 0x20, newline and tab included) or DEL.
bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// Only an absolute path that is already in cleanPath's form is usable: /opt/v/../velmira,
// /opt//velmira and /opt/velmira/ all differ from their cleaned form and are refused.
bool usableProgram(const QString& program)
{
    return program.startsWith(QLatin1Char('/')) && !hasControlCharacter(program) &&
           QDir::cleanPath(program) == program;
}

// systemd takes no quote or backslash in the name of a command, quoted or not.
bool systemdTakes(const QString& program)
{
    return !program.contains(QLatin1Char('"')) && !program.contains(QLatin1Char('\\')) &&
           !program.contains(QLatin1Char('\''));
}

QString unitPath(const TScheduleSetup& setup, const QString& name)
{
    return QDir(setup.UnitFolder).filePath(name);
}

// The link `systemctl enable` makes; removed by hand only where no service manager can.
QString wantsLink(const TScheduleSetup& setup)
{
    // Under the unit folder's timers.target.wants, the target named by the timer's WantedBy line.
    return QDir(setup.UnitFolder).filePath(QStringLiteral("timers.target.wants/") + kScheduleTimer);
}

// isSymLink as well as exists: a link whose target is gone reports as not existing, yet it still
// has to count as there and be removed.
bool present(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Only the program's file name goes into the message: /usr/bin/systemctl with daemon-reload gives
// "systemctl --user daemon-reload".
QString commandLine(const QString& program, const QStringList& arguments)
{
    return (QStringList{QFileInfo(program).fileName()} + arguments).join(QLatin1Char(' '));
}

// Runs systemctl --user with the arguments; false (with Detail set) unless it ends with 0.
bool systemctl(const TScheduleSetup& setup, const QStringList& arguments, TScheduleResult& result)
{
    // --user always comes first, so every call goes to the member's own manager and not the
    // system's.
    const QStringList all = QStringList{kUserOption} + arguments;
    const TCommandResult run = setup.Run(setup.Systemctl, all);
    // Not started, or any exit code but 0 (RunCommand's -1 for a crash or a timeout included),
    // makes Refused; the output is trimmed so trailing newlines stay out of Detail.
    if (run.Started && run.ExitCode == 0)
        return true;
    result.Status = TScheduleStatus::Refused;
    result.Detail = commandLine(setup.Systemctl, all) + QStringLiteral(": ") +
                    (run.Started ? run.Output.trimmed() : QStringLiteral("could not be started"));
    return false;
}

bool writeUnit(const QString& path, const QString& text, TScheduleResult& result)
{
    // QSaveFile writes to a temporary file and replaces the unit only on commit, so a failed or
    // short write leaves any earlier unit as it was.
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        result.Status = TScheduleStatus::FileProblem;
        result.Detail = QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // 0644: the owner reads and writes, everyone else only reads.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
    // Files lists only what was written, so when the timer fails after the service it names the
    // service alone.
    result.Files << path;
    return true;
}

bool removeUnit(const QString& path, TScheduleResult& result)
{
    // A file that is not there is no error and adds nothing to Files; UnscheduleDaily uses an
    // empty Files to tell NotScheduled from Done.
    if (!present(path))
        return true;
    QFile file(path);
    if (!file.remove()) {
        result.Status = TScheduleStatus::FileProblem;
        result.Detail = QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.errorString();
        return false;
    }
    result.Files << path;
    return true;
}

} // namespace

TCommandResult RunCommand(const QString& program, const QStringList& arguments)
{
    TCommandResult result;
    QProcess process;
    // Merged channels put systemctl's error text in Output, which is what reaches Detail.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Never started: Started stays false and ExitCode stays -1.
    if (!process.waitForStarted(kStartWaitMs))
        return result;
    result.Started = true;
    // On a timeout the process is killed and waited for; ExitCode stays -1 while Started is true,
    // so systemctl() reports Refused with whatever output came.
    if (!process.waitForFinished(kCommandWaitMs)) {
        process.kill();
        process.waitForFinished(kStartWaitMs);
        result.Output = QString::fromUtf8(process.readAll()) + QStringLiteral("\n(no answer within 30 s)");
        return result;
    }
    result.Output = QString::fromUtf8(process.readAll());
    // A crash gives -1 rather than the value exitCode reports, so it is never taken for success.
    result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

TScheduleSetup DefaultScheduleSetup(const QString& program)
{
    TScheduleSetup setup;
    setup.Program = program;
    setup.UnitFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       QStringLiteral("/systemd/user");
    const QString seam = qEnvironmentVariable("VELMIRA_SYSTEMCTL");
    // Only an absolute path is taken; an empty or relative value falls back to systemctl found on
    // PATH.
    if (seam.startsWith(QLatin1Char('/')))
        setup.Systemctl = seam;
    else
        setup.Systemctl = QStringLiteral("systemctl");
    setup.Run = RunCommand;
    return setup;
}

bool ParseTimeOfDay(const QString& text, QTime& time)
{
    // \A and \z anchor the whole string, so "6:00", "24:00" and "06:00" followed by a newline
    // fail; hours run 00 to 23 and minutes 00 to 59, so the QTime built is always valid.
    static const QRegularExpression form(QStringLiteral("\\A([01][0-9]|2[0-3]):([0-5][0-9])\\z"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    time = QTime(match.captured(1).toInt(), match.captured(2).toInt());
    return true;
}

QString SystemdExecWord(const QString& path)
{
    // A path made only of letters, digits and / . _ + - goes in bare: /usr/bin/velmira comes back
    // unchanged, while /opt/my app/velmira comes back quoted.
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9/._+-]+\\z"));
    if (plain.match(path).hasMatch())
        return path;
    // The name of the command is not searched for variables; specifiers it is.
    QString word = path;
    // A % becomes %% so systemd does not read it as a specifier: /opt/100%/v gives "/opt/100%%/v"
    // with the quotes.
    word.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + word + QLatin1Char('"');
}

QString ServiceUnitText(const QString& program)
{
    // Type=oneshot: each start by the timer runs the program once, and the service is done when it
    // exits.
    return kUnitHeader + QStringLiteral("[Unit]\n"
                                        "Description=Velmira 2 新しいデータファイルの取得\n"
                                        "Documentation=man:velmira(1)\n"
                                        "\n"
                                        "[Service]\n"
                                        "Type=oneshot\n"
                                        "ExecStart=%1 --download-new\n")
                             .arg(SystemdExecWord(program));
}

QString TimerUnitText(QTime at)
{
    // The time goes into the description and into OnCalendar with seconds fixed at :00, the form
    // ScheduledTime reads back; 06:05 gives OnCalendar=*-*-* 06:05:00.
    const QString time = at.toString(QStringLiteral("HH:mm"));
    return kUnitHeader + QStringLiteral("[Unit]\n"
                                        "Description=Velmira 2 新しいデータファイルの取得（毎日 %1）\n"
                                        "\n"
                                        "[Timer]\n"
                                        "OnCalendar=*-*-* %1:00\n"
                                        "Persistent=true\n"
                                        "\n"
                                        "[Install]\n"
                                        "WantedBy=timers.target\n")
                             .arg(time);
}

QString CrontabLine(const QString& program, QTime at)
{
    // Quoted for the shell; cron itself reads an unescaped % as a line break.
    QString quoted = program;
    // Quotes first, then %: each ' becomes '\'' (close, escaped quote, reopen), then each % gets a
    // backslash; /opt/it's 5%/v at 06:30 gives 30 6 * * * '/opt/it'\''s 5\%/v' --download-new.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    return QStringLiteral("%1 %2 * * * '%3' --download-new").arg(at.minute()).arg(at.hour()).arg(quoted);
}

bool UserManagerRunning(const TScheduleSetup& setup)
{
    // On Windows builds no command is run at all.
    if constexpr (kWindowsBuild)
        return false;
    // The exit code is not looked at; only the printed state decides, and a line naming any of the
    // states below is enough.
    const TCommandResult run = setup.Run(setup.Systemctl, {kUserOption, QStringLiteral("is-system-running")});
    if (!run.Started)
        return false;
    // "degraded" (a unit of the member's failed) and the states around start-up answer too;
    // "offline" or an error about the bus is no manager.
    static const QStringList answering{QStringLiteral("running"), QStringLiteral("degraded"),
                                       QStringLiteral("starting"), QStringLiteral("initializing"),
                                       QStringLiteral("maintenance")};
    const QStringList lines = run.Output.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        if (answering.contains(line.trimmed()))
            return true;
    return false;
}

TScheduleResult ScheduleDaily(const TScheduleSetup& setup, QTime at)
{
    TScheduleResult result;
    result.At = at;
    if constexpr (kWindowsBuild) {
        result.Status = TScheduleStatus::NotAvailable;
        return result;
    }
    // Seconds have to be zero, since the timer and the crontab line keep only hours and minutes.
    if (!at.isValid() || at.second() != 0) {
        result.Status = TScheduleStatus::BadTime;
        return result;
    }
    // Checked before the manager is asked, so a relative or unclean path gets no crontab line
    // either.
    if (!usableProgram(setup.Program)) {
        result.Status = TScheduleStatus::BadProgram;
        result.Detail = setup.Program;
        return result;
    }
    // No manager: nothing is written, and the crontab line is the result's answer.
    if (!UserManagerRunning(setup)) {
        result.Status = TScheduleStatus::NoManager;
        result.CrontabLine = CrontabLine(setup.Program, at);
        return result;
    }
    // Quotes and backslashes are refused only on the systemd route; the crontab line quotes them
    // for the shell.
    if (!systemdTakes(setup.Program)) {
        result.Status = TScheduleStatus::BadProgram;
        result.Detail = setup.Program;
        return result;
    }
    const QString service = unitPath(setup, kScheduleService);
    const QString timer = unitPath(setup, kScheduleTimer);
    // Taken before writing, so a refusal can tell units this call made from units an earlier
    // schedule left.
    const bool hadUnits = present(service) || present(timer);
    if (!QDir().mkpath(setup.UnitFolder)) {
        result.Status = TScheduleStatus::FileProblem;
        result.Detail = QDir::toNativeSeparators(setup.UnitFolder);
        return result;
    }
    // The service is written before the timer that starts it; a failure in either returns
    // FileProblem at once.
    if (!writeUnit(service, ServiceUnitText(setup.Program), result) ||
        !writeUnit(timer, TimerUnitText(at), result))
        return result;
    // daemon-reload makes the manager read the new files before enable --now links and starts the
    // timer; a timer that was already there takes its new time this way. Both succeeding leaves
    // Status at Done.
    if (systemctl(setup, {QStringLiteral("daemon-reload")}, result) &&
        systemctl(setup, {QStringLiteral("enable"), QStringLiteral("--now"), kScheduleTimer}, result))
        return result;
    // Refused: what was not there before goes again, so nothing half-made is left.
    if (!hadUnits) {
        // The cleanup's removals and its reload are not checked; Status stays Refused with the
        // first refusal's Detail. Units that were there before stay rewritten, with Files naming
        // them.
        QFile::remove(service);
        QFile::remove(timer);
        result.Files.clear();
        setup.Run(setup.Systemctl, {kUserOption, QStringLiteral("daemon-reload")});
    }
    return result;
}

TScheduleResult UnscheduleDaily(const TScheduleSetup& setup)
{
    TScheduleResult result;
    if constexpr (kWindowsBuild) {
        result.Status = TScheduleStatus::NotAvailable;
        return result;
    }
    const QString service = unitPath(setup, kScheduleService);
    const QString timer = unitPath(setup, kScheduleTimer);
    // Asked once: the answer decides both whether to disable and whether the wants link is removed
    // by hand.
    const bool manager = UserManagerRunning(setup);
    // disable --now stops the timer and removes its link; tried only when a timer file exists, so
    // a missing schedule is never a refusal.
    if (manager && present(timer) &&
        !systemctl(setup, {QStringLiteral("disable"), QStringLiteral("--now"), kScheduleTimer}, result))
        return result;
    // Without a manager nobody else removes the link that enabling made.
    if (!removeUnit(timer, result) || !removeUnit(service, result) ||
        (!manager && !removeUnit(wantsLink(setup), result)))
        return result;
    // Without a manager the status is NoManager even when files were removed, so the member hears
    // about a crontab line they may have added.
    if (!manager) {
        result.Status = TScheduleStatus::NoManager;
        return result;
    }
    // Nothing was there to remove.
    if (result.Files.isEmpty()) {
        result.Status = TScheduleStatus::NotScheduled;
        return result;
    }
    // A refused reload sets Refused, though the files are already gone.
    systemctl(setup, {QStringLiteral("daemon-reload")}, result);
    return result;
}

QTime ScheduledTime(const QString& unitFolder)
{
    // Read straight from the file, without asking the manager, so it answers where none runs.
    QFile file(QDir(unitFolder).filePath(kScheduleTimer));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Only the exact OnCalendar form TimerUnitText writes matches; any other form leaves the time
    // invalid. MultilineOption lets ^ and $ match at each line.
    static const QRegularExpression calendar(
        QStringLiteral("^OnCalendar=\\*-\\*-\\* ([01][0-9]|2[0-3]):([0-5][0-9]):00$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = calendar.match(QString::fromUtf8(file.readAll()));
    if (!match.hasMatch())
        return {};
    return QTime(match.captured(1).toInt(), match.captured(2).toInt());
}

QString ScheduleResultText(const TScheduleResult& result, bool scheduling)
{
    // The hint about the journal follows only a successful schedule.
    const QString log =
        QStringLiteral("取得の記録は journalctl --user -u %1 で確かめられます。").arg(kScheduleService);
    switch (result.Status) {
    case TScheduleStatus::Done:
        if (scheduling)
            return QStringLiteral("毎日 %1 に新しいファイルを自動で取得するよう設定しました。\n")
                       .arg(result.At.toString(QStringLiteral("HH:mm"))) +
                   log;
        return QStringLiteral("毎日の自動取得を解除しました。");
    case TScheduleStatus::NotScheduled:
        return QStringLiteral("毎日の自動取得は設定されていません。");
    case TScheduleStatus::BadTime:
        // An empty Detail ends the sentence; otherwise Detail follows after a colon.
        return QStringLiteral("時刻は 00:00 から 23:59 までを HH:MM の形で指定してください") +
               (result.Detail.isEmpty() ? QStringLiteral("。") : QStringLiteral(": ") + result.Detail);
    case TScheduleStatus::BadProgram:
        return QStringLiteral(
                   "このプログラムの場所は自動取得の設定に書き込めません（引用符、バックスラッシュ、"
                   "制御文字を含まない場所に置いてください）: %1")
            .arg(result.Detail);
    case TScheduleStatus::NoManager:
        if (scheduling)
            return QStringLiteral(
                "ユーザーのサービスマネージャー（systemd）が動いていないため、自動取得を設定"
                "できませんでした。代わりに crontab -e で次の行を加えてください。");
        return QStringLiteral(
            "ユーザーのサービスマネージャー（systemd）が動いていません。crontab に自動取得の行を"
            "加えていた場合は、crontab -e で削除してください。");
    case TScheduleStatus::FileProblem:
        return (scheduling ? QStringLiteral("自動取得の設定ファイルを書き込めませんでした: %1")
                           : QStringLiteral("自動取得の設定ファイルを削除できませんでした: %1"))
            .arg(result.Detail);
    case TScheduleStatus::Refused:
        return QStringLiteral("サービスマネージャーが自動取得の設定を受け付けませんでした。\n%1")
            .arg(result.Detail);
    case TScheduleStatus::NotAvailable:
        return QStringLiteral("この環境では毎日の自動取得を設定できません。");
    }
    // Reached only for a value outside the enum's named ones; the text is empty then.
    return {};
}
