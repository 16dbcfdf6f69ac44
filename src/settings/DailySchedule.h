#pragma once

// The daily unattended fetch of new files, scheduled with the member's own service manager: a
// systemd user service that runs `velmira --download-new` and a timer that starts it every day at
// the chosen time (Persistent=true: a morning the computer was off runs at the next start), in
// the member's systemd folder, enabled with `systemctl --user`. Where no user service manager
// runs, nothing is written and the result carries the crontab line to use instead. Nothing is
// enabled but on the member's word. Windows: not available yet.
//
// Everything here waits for systemctl (up to half a minute each): never on the window's thread.

#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>

// What a command did: whether it started at all, its exit code, its output (standard output and
// error together).
struct TCommandResult
{
    bool Started = false;
    int ExitCode = -1;
    QString Output;
};
using TCommandRunner = std::function<TCommandResult(const QString& program, const QStringList& arguments)>;

// Runs the program and waits for it, at most 30 seconds.
TCommandResult RunCommand(const QString& program, const QStringList& arguments);

inline const QString kScheduleService = QStringLiteral("velmira2-download.service");
inline const QString kScheduleTimer = QStringLiteral("velmira2-download.timer");

struct TScheduleSetup
{
    QString Program;    // the program's absolute path, run with --download-new
    QString UnitFolder; // the member's systemd user folder
    QString Systemctl;  // the service manager's command
    TCommandRunner Run; // how commands are run (tests record them)
};

// For the program at that path: $XDG_CONFIG_HOME/systemd/user (~/.config/systemd/user), the
// systemctl found on PATH, RunCommand. The variable VELMIRA_SYSTEMCTL, when it holds an absolute
// path, names the command to run instead of systemctl; it exists for the tests of the built
// program only (it does nothing PATH could not do).
TScheduleSetup DefaultScheduleSetup(const QString& program);

enum class TScheduleStatus {
    Done,         // scheduled (written, enabled), or unscheduled (disabled, removed)
    NotScheduled, // unscheduling: there was nothing to remove
    BadTime,      // not a time of day as HH:MM
    BadProgram,   // the program's path cannot go into a unit (not absolute, a quote, a control character)
    NoManager,    // no user service manager runs: nothing enabled; CrontabLine says what to use instead
    FileProblem,  // a unit file could not be written or removed; Detail says which and why
    Refused,      // the service manager refused; Detail holds the command and what it said
    NotAvailable, // not on this system
};

struct TScheduleResult
{
    TScheduleStatus Status = TScheduleStatus::Done;
    QTime At;            // scheduling: the time of day
    QString Detail;      // FileProblem, Refused
    QString CrontabLine; // NoManager when scheduling
    QStringList Files;   // unit files written, or removed
};

// "06:00" to 06:00; only two digits, a colon and two digits, 00:00 to 23:59.
bool ParseTimeOfDay(const QString& text, QTime& time);

// The two units' text, and the crontab line for a system without a user service manager.
QString ServiceUnitText(const QString& program);
QString TimerUnitText(QTime at);
QString CrontabLine(const QString& program, QTime at);
// The path as the command of a unit: as it is when it needs nothing, else quoted, with systemd's
// specifier sign doubled. systemd takes no quote or backslash there (scheduling refuses them).
QString SystemdExecWord(const QString& path);

// Whether a user service manager answers (`systemctl --user is-system-running`).
bool UserManagerRunning(const TScheduleSetup& setup);

// Writes and enables the units for the time of day. A timer there already takes the new time.
// When the service manager refuses units that were not there before, they are removed again.
TScheduleResult ScheduleDaily(const TScheduleSetup& setup, QTime at);
// Disables and removes the units.
TScheduleResult UnscheduleDaily(const TScheduleSetup& setup);

// The time the timer in the folder is set for; invalid when there is none.
QTime ScheduledTime(const QString& unitFolder);

// What the result means for the member, in the program's words: what was done (with where the
// log is), or why not. The crontab line itself is not part of it.
QString ScheduleResultText(const TScheduleResult& result, bool scheduling);
