/*
 * Reads the program's command line into one of three requests and gives the text to print for
 * each. A parser struct in the anonymous namespace defines the help and version options;
 * ReadCommandLine builds one to classify the arguments, and CommandLineAnswer builds a fresh one
 * only to produce the help text.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>

namespace {

struct TParser
{
    TParser()
    {
        // "-reverse" or "-visual" are Qt's; read as short options they would contain "-v".
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.setApplicationDescription(
            QStringLiteral("Velmira 2 downloads the data files of リンヴェールOnLine for its members."));
        parser.addOption(help);
        parser.addOption(version);
    }
    QCommandLineParser parser;
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")},
                                  QStringLiteral("Displays this help.")};
    const QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays the version.")};
};

} // namespace

TCommandLineRequest ReadCommandLine(const QStringList& arguments)
{
    TParser p;
    // Unknown options are no error here: they belong to Qt and the web engine.
    p.parser.parse(arguments);
    // Version is tested first, so "-v -h" yields Version.
    if (p.parser.isSet(p.version))
        return TCommandLineRequest::Version;
    if (p.parser.isSet(p.help))
        return TCommandLineRequest::Help;
    return TCommandLineRequest::Run;
}

QString CommandLineAnswer(TCommandLineRequest request)
{
    switch (request) {
    case TCommandLineRequest::Version:
        return QStringLiteral("Velmira 2 " VELMIRA_VERSION "\n");
    case TCommandLineRequest::Help:
        return TParser().parser.helpText();
    case TCommandLineRequest::Run:
        break;
    }
    return {};
}
