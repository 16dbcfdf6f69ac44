#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. Only --version and --help are the program's own; every other
// argument stays Qt's and the web engine's (-platform, -style, Chromium switches), as always.
enum class TCommandLineRequest { Run, Version, Help };

TCommandLineRequest ReadCommandLine(const QStringList& arguments);

// The text printed for Version or Help, ending with a line break.
QString CommandLineAnswer(TCommandLineRequest request);
