// The program's side of the transfer benchmark beside curl (bench/transfer.sh):
//
//   velmira-bench-transfer client LISTFILE OUTDIR [TIMEOUT_S]
//       LISTFILE: user name, password, then one address per line. The files are fetched through
//       the program's download client into OUTDIR, kFilesAtOnce of them at once.
//   velmira-bench-transfer window [--no-flush] USER PASSWORD ROWS OUTDIR [TIMEOUT_S]
//       The real main window of a credit-billing member of course B (offscreen): Connect, the list
//       of ROWS files, every row ticked, ダウンロード開始, until the run has ended and the page
//       shows its end line, with the setting of files at once (gParallel) at kFilesAtOnce. The
//       run puts its files on their disks between the last result mark and the end line;
//       --no-flush leaves that out (a hook that does nothing), for the time without it.
//       VELMIRA_ENDPOINTS routes the service's hosts to the benchmark's server.
//
// Each prints one line "RESULT key=value ..." (times in ms, memory in KiB) and ends with 0 only
// when every file arrived.
#include "../tools/common/WidgetByName.h"
#include "app/MessageDialogs.h"
#include "app/VelmiraApplication.h"
#include "app/uniVelmira.h"
#include "download/Transfer.h"
#include "session/ConnectionSession.h"
#include "session/RunModel.h"
#include "settings/SettingsStore.h"
#include "ui/uniDownload.h"
#include "ui/uniStart.h"
#include "util/Clock.h"
#include "util/DiskFlush.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kCreditProvider = 6;
constexpr int kCourseB = 1;
constexpr qint64 kListBoundMs = 60000;
// Files on the network at once, for the client and the window alike: the program's default.
constexpr int kFilesAtOnce = 4;
// How often the window's resident set and its files in transfer are looked at during the run.
constexpr int kSampleMs = 20;

qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Lets VmHWM start again from the present resident set, so that it later shows the peak of what
// came after (Linux: writing 5 to clear_refs).
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

int usage()
{
    std::fprintf(stderr, "usage: velmira-bench-transfer client LISTFILE OUTDIR [TIMEOUT_S]\n"
                         "       velmira-bench-transfer window [--no-flush] USER PASSWORD ROWS OUTDIR "
                         "[TIMEOUT_S]\n");
    return 2;
}

// Polls condition from the event loop until it holds or boundMs has passed, then calls then(held).
// Nothing here blocks: the window goes on running its own work in between.
void waitUntil(QObject* context, std::function<bool()> condition, qint64 boundMs,
               std::function<void(bool)> then)
{
    if (condition()) {
        then(true);
        return;
    }
    auto* poll = new QTimer(context);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(poll, &QTimer::timeout, context, [=] {
        const bool held = condition();
        if (!held && clock.elapsed() < boundMs)
            return;
        poll->stop();
        poll->deleteLater();
        then(held);
    });
    poll->start(2);
}

// ---- client ----------------------------------------------------------------------------------

// Runs the files as the program's run does: kFilesAtOnce on the network and two more queued behind
// them, and each finished transfer queues the next.
class TClientRun : public QObject
{
public:
    TClientRun(const QString& user, const QString& password, QStringList urls, const QString& outDir)
        : FUrls(std::move(urls)), FOutDir(outDir)
    {
        FClient.SetCredentials(user, password);
        FClient.SetParallel(kFilesAtOnce);
    }

    std::function<void()> OnDone;
    int Failed = 0;
    double ElapsedMs = 0;

    void Start()
    {
        FClock.start();
        if (FUrls.isEmpty()) {
            OnDone();
            return;
        }
        for (int k = 0; k < kFilesAtOnce + kQueuedAhead; ++k)
            queueNext();
    }

private:
    static constexpr int kQueuedAhead = 2;

    void queueNext()
    {
        if (FNext >= FUrls.size())
            return;
        TTransferRequest request;
        request.Url = FUrls[FNext++];
        request.Path = FOutDir + QLatin1Char('/') + QUrl(request.Url).fileName();
        FClient.Submit(request, this, [this](const TTransferResult& result) { Ended(result); });
    }

    void Ended(const TTransferResult& result)
    {
        if (!result.Ok()) {
            ++Failed;
            std::fprintf(stderr, "failed: %s (%s)\n", qPrintable(result.Path), qPrintable(result.Detail));
        }
        if (++FEnded == FUrls.size()) {
            ElapsedMs = double(FClock.nsecsElapsed()) / 1e6;
            OnDone();
            return;
        }
        queueNext();
    }

    TTransferClient FClient;
    QStringList FUrls;
    QString FOutDir;
    qsizetype FNext = 0;
    qsizetype FEnded = 0;
    QElapsedTimer FClock;
};

int runClient(int argc, char* argv[])
{
    if (argc < 4)
        return usage();
    QCoreApplication app(argc, argv);
    QFile list(QString::fromLocal8Bit(argv[2]));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    QStringList lines;
    for (const QByteArray& line : list.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            lines.append(QString::fromUtf8(line.trimmed()));
    if (lines.size() < 3)
        return usage();
    const QString user = lines.takeFirst();
    const QString password = lines.takeFirst();
    const qint64 boundMs = (argc > 4 ? QByteArray(argv[4]).toLongLong() : 900) * 1000;

    TClientRun run(user, password, lines, QString::fromLocal8Bit(argv[3]));
    bool finished = false;
    run.OnDone = [&] {
        finished = true;
        app.quit();
    };
    QTimer::singleShot(std::chrono::milliseconds(boundMs), &app, [&] {
        std::fprintf(stderr, "the run did not end within %lld s\n", boundMs / 1000);
        app.exit(1);
    });
    QTimer::singleShot(0, &app, [&] { run.Start(); });
    app.exec();
    if (!finished)
        return 1;
    std::printf("RESULT ms=%.1f files=%lld failed=%d peak_kib=%lld parallel=%d\n", run.ElapsedMs,
                static_cast<long long>(lines.size()), run.Failed, statusKiB("VmHWM:"), kFilesAtOnce);
    return run.Failed == 0 ? 0 : 1;
}

// ---- window ----------------------------------------------------------------------------------

struct TWindowOutcome
{
    bool Ok = false;
    QString Problem;
    double Ms = 0;       // from the click to the end line
    double MarkedMs = 0; // from the click until every row had its mark
    int Done = 0;
    qint64 IdleKiB = 0;       // resident set with the list shown, before the click
    qint64 TransferKiB = 0;   // peak resident set from the click to the end line
    qint64 PeakKiB = 0;       // peak resident set of the whole process
    bool PeakReset = false;   // false: TransferKiB is the whole process's peak
    int MaxInFlight = 0;      // most rows in transfer at one look
    qint64 FirstHalfKiB = 0;  // largest resident set seen in the first half of the run
    qint64 SecondHalfKiB = 0; // ... and in the second half
};

// Drives the download the way a member does: Connect on the credit-billing road, wait for the
// list, tick every row, click ダウンロード開始 and time until the run has ended with its end line.
// This is the one place that knows how the download page is driven. Every step waits with the
// event loop and a bound, so the page may finish its list and its run later than click() returns.
void DriveWindow(TfrmVelmira& window, int rows, qint64 boundMs, const bool& dialogSeen,
                 std::function<void(const TWindowOutcome&)> done)
{
    TfraDownload* page = Widget<TfraDownload>(window, "fraDownload1");
    TFileGrid* grid = Widget<TFileGrid>(*page, "grid1");
    QPushButton* checkAll = Widget<QPushButton>(*page, "btnCheckAll");
    QPushButton* download = Widget<QPushButton>(*page, "btnDownload");
    Widget<QPushButton>(*Widget<TfraStart>(window, "fraStart1"), "radAll")->click();
    Widget<QToolButton>(window, "btnConnect")->click();

    const auto listShown = [grid, checkAll, rows, &dialogSeen] {
        return dialogSeen || (grid->rowCount() == rows && checkAll->isEnabled());
    };
    waitUntil(&window, listShown, kListBoundMs, [=, &window, &dialogSeen](bool shown) {
        TWindowOutcome outcome;
        if (!shown || dialogSeen) {
            outcome.Problem = QStringLiteral("the list of %1 files did not come up (rows: %2)")
                                  .arg(rows)
                                  .arg(grid->rowCount());
            done(outcome);
            return;
        }
        checkAll->click();
        if (!download->isEnabled()) {
            outcome.Problem = QStringLiteral("ticking every row left ダウンロード開始 off");
            done(outcome);
            return;
        }

        // The page writes its end line from the session's runEnded, connected when the window was
        // made; this slot comes after it, so its time is the time the end line is there.
        TConnectionSession* session = window.Session();
        auto endMs = std::make_shared<double>(-1);
        auto onEnd = std::make_shared<QMetaObject::Connection>();

        outcome.IdleKiB = statusKiB("VmRSS:");
        const qint64 peakBefore = statusKiB("VmHWM:");
        outcome.PeakReset = resetPeak();
        QElapsedTimer clock;
        clock.start();
        *onEnd = QObject::connect(session, &TConnectionSession::runEnded, &window, [=] {
            *endMs = double(clock.nsecsElapsed()) / 1e6;
            QObject::disconnect(*onEnd);
        });
        download->click();

        // Looks at the resident set and the rows in transfer during the run, to show the memory
        // of a run with its files in flight and whether it stays flat.
        struct TSample
        {
            qint64 Ms;
            qint64 Kib;
        };
        auto samples = std::make_shared<std::vector<TSample>>();
        auto inFlight = std::make_shared<int>(0);
        auto* sampler = new QTimer(&window);
        const TRunModel* model = session->Model();
        QObject::connect(sampler, &QTimer::timeout, &window, [=] {
            samples->push_back({clock.elapsed(), statusKiB("VmRSS:")});
            int transferring = 0;
            for (int r = 0; r < model->Count(); ++r)
                transferring += model->State(r) == TRowState::Transfer ? 1 : 0;
            *inFlight = qMax(*inFlight, transferring);
        });
        sampler->start(kSampleMs);

        // With several files at once the rows end in any order: every row has its mark when the
        // first row without one is past the end; rows before it keep theirs. A run that stopped
        // early ends without marks on the rows it never started.
        auto unmarked = std::make_shared<int>(1);
        const auto allMarked = [page, rows, unmarked, endMs, &dialogSeen] {
            while (*unmarked <= rows && IsMark(page->Model()->State(*unmarked - 1)))
                ++*unmarked;
            return dialogSeen || *endMs >= 0 || *unmarked > rows;
        };
        const auto ended = [endMs, &dialogSeen] { return dialogSeen || *endMs >= 0; };
        auto result = std::make_shared<TWindowOutcome>(outcome);
        const auto finish = [=, &dialogSeen](bool over) {
            TWindowOutcome& out = *result;
            out.Ms = *endMs >= 0 ? *endMs : double(clock.nsecsElapsed()) / 1e6;
            out.TransferKiB = statusKiB("VmHWM:");
            sampler->stop();
            sampler->deleteLater();
            QObject::disconnect(*onEnd);
            out.MaxInFlight = *inFlight;
            for (const TSample& sample : *samples) {
                qint64& half = sample.Ms * 2 < qint64(out.Ms) ? out.FirstHalfKiB : out.SecondHalfKiB;
                half = qMax(half, sample.Kib);
            }
            out.PeakKiB = qMax(peakBefore, out.TransferKiB);
            for (int r = 1; r <= rows; ++r)
                out.Done += page->Model()->State(r - 1) == TRowState::Done ? 1 : 0;
            out.Ok = over && !dialogSeen && *endMs >= 0 && out.Done == rows;
            if (!over && *unmarked <= rows)
                out.Problem =
                    QStringLiteral("row %1 had no mark after %2 s").arg(*unmarked).arg(boundMs / 1000);
            else if (!over)
                out.Problem = QStringLiteral("the run did not end within %1 s").arg(boundMs / 1000);
            else if (dialogSeen)
                out.Problem = QStringLiteral("a message box came up during the run");
            else if (out.Done != rows)
                out.Problem = QStringLiteral("%1 of %2 rows failed").arg(rows - out.Done).arg(rows);
            done(out);
        };
        waitUntil(&window, allMarked, boundMs, [=, &window](bool marked) {
            // The poll may see the marks only after the end: then they were there by the end.
            result->MarkedMs = double(clock.nsecsElapsed()) / 1e6;
            if (*endMs >= 0)
                result->MarkedMs = qMin(result->MarkedMs, *endMs);
            if (!marked) {
                finish(false);
                return;
            }
            waitUntil(&window, ended, qMax<qint64>(boundMs - clock.elapsed(), 0), finish);
        });
    });
}

int runWindow(int argc, char* argv[])
{
    // --no-flush may stand anywhere after the mode; the rest keep their places.
    std::vector<char*> args;
    bool noFlush = false;
    for (int i = 0; i < argc; ++i) {
        if (i >= 2 && qstrcmp(argv[i], "--no-flush") == 0)
            noFlush = true;
        else
            args.push_back(argv[i]);
    }
    if (args.size() < 6)
        return usage();
    // Called on the pool thread that would flush; counted, so that a run which never reached
    // the flush is not taken for one without it.
    std::atomic<int> flushCalls{0};
    if (noFlush)
        SetFlushFilesHook([&flushCalls](const QStringList&) { ++flushCalls; });
    // The member's folders and settings of this run stay in a folder of its own.
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TVelmiraApplication app(argc, argv);
    ApplyVelmiraLook(app);
    InstallMessageDialogs();
    const QString user = QString::fromLocal8Bit(args[2]);
    const QString password = QString::fromLocal8Bit(args[3]);
    const int rows = QByteArray(args[4]).toInt();
    const QString outDir = QString::fromLocal8Bit(args[5]);
    const qint64 boundMs = (args.size() > 6 ? QByteArray(args[6]).toLongLong() : 900) * 1000;
    if (rows <= 0)
        return usage();

    const QString storePath = home.filePath(QStringLiteral("Velmira.ini"));
    {
        QSettings preset(storePath, QSettings::IniFormat);
        preset.setValue(QStringLiteral("frmOption/gProvider"), QString::number(kCreditProvider));
        preset.setValue(QStringLiteral("frmOption/gCourse"), QString::number(kCourseB));
        preset.setValue(QStringLiteral("frmOption/gParallel"), QString::number(kFilesAtOnce));
    }
    TfrmVelmira window(std::make_unique<QSettings>(storePath, QSettings::IniFormat));
    window.FormCreate();
    TNaviSettings& s = window.gSettings;
    s.gUserName = user;
    s.gPass = password;
    s.gParallel = kFilesAtOnce;
    s.gWorkDir = home.filePath(QStringLiteral("work/"));
    QDir().mkpath(s.gWorkDir);
    for (int k = 0; k < DataKindCount; ++k)
        s.Dir(k) = outDir + QLatin1Char('/') + DataKinds[size_t(k)].code();
    Clock::PinToday(QDate(2026, 12, 11)); // the files' names carry December 2026
    window.show();

    // A message box means the run went wrong: note it, close it, and let the wait end.
    bool dialogSeen = false;
    QTimer modalWatch;
    QObject::connect(&modalWatch, &QTimer::timeout, &app, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        dialogSeen = true;
        const auto* box = qobject_cast<QMessageBox*>(modal);
        std::fprintf(stderr, "message: %s\n",
                     qPrintable(box ? box->informativeText() : modal->windowTitle()));
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    modalWatch.start(50);

    TWindowOutcome result;
    QTimer::singleShot(0, &window, [&] {
        DriveWindow(window, rows, boundMs, dialogSeen, [&](const TWindowOutcome& outcome) {
            result = outcome;
            // The window asks before it closes during a run, so it quits once the run has ended.
            TConnectionSession* session = window.Session();
            const auto runEnded = [session] { return session->State() != TSessionState::Running; };
            waitUntil(&window, runEnded, kListBoundMs, [&](bool ended) {
                if (!ended) {
                    result.Ok = false;
                    result.Problem += QStringLiteral(" (the run did not end)");
                }
                app.quit();
            });
        });
    });
    app.exec();

    if (noFlush && result.Ok && flushCalls == 0) {
        result.Ok = false;
        result.Problem = QStringLiteral("the run ended without asking for its flush");
    }
    if (!result.Problem.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(result.Problem));
    // ms: to the end line; marked_ms: until every row had its mark. first_half/second_half_kib:
    // the largest resident set in each half of the run above idle (0 when no look fell in that
    // half). flush_calls: how often the run asked for its flush, known only with --no-flush.
    const auto aboveIdle = [&](qint64 kib) { return kib > 0 ? kib - result.IdleKiB : 0; };
    std::printf("RESULT ms=%.1f marked_ms=%.1f files=%d failed=%d peak_kib=%lld idle_kib=%lld "
                "above_idle_kib=%lld parallel=%d max_in_flight=%d first_half_kib=%lld "
                "second_half_kib=%lld flush=%s%s%s\n",
                result.Ms, result.MarkedMs, rows, rows - result.Done, result.PeakKiB, result.IdleKiB,
                result.TransferKiB - result.IdleKiB, window.gSettings.gParallel, result.MaxInFlight,
                aboveIdle(result.FirstHalfKiB), aboveIdle(result.SecondHalfKiB), noFlush ? "off" : "on",
                noFlush ? qPrintable(QStringLiteral(" flush_calls=%1").arg(flushCalls.load())) : "",
                result.PeakReset ? "" : " above_idle=approx");
    return result.Ok ? 0 : 1;
}

// store INI USER PASS FOLDER: the settings of a credit-billing member of course B whose start page
// chose all the latest files and whose kinds all save into FOLDER/<kind>, for the unattended run.
int writeStore(int argc, char* argv[])
{
    if (argc != 6)
        return usage();
    TNaviSettings settings;
    settings.gProvider = pvCredit;
    settings.gCourse = 1;
    settings.gParallel = 4;
    settings.gUserName = QString::fromLocal8Bit(argv[3]);
    settings.gPass = QString::fromLocal8Bit(argv[4]);
    for (int k = 0; k < DataKindCount; ++k)
        settings.Dir(k) = QString::fromLocal8Bit(argv[5]) + QLatin1Char('/') + DataKinds[size_t(k)].code();
    QSettings store(QString::fromLocal8Bit(argv[2]), QSettings::IniFormat);
    return SaveSettings(store, settings, TWindowPlacement{}, DefaultStartButtons()) ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "store")
        return writeStore(argc, argv);
    if (mode == "client")
        return runClient(argc, argv);
    if (mode == "window")
        return runWindow(argc, argv);
    return usage();
}
