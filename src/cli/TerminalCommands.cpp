/*
 * Answers the command-line requests that need no window: the run history, and scheduling or
 * unscheduling the daily fetch. Each helper fills a TTerminalAnswer with text for standard output,
 * messages for standard error and an exit code. RunTerminalCommand only dispatches on the request,
 * and any other request gets an empty answer with exit code 0.
 */
#include "cli/TerminalCommands.h"

#include "session/RunHistory.h"
#include "session/RunText.h"

namespace {

QString line(const QString& text)
{
    return text.isEmpty() ? QString() : text + QLatin1Char('\n');
}

TTerminalAnswer history(const QString& path)
{
    TTerminalAnswer answer;
    const TRunHistory record = ReadRunHistory(path, kHistoryLines);
    for (const TRunEntry& entry : record.Entries)
        answer.Out += line(RunText::HistoryLine(entry));
    // A readable record with no entries gets the note for a missing record, while the exit code
    // below still follows the real status and so stays 0.
    if (record.Outcome.Status == THistoryStatus::Ok && record.Entries.isEmpty()) {
        THistoryOutcome none;
        none.Status = THistoryStatus::Missing;
        answer.Err = line(RunText::HistoryReadNote(none, path));
    } else {
        answer.Err = line(RunText::HistoryReadNote(record.Outcome, path));
    }
    const THistoryStatus status = record.Outcome.Status;
    answer.ExitCode = status == THistoryStatus::Unreadable || status == THistoryStatus::Failed ? 1 : 0;
    return answer;
}

TTerminalAnswer schedule(const QString& time, const TScheduleSetup& setup)
{
    TTerminalAnswer answer;
    QTime at;
    // A time that cannot be parsed is refused before anything is scheduled, with exit code 2 like
    // any wrong command line, and the note quotes the given text.
    if (!ParseTimeOfDay(time, at)) {
        TScheduleResult refused;
        refused.Status = TScheduleStatus::BadTime;
        refused.Detail = time;
        answer.Err = line(ScheduleResultText(refused, true));
        answer.ExitCode = 2;
        return answer;
    }
    const TScheduleResult result = ScheduleDaily(setup, at);
    if (result.Status == TScheduleStatus::Done) {
        answer.Out = line(ScheduleResultText(result, true));
        return answer;
    }
    answer.Err = line(ScheduleResultText(result, true));
    answer.Out = line(result.CrontabLine);
    answer.ExitCode = 1; // nothing scheduled, the crontab line aside
    return answer;
}

TTerminalAnswer unschedule(const TScheduleSetup& setup)
{
    TTerminalAnswer answer;
    const TScheduleResult result = UnscheduleDaily(setup);
    switch (result.Status) {
    case TScheduleStatus::Done:
    case TScheduleStatus::NotScheduled:
        answer.Out = line(ScheduleResultText(result, false));
        break;
    case TScheduleStatus::NoManager: {
        // What an earlier schedule left is gone; a crontab line is the member's to remove.
        if (!result.Files.isEmpty()) {
            // When files were handled, a default-made result's text goes to standard output before
            // the note on standard error; the exit code stays 0.
            TScheduleResult done;
            answer.Out = line(ScheduleResultText(done, false));
        }
        answer.Err = line(ScheduleResultText(result, false));
        break;
    }
    default:
        answer.Err = line(ScheduleResultText(result, false));
        answer.ExitCode = 1;
        break;
    }
    return answer;
}

} // namespace

TTerminalAnswer RunTerminalCommand(const TCommandLine& command, const QString& historyPath,
                                   const TScheduleSetup& setup)
{
    switch (command.Request) {
    case TCommandLineRequest::History:
        return history(historyPath);
    case TCommandLineRequest::Schedule:
        return schedule(command.Time, setup);
    case TCommandLineRequest::Unschedule:
        return unschedule(setup);
    case TCommandLineRequest::Invalid:
        // An invalid command line returns its parse error on standard error with exit code 2.
        return {QString(), line(command.Error), 2};
    default:
        break;
    }
    return {};
}
