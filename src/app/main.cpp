#include "app/CommandLine.h"
#include "app/DownloadNew.h"
#include "app/MessageDialogs.h"
#include "app/QuitSignals.h"
#include "app/SelfCheck.h"
#include "app/SingleInstance.h"
#include "app/TerminalCommands.h"
#include "app/VelmiraApplication.h"
#include "app/uniAbout.h"
#include "app/uniVelmira.h"
#include "session/RunHistory.h"
#include "util/Clock.h"

#include <QCoreApplication>
#include <QDate>

#include <cstdio>

int main(int argc, char* argv[])
{
    // The command line's own options are answered before any window system or running instance
    // is asked, so they work on a terminal without a display and leave a running program alone.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // A test's day for the whole program (the list's "latest" reckons with it).
    if (const QDate day = QDate::fromString(qEnvironmentVariable("VELMIRA_TODAY"), Qt::ISODate);
        day.isValid())
        Clock::PinToday(day);
    // The same lock and sockets for every start, from a desktop, a timer or a plain shell.
    TSingleInstance::SettleRuntimeFolder();
    const TCommandLine command = ParseCommandLine(arguments);
    bool unattendedWindow = false;
    if (command.Request == TCommandLineRequest::DownloadNew) {
        TDownloadNewStart start = TDownloadNewStart::Ended;
        const int code = RunDownloadNew(argc, argv, start);
        if (start != TDownloadNewStart::Window)
            return code;
        unattendedWindow = true; // the provider's login needs the window; the rest goes alone
    } else if (command.Request != TCommandLineRequest::Run) {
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

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // the web engine shares the GL context
    QGuiApplication::setDesktopFileName(QStringLiteral(VELMIRA_APP_ID));
    TVelmiraApplication app(argc, argv);
    TSingleInstance instance;
    if (unattendedWindow) {
        // Never another window brought forward: a second run is told, and ends.
        if (!instance.AcquireQuietly(true)) {
            std::fputs(qPrintable(DownloadNewBusyMessage() + QLatin1Char('\n')), stderr);
            return 1;
        }
    } else if (const TInstanceCheck check = instance.Acquire(); check != TInstanceCheck::First) {
        if (check == TInstanceCheck::Activated)
            return 0; // the running one comes to the front
        // An unattended run holds the lock: the member hears why nothing opens.
        InstallMessageDialogs();
        ShowMessageDialog(TMessageKind::Information, WindowBusyMessage(), [&app] { app.exit(1); });
        return app.exec();
    }
    ApplyVelmiraLook(app);
    InstallMessageDialogs();
    if (!CheckTextConversion(AnsiCodecName, [&app] { app.exit(1); }))
        return app.exec(); // until the member has read why

    TQuitSignals quitSignals; // a termination signal ends the program as cleanly as a close
    TfrmVelmira window;
    QObject::connect(&instance, &TSingleInstance::activationRequested, &window,
                     &TfrmVelmira::RestoreAndActivate);
    QObject::connect(&quitSignals, &TQuitSignals::quitRequested, &window, &TfrmVelmira::QuitNow);
    // The splash first; a termination signal while it is up ends the program before the window.
    ShowSplash([&window, unattendedWindow] {
        window.FormCreate();
        if (window.QuitRequested())
            return;
        window.show();
        if (unattendedWindow)
            window.DownloadNewAlone();
        StartSelfCheckIfAsked(window);
    });
    return app.exec();
}
