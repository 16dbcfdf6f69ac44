// velmira: the command line's own work here, without any window library; the window itself is
// the program beside it (velmira-window), which this process becomes for it.
#include "cli/CommandLine.h"
#include "cli/DownloadNew.h"
#include "cli/SingleInstance.h"
#include "cli/TerminalCommands.h"
#include "cli/WindowProgram.h"
#include "session/RunHistory.h"
#include "util/Clock.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const TCommandLine command = ParseCommandLine(arguments);
    if (command.Request == TCommandLineRequest::Run)
        return ExecWindowProgram(argc, argv);
    // A test's day for the whole program (the list's "latest" reckons with it).
    Clock::PinTodayFromEnvironment();
    // The same lock and sockets for every start, from a desktop, a timer or a plain shell.
    TSingleInstance::SettleRuntimeFolder();
    if (command.Request == TCommandLineRequest::DownloadNew) {
        TDownloadNewStart start = TDownloadNewStart::Ended;
        const int code = RunDownloadNew(argc, argv, start);
        // A provider whose login has pages: the window logs in, the rest goes alone.
        return start == TDownloadNewStart::Window ? ExecWindowProgram(argc, argv) : code;
    }
    // The command line's own options are answered before any window system or running instance
    // is asked, so they work on a terminal without a display and leave a running program alone.
    QCoreApplication core(argc, argv);
    if (command.Request == TCommandLineRequest::Version || command.Request == TCommandLineRequest::Help) {
        std::fputs(CommandLineAnswer(command.Request).toLocal8Bit().constData(), stdout);
        return 0;
    }
    const TTerminalAnswer answer = RunTerminalCommand(
        command, RunHistoryPath(), DefaultScheduleSetup(QCoreApplication::applicationFilePath()));
    std::fputs(answer.Out.toLocal8Bit().constData(), stdout);
    std::fputs(answer.Err.toLocal8Bit().constData(), stderr);
    return answer.ExitCode;
}
