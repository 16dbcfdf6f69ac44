#include "app/SelfCheck.h"

#include "app/HelpWindow.h"
#include "app/uniVelmira.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

void StartSelfCheckIfAsked(TfrmVelmira& window)
{
    if (!qEnvironmentVariableIsSet("VELMIRA_SELF_CHECK"))
        return;
    QTimer::singleShot(0, &window, [&window] {
        window.btnHelpClick();
        const THelpWindow* help = window.HelpWindow();
        const QFileInfo page(help ? help->ShownPage() : QString());
        const bool found = help && help->HasContents() && page.isFile();
        std::printf("help-folder=%s\nhelp-page=%s\nhelp-found=%s\n",
                    qPrintable(QDir(window.HelpFolder).canonicalPath()), qPrintable(page.canonicalFilePath()),
                    found ? "yes" : "no");
        std::fflush(stdout);
        QCoreApplication::exit(found ? 0 : 1);
    });
}
