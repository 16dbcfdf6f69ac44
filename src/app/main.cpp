#include "app/MessageDialogs.h"
#include "app/SelfCheck.h"
#include "app/VelmiraApplication.h"
#include "app/uniAbout.h"
#include "app/uniVelmira.h"
#include "cli/DownloadNew.h"
#include "cli/QuitSignals.h"
#include "cli/SingleInstance.h"
#include "util/Clock.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Started by velmira for the window; with --download-new for a provider whose login has
    // pages, whose new files then run by themselves once the member has logged in.
    bool unattendedWindow = false;
    for (int i = 1; i < argc; ++i)
        unattendedWindow = unattendedWindow || QByteArray(argv[i]) == "--download-new";
    Clock::PinTodayFromEnvironment();
    TSingleInstance::SettleRuntimeFolder();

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
