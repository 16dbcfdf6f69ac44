#include "cli/DownloadNew.h"

#include "catalogue/ProviderCatalogue.h"
#include "cli/DesktopNotice.h"
#include "cli/QuitSignals.h"
#include "cli/SingleInstance.h"
#include "session/AutoRun.h"
#include "session/ConnectionSession.h"
#include "session/RunHistory.h"
#include "session/RunText.h"
#include "settings/NaviSettings.h"
#include "settings/SettingsStore.h"
#include "util/AnsiText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

void writeTo(std::FILE* stream, const QString& text)
{
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::fputs(lines.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

bool isTerminal(std::FILE* stream)
{
#ifdef Q_OS_UNIX
    return ::isatty(::fileno(stream)) == 1;
#else
    Q_UNUSED(stream);
    return false;
#endif
}

// Qt's own notes (a missing runtime folder, fonts, plugins) are no business of the member's
// terminal; the program says what it has to say itself. VELMIRA_DEBUG lets them through.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (qEnvironmentVariableIsSet("VELMIRA_DEBUG") || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// The member hears everything on standard error; nobody is there to answer, so a question takes
// its escape choice.
class TConsolePrompt : public TPrompt
{
public:
    void Tell(TPromptKind, const QString& text, std::function<void()> then) override
    {
        EndProgressLine();
        writeTo(stderr, text);
        if (then)
            then();
    }
    void Ask(TPromptKind, const QString& text, const QStringList&, int, int escape,
             std::function<void(int)> then) override
    {
        EndProgressLine();
        writeTo(stderr, text);
        if (then)
            then(escape);
    }
    // A progress line on the terminal is ended before anything else is written.
    static void EndProgressLine()
    {
        if (gProgressShown) {
            std::fputc('\n', stdout);
            std::fflush(stdout);
            gProgressShown = false;
        }
    }
    static inline bool gProgressShown = false;
};

// On a terminal one line that rewrites itself: files, bytes, speed, time left.
void showProgress(const TRunProgress& progress)
{
    const QString line =
        QStringLiteral("%1/%2").arg(progress.Finished).arg(RunText::FileCount(progress.Ticked)) +
        RunText::kPartGap + RunText::Numbers(progress);
    std::fputs(("\r" + line.toLocal8Bit() + "\x1b[K").constData(), stdout);
    std::fflush(stdout);
    TConsolePrompt::gProgressShown = true;
}

TListRequest startPageRequest(const TStartButtons& buttons)
{
    TListRequest request;
    request.AllLatest = buttons[0];
    for (int k = 0; k < DataKindCount; ++k)
        request.Kinds[size_t(k)] = buttons[size_t(2 + k)];
    return request;
}

bool displayAvailable()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

} // namespace

QString DownloadNewBusyMessage()
{
    return QStringLiteral("Velmira 2 がすでに動いているため、新しいファイルの取得を始められません。\r\n"
                          "終わってから、もう一度実行してください。");
}

QString WindowBusyMessage()
{
    return QStringLiteral("Velmira 2 が新しいファイルを自動で取得しています。\r\n"
                          "終わってから、もう一度起動してください。");
}

int RunDownloadNew(int& argc, char** argv, TDownloadNewStart& start)
{
    start = TDownloadNewStart::Ended;
    qInstallMessageHandler(quietMessages);
    QCoreApplication app(argc, argv);

    // The member's settings as the window reads them; a store that cannot be read is left as it
    // is for the window to deal with.
    TNaviSettings settings;
    ComputeWorkingPaths(settings, QCoreApplication::applicationDirPath());
    std::unique_ptr<QSettings> store = OpenSettingsStore();
    if (CheckSettingsStore(*store) == TStoreCondition::Unreadable) {
        writeTo(stderr, UnreadableStoreMessage(store->fileName(), QString()));
        return int(TFailureClass::Settings);
    }
    TWindowPlacement placement;
    TStartButtons buttons = DefaultStartButtons();
    LoadSettings(*store, settings, placement, buttons, QSize(1024, 768),
                 QSize(MainWindowClientWidth, MainWindowClientHeight));
    store.reset();
    const bool credit = settings.gProvider == pvCredit;
    if (settings.gProvider < 0 || settings.gProvider >= ProviderCount ||
        (settings.gCourse == -1 && !credit) ||
        (credit && (settings.gUserName.isEmpty() || settings.gPass.isEmpty()))) {
        writeTo(stderr, QStringLiteral("最初にプロバイダとコースの設定をしてください。"));
        return int(TFailureClass::Settings);
    }
    if (!credit) {
        if (!displayAvailable()) {
            writeTo(stderr, TConnectionSession::NoLoginPageMessage());
            return int(TFailureClass::Generic);
        }
        start = TDownloadNewStart::Window;
        return 0;
    }

    TSingleInstance instance;
    if (!instance.AcquireQuietly()) {
        writeTo(stderr, DownloadNewBusyMessage());
        return int(TFailureClass::Generic);
    }
    if (const QString problem = EnsureWorkDir(settings); !problem.isEmpty()) {
        writeTo(stderr, problem);
        return int(TFailureClass::FileIO);
    }
    TConnectionSession::SweepWorkDir(settings.gWorkDir);
    if (!AnsiConverterAvailable()) {
        writeTo(stderr, QStringLiteral("Shift_JIS の文字変換を使えないため、処理を中止します。"));
        return int(TFailureClass::Generic);
    }

    TProviderCatalogue catalogue;
    catalogue.InitProviderTables();
    catalogue.SelectProviderCourse(settings.gProvider, settings.gCourse);
    TConnectionSession session(settings, catalogue);
    TConsolePrompt prompt;
    session.SetPrompt(&prompt);
    TAutoRun autoRun(session);
    start = TDownloadNewStart::Console;

    if (isTerminal(stdout))
        QObject::connect(&session, &TConnectionSession::runProgress, &app, showProgress);
    int ending = 0; // the signal that ended the run
    TQuitSignals quitSignals;
    QObject::connect(&quitSignals, &TQuitSignals::quitRequested, &app, [&](int signal) {
        if (ending == 0)
            ending = signal;
        autoRun.Stop();
    });
    const QDateTime began = QDateTime::currentDateTimeUtc();
    int exitCode = 0;
    QObject::connect(&autoRun, &TAutoRun::ended, &app, [&](TFailureClass failure) {
        TConsolePrompt::EndProgressLine();
        if (!autoRun.EndedBeforeRun()) {
            const TRunCounts& run = autoRun.Counts();
            writeTo(stdout, ending != 0 ? RunText::AbortedSummary(run) : RunText::Summary(run));
            for (const TFailedFile& file : autoRun.FailedFiles())
                writeTo(stdout, file.Name + QStringLiteral(": ") + file.Reason);
            TRunEntry entry;
            entry.Time = began;
            entry.Provider = settings.gProvider;
            entry.Course = session.ConnectionCourse();
            entry.Start = TRunStart::Unattended;
            entry.Counts = run;
            entry.Files = autoRun.Fetched();
            const THistoryOutcome written = AppendRunEntry(RunHistoryPath(), entry);
            if (const QString note = RunText::HistoryWriteNote(written); !note.isEmpty())
                writeTo(stderr, note);
        }
        exitCode = ending != 0 ? 128 + ending : int(failure);
        // The desktop hears how it went, where it takes notices (a timer of the member's session).
        const TRunCounts& run = autoRun.Counts();
        if (autoRun.EndedBeforeRun())
            QCoreApplication::exit(exitCode);
        else
            ShowDesktopNotice(QStringLiteral("Velmira 2"), RunText::Notification(run),
                              [exitCode] { QCoreApplication::exit(exitCode); });
    });
    // From the event loop, so that an end at once (a refused Connect) still ends it.
    QTimer::singleShot(0, &app, [&] { autoRun.Start(startPageRequest(buttons)); });
    app.exec();
    session.SetPrompt(nullptr);
    return exitCode;
}
