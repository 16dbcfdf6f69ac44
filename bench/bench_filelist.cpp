// The server's settings file from its bytes to a list on screen, for 50,000 and 500,000 lines:
// reading and building as the connection does it on its worker thread, then showing the list on
// the download page and painting it. While the worker reads, the window's thread is watched for
// pauses. Run by bench/filelist.sh (or by hand under QT_QPA_PLATFORM=offscreen).
#include "../tools/common/WidgetByName.h"
#include "app/VelmiraApplication.h"
#include "catalogue/ProviderCatalogue.h"
#include "download/FileList.h"
#include "session/ConnectionSession.h"
#include "settings/NaviSettings.h"
#include "ui/uniDownload.h"
#include "util/AnsiText.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

const QDate kToday(2026, 12, 12);

// A file shaped like the service's, with its FILE lines spread over the thirteen kinds' sections
// and many sections nobody reads, so finding sections counts as well.
QByteArray settingsFile(int lines)
{
    QStringList text;
    text.reserve(lines + 64);
    text << QStringLiteral("[INFO]") << QStringLiteral("<b>リンヴェールOnLine からのお知らせ</b><br>")
         << QStringLiteral("■12月13日（土）・14日（日）開催分の出馬表データを公開しました。<br>")
         << QStringLiteral("[SITE_DATA]") << QStringLiteral("URL=127.0.0.1:8080/")
         << QStringLiteral("TYPE=data/rv3") << QStringLiteral("COURSE_A=course_a")
         << QStringLiteral("COURSE_B=course_b") << QStringLiteral("COURSE_C=course_c")
         << QStringLiteral("[NEW_B]") << QStringLiteral("TYPE=b");
    for (int day = 1; day <= 28; ++day)
        text << QStringLiteral("FILE=rv3_hb2612%1.lzh").arg(day, 2, 10, QLatin1Char('0'));
    const int fileLines = lines * 9 / 10;
    const int perKind = fileLines / DataKindCount;
    for (const TDataKind& kind : DataKinds) {
        text << QLatin1Char('[') + QLatin1String(kind.Section) + QLatin1Char(']')
             << QStringLiteral("TYPE=ABC");
        for (int i = 0; i < perKind; ++i) {
            // Dated names over four years, some in a sub-folder of the server.
            const int month = i % 48;
            const QString name = QStringLiteral("%1%2%3%4.lzh")
                                     .arg(QLatin1String(kind.NewPrefix))
                                     .arg(23 + month / 12, 2, 10, QLatin1Char('0'))
                                     .arg(1 + month % 12, 2, 10, QLatin1Char('0'))
                                     .arg(i % 100, 2, 10, QLatin1Char('0'));
            text << (i % 7 == 0 ? QStringLiteral("FILE=archive/") + name : QStringLiteral("FILE=") + name);
        }
    }
    for (int s = 0; text.size() < lines; ++s) {
        text << QStringLiteral("[EXTRA_%1]").arg(s);
        for (int k = 0; k < 8 && text.size() < lines; ++k)
            text << QStringLiteral("KEY%1=値%2").arg(k).arg(s);
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(lines) * 32);
    for (const QString& line : std::as_const(text))
        bytes += ToAnsi(line) + "\r\n";
    return bytes;
}

struct TFigures
{
    double build = 0; // read and build, on the worker
    double show = 0;  // ShowFileList and the first paint
    double longestPause = 0;
    qsizetype rows = 0;
};

TFigures measure(const QByteArray& bytes, TNaviSettings& settings, TListRequest request)
{
    TProviderCatalogue catalogue;
    TConnectionSession session(settings, catalogue);
    TfraDownload page(session.Model());
    page.resize(834, 560);
    page.show();
    if (!QTest::qWaitForWindowExposed(&page))
        std::fprintf(stderr, "the page was never shown\n");
    page.ResetForSearch();

    TFigures figures;
    TBuiltFileList list;
    QElapsedTimer clock;
    QElapsedTimer pause;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        figures.longestPause = qMax(figures.longestPause, double(pause.nsecsElapsed()) / 1e6);
        pause.restart();
    });
    clock.start();
    QThread* worker = QThread::create([&] { list = BuildFileList(bytes, settings, request, kToday); });
    bool done = false;
    QObject::connect(worker, &QThread::finished, [&] {
        figures.build = double(clock.nsecsElapsed()) / 1e6;
        done = true;
    });
    pause.start();
    tick.start();
    worker->start();
    if (!QTest::qWaitFor([&] { return done; }, 600000))
        std::fprintf(stderr, "the list was not built in ten minutes\n");
    tick.stop();
    worker->wait();
    delete worker;

    clock.restart();
    session.ListBuilt(std::move(list)); // the page shows it as the connection announces it
    Widget<TFileGrid>(page, "grid1")->viewport()->repaint();
    figures.show = double(clock.nsecsElapsed()) / 1e6;
    figures.rows = Widget<TFileGrid>(page, "grid1")->rowCount();
    return figures;
}
} // namespace

int main(int argc, char* argv[])
{
    TVelmiraApplication app(argc, argv);
    ApplyVelmiraLook(app);
    TNaviSettings settings;
    settings.gCourse = 1;
    for (int k = 0; k < DataKindCount; ++k)
        settings.Dir(k) = QStringLiteral("/home/member/My VelmData/") + DataKinds[size_t(k)].code();
    TListRequest every;
    every.AllLatest = false;
    every.Kinds.fill(true);

    std::printf("Settings file from bytes to a shown list (select mode, every kind; best of 3)\n");
    std::printf("%9s %9s %9s %12s %10s %10s %12s\n", "lines", "MiB", "rows", "read+build", "show", "total",
                "GUI pause");
    for (const int lines : {50000, 500000}) {
        const QByteArray bytes = settingsFile(lines);
        TFigures best;
        double bestTotal = 1e18;
        for (int round = 0; round < 3; ++round) {
            const TFigures f = measure(bytes, settings, every);
            if (f.build + f.show < bestTotal) {
                bestTotal = f.build + f.show;
                best = f;
            }
        }
        std::printf("%9d %9.1f %9lld %9.0f ms %7.0f ms %7.0f ms %9.0f ms\n", lines,
                    double(bytes.size()) / 1048576.0, static_cast<long long>(best.rows), best.build,
                    best.show, bestTotal, best.longestPause);
    }
    return 0;
}
