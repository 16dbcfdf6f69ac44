#pragma once

// The command line's own work, done without a window or a display: the record of runs, and the
// daily fetch scheduled or stopped.

#include "cli/CommandLine.h"
#include "settings/DailySchedule.h"

#include <QString>

// What a command prints and how the program ends: results on standard output, the program's
// messages on standard error, each ending with a line break when not empty.
struct TTerminalAnswer
{
    QString Out;
    QString Err;
    int ExitCode = 0; // 0 done, 1 not done (the service manager, a file), 2 a wrong command line
};

// The entries --history prints at most.
constexpr int kHistoryLines = 20;

// Answers History, Schedule, Unschedule and Invalid, with the record at historyPath and the
// scheduling done through setup.
TTerminalAnswer RunTerminalCommand(const TCommandLine& command, const QString& historyPath,
                                   const TScheduleSetup& setup);
