#include "cli/CommandLine.h"

#include <QCommandLineParser>

namespace {

struct TParser
{
    TParser()
    {
        // "-reverse" or "-visual" are Qt's; read as short options they would contain "-v".
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.setApplicationDescription(QStringLiteral(
            "Velmira 2 downloads the data files of リンヴェールOnLine for its members.\n"
            "\n"
            "Exit status of --download-new (as wget's):\n"
            "  0  every new file fetched, or nothing new\n"
            "  1  another Velmira 2 is running; no display for a provider's login pages\n"
            "  2  settings incomplete (provider, course, ID, password) or a bad command line\n"
            "  3  file I/O: a full disk, a folder that cannot be made, a file that cannot be written\n"
            "  4  network failure: the server unreachable, timeouts\n"
            "  5  the server's certificate is not trusted\n"
            "  6  login refused\n"
            "  7  an answer refused (protocol error)\n"
            "  8  the server answered an error\n"
            "  Where several happened, the lowest of 2 to 8; 130 or 143 when ended by\n"
            "  SIGINT or SIGTERM."));
        parser.addOption(help);
        parser.addOption(version);
        parser.addOption(downloadNew);
        parser.addOption(history);
        parser.addOption(schedule);
        parser.addOption(unschedule);
    }
    QCommandLineParser parser;
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")},
                                  QStringLiteral("Displays this help.")};
    const QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays the version.")};
    const QCommandLineOption downloadNew{
        QStringList{QStringLiteral("download-new")},
        QStringLiteral(
            "Fetches the new files of the start page's choice with the stored settings, then ends.")};
    const QCommandLineOption history{QStringList{QStringLiteral("history")},
                                     QStringLiteral("Prints the last runs, one per line.")};
    const QCommandLineOption schedule{QStringList{QStringLiteral("schedule")},
                                      QStringLiteral("Fetches the new files every day at HH:MM."),
                                      QStringLiteral("HH:MM")};
    const QCommandLineOption unschedule{QStringList{QStringLiteral("unschedule")},
                                        QStringLiteral("Stops fetching the new files every day.")};
};

} // namespace

TCommandLine ParseCommandLine(const QStringList& arguments)
{
    using R = TCommandLineRequest;
    TParser p;
    // Unknown options are no error here: they belong to Qt and the web engine.
    p.parser.parse(arguments);
    TCommandLine command;
    if (p.parser.isSet(p.version)) {
        command.Request = R::Version;
        return command;
    }
    if (p.parser.isSet(p.help)) {
        command.Request = R::Help;
        return command;
    }
    QList<R> asked;
    if (p.parser.isSet(p.downloadNew))
        asked << R::DownloadNew;
    if (p.parser.isSet(p.history))
        asked << R::History;
    if (p.parser.isSet(p.schedule))
        asked << R::Schedule;
    if (p.parser.isSet(p.unschedule))
        asked << R::Unschedule;
    if (asked.isEmpty())
        return command;
    if (asked.size() > 1) {
        command.Request = R::Invalid;
        command.Error = QStringLiteral(
            "--download-new、--history、--schedule、--unschedule は一度に一つだけ指定してください。");
        return command;
    }
    command.Request = asked.first();
    if (command.Request == R::Schedule) {
        const QStringList times = p.parser.values(p.schedule);
        if (times.size() != 1 || times.first().isEmpty()) {
            command.Request = R::Invalid;
            command.Error = QStringLiteral("--schedule には時刻を一つ、HH:MM の形で指定してください"
                                           "（例: velmira --schedule 06:00）。");
            return command;
        }
        command.Time = times.first();
    }
    return command;
}

TCommandLineRequest ReadCommandLine(const QStringList& arguments)
{
    return ParseCommandLine(arguments).Request;
}

QString CommandLineAnswer(TCommandLineRequest request)
{
    switch (request) {
    case TCommandLineRequest::Version:
        return QStringLiteral("Velmira 2 " VELMIRA_VERSION "\n");
    case TCommandLineRequest::Help:
        return TParser().parser.helpText();
    default:
        break;
    }
    return {};
}
