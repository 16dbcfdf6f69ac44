#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. --version, --help, --download-new, --history, --schedule and
// --unschedule are the program's own; every other argument stays Qt's and the web engine's (-platform,
// -style, Chromium switches), as always.
enum class TCommandLineRequest {
    Run,
    Version,
    Help,
    DownloadNew, // fetch the new files of the stored choice, then end
    History,     // print the last runs
    Schedule,    // schedule the daily fetch at Time
    Unschedule,  // stop the daily fetch
    Invalid,     // the program's own options used wrongly; Error says how
};

struct TCommandLine
{
    TCommandLineRequest Request = TCommandLineRequest::Run;
    QString Time;  // Schedule: as given
    QString Error; // Invalid: for the member
};

TCommandLine ParseCommandLine(const QStringList& arguments);
TCommandLineRequest ReadCommandLine(const QStringList& arguments);

// The text printed for Version or Help, ending with a line break.
QString CommandLineAnswer(TCommandLineRequest request);
