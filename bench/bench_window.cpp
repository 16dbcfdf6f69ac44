// The memory of the main window itself, at start and with a list on the download page, for a
// credit-billing member (no login page is ever shown), for a member of a provider with login
// pages (the window is an OpenGL surface from the start), and for that window without any OpenGL
// as the reference. One case per process: bench/window.sh runs all three under a virtual display
// with software OpenGL and accessibility on, and prints the table.
//   velmira-bench-window credit|pages|reference   one row
//   velmira-bench-window --header                 the table's head
#include "../tools/common/WidgetByName.h"
#include "app/VelmiraApplication.h"
#include "app/uniVelmira.h"
#include "download/FileList.h"
#include "session/ConnectionSession.h"
#include "ui/uniDownload.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kSettleMs = 1500; // the window has painted and the platform has done its start
constexpr int kRows = 300;

// A value of /proc/self/<file> in KiB ("VmRSS:" of status, "Pss:" of smaps_rollup).
qint64 kib(const char* file, const char* field)
{
    QFile f(QStringLiteral("/proc/self/") + QLatin1String(file));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

struct TMemory
{
    qint64 Rss = 0;
    qint64 Pss = 0;
};

TMemory now()
{
    return {kib("status", "VmRSS:"), kib("smaps_rollup", "Pss:")};
}

// A list as the service's settings file gives it: several hundred files of every kind.
TBuiltFileList sampleList()
{
    TBuiltFileList list;
    list.Announcements =
        QStringLiteral("<b>リンヴェールOnLine からのお知らせ</b><br>"
                       "■12月13日（土）・14日（日）開催分の出馬表データを公開しました。<br>");
    for (int i = 0; i < kRows; ++i) {
        const TDataKind& kind = DataKinds[size_t(i % DataKindCount)];
        TVelm entry;
        entry.FileName = QStringLiteral("%1%2.lzh")
                             .arg(QLatin1String(kind.NewPrefix))
                             .arg(261200 + i % 100, 6, 10, QLatin1Char('0'));
        entry.KindName = kind.caption();
        entry.SaveDir = QStringLiteral("/home/member/Documents/My VelmData/") + kind.code();
        entry.Url = QStringLiteral("http://127.0.0.1:1/data/rv3/course_b/") + entry.FileName;
        list.FFiles.append(entry);
        if (i < 20)
            list.Latest << entry.FileName;
    }
    return list;
}

} // namespace

int main(int argc, char* argv[])
{
    const QByteArray which = argc > 1 ? QByteArray(argv[1]) : QByteArray("credit");
    if (which == "--header") {
        std::printf("%-34s %12s %12s %12s %12s  %s\n", "window", "start RSS", "start PSS", "list RSS",
                    "list PSS", "surface");
        return 0;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // as the program does
    TVelmiraApplication app(argc, argv);
    ApplyVelmiraLook(app);
    QTemporaryDir dir;
    const QString storePath = dir.filePath(QStringLiteral("v.ini"));
    {
        QSettings store(storePath, QSettings::IniFormat);
        store.setValue(QStringLiteral("frmOption/gProvider"),
                       which == "credit" ? QStringLiteral("6") : QStringLiteral("0"));
        store.setValue(QStringLiteral("frmOption/gCourse"), QStringLiteral("1"));
    }
    TfrmVelmira window(std::make_unique<QSettings>(storePath, QSettings::IniFormat));
    window.FormCreate();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "the window was never shown\n");
    QTest::qWait(kSettleMs);
    const TMemory start = now();

    window.ShowPage(TPage::Download, false);
    Widget<TfraDownload>(window, "fraDownload1")->ResetForSearch();
    window.Session()->ListBuilt(sampleList());
    QTest::qWait(kSettleMs);
    Widget<TFileGrid>(*Widget<TfraDownload>(window, "fraDownload1"), "grid1")->viewport()->repaint();
    const TMemory listed = now();

    const char* label = which == "credit"  ? "credit billing"
                        : which == "pages" ? "BIGLOBE (login pages)"
                                           : "BIGLOBE without OpenGL (reference)";
    const bool openGl =
        window.windowHandle() && window.windowHandle()->surfaceType() == QSurface::OpenGLSurface;
    std::printf("%-34s %8lld KiB %8lld KiB %8lld KiB %8lld KiB  %s\n", label,
                static_cast<long long>(start.Rss), static_cast<long long>(start.Pss),
                static_cast<long long>(listed.Rss), static_cast<long long>(listed.Pss),
                openGl ? "OpenGL" : "raster");
    return Widget<TFileGrid>(*Widget<TfraDownload>(window, "fraDownload1"), "grid1")->rowCount() == kRows ? 0
                                                                                                          : 1;
}
