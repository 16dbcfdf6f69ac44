// Measures what the member's machine pays: the memory of the program before the first Connect
// and with a provider's login page open (the web engine's own process included), and the time
// and memory of one large transfer. Run through bench/run.sh, which starts the demo service.
#include "../tools/common/WidgetByName.h"
#include "app/VelmiraApplication.h"
#include "app/uniVelmira.h"
#include "catalogue/Endpoints.h"
#include "download/Transfer.h"
#include "ui/uniBrowser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>
#include <cstdio>
#include <optional>

namespace {

// Resident set of a process and, with children, of every process it started, in KiB.
qint64 residentKiB(qint64 pid, const char* field = "VmRSS:")
{
    // Reads /proc/<pid>/status. A process that has gone or cannot be read gives 0, so it adds
    // nothing to a sum.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The first line that starts with the field wins. Its value is cut at the first space after
    // trimming, so "VmRSS:   12345 kB" gives 12345.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Walks every numeric entry under /proc and adds, recursively, each process whose parent is pid,
// so grandchildren count as well.
qint64 withChildren(qint64 pid)
{
    qint64 total = residentKiB(pid);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 child = entry.toLongLong(&ok);
        // Entries that are not numbers, and pid itself, are skipped.
        if (!ok || child == pid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name in stat sits in parentheses and may hold spaces or ')', so fields start
        // two bytes after the last ')'. There fields[0] is the state and fields[1] the parent's
        // pid.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid)
            total += withChildren(child);
    }
    return total;
}
} // namespace

int main(int argc, char* argv[])
{
    // Qt requires this attribute to be set before the application object is made.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TVelmiraApplication app(argc, argv);
    ApplyVelmiraLook(app);
    QTemporaryDir dir;
    const qint64 self = QCoreApplication::applicationPid();

    TfrmVelmira window(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("v.ini")), QSettings::IniFormat));
    window.gSettings.gProvider = 0;
    window.gSettings.gCourse = 0;
    window.gSettings.gUserName = QStringLiteral("bg_demo");
    window.gSettings.gPass = QStringLiteral("velmira");
    window.gCatalogue.InitProviderTables();
    window.gCatalogue.SelectProviderCourse(0, 0);
    window.show();
    // Gives the shown window time to paint and settle before the first measure.
    QTest::qWait(1500);
    const qint64 before = withChildren(self);
    Widget<QToolButton>(window, "btnConnect")->click();
    QElapsedTimer shown;
    shown.start();
    // Polls every 20 ms until the login page's hint label shows the login prompt, or until 30 s
    // have passed. If the prompt never comes, loginMs ends up near 30000.
    while (Widget<QLabel>(*Widget<TfraBrowser>(window, "fraBrowser1"), "lblSetsumei")->text() !=
               QStringLiteral("ユーザーIDとパスワードを入力し、[ログイン]ボタンを押してください。") &&
           shown.elapsed() < 30000)
        QTest::qWait(20);
    const qint64 loginMs = shown.elapsed();
    // After this wait, withChildren also counts the web engine's processes started under this one.
    QTest::qWait(1500);
    const qint64 withLogin = withChildren(self);
    window.btnAbortClick();
    std::printf("memory before the first Connect:   %6lld KiB\n", static_cast<long long>(before));
    std::printf("memory with the login page open:   %6lld KiB (web engine processes included)\n",
                static_cast<long long>(withLogin));
    std::printf("Connect to a filled login form:    %6lld ms\n", static_cast<long long>(loginMs));

    // One large file through the download client.
    TTransferClient client;
    QFile accounts(QStringLiteral(VELMIRA_SOURCE_DIR "/tools/servicesim/accounts.ini"));
    // "download/shared.a" holds user and password split at a space. A missing key leaves both
    // empty.
    QSettings plain(accounts.fileName(), QSettings::IniFormat);
    const QStringList account =
        plain.value(QStringLiteral("download/shared.a")).toString().split(QLatin1Char(' '));
    client.SetCredentials(account.value(0), account.value(1));
    const QString base = ResolveAddress(QStringLiteral("https://www.rinvale.example/"));
    const QString host = base.section(QLatin1Char('/'), 0, 2); // scheme and host of the demo service
    const QString url = host + QStringLiteral("/data/rv3/course_a/ketto/rv3_fket5.lzh");
    const qint64 rssBefore = residentKiB(self);
    QElapsedTimer timer;
    timer.start();
    TTransferRequest request;
    request.Url = url;
    request.Path = dir.filePath(QStringLiteral("rv3_fket5.lzh"));
    std::optional<bool> answer;
    client.Submit(request, &client, [&answer](const TTransferResult& result) { answer = result.Ok(); });
    // qWaitFor runs the event loop so the callback can fire. ok is false on a 60 s timeout or on a
    // failed result.
    const bool ok = QTest::qWaitFor([&answer] { return answer.has_value(); }, 60000) && *answer;
    const qint64 ms = timer.elapsed();
    // A file that never arrived gives a size of 0.
    const qint64 size = QFileInfo(dir.filePath(QStringLiteral("rv3_fket5.lzh"))).size();
    // VmHWM is the peak of the whole process so far, window included, so it is printed beside the
    // resident set taken before the transfer.
    std::printf(
        "transfer of %lld bytes: %s in %lld ms (%.1f MiB/s), peak resident %lld KiB (before %lld KiB)\n",
        static_cast<long long>(size), ok ? "done" : "FAILED", static_cast<long long>(ms),
        ms > 0 ? double(size) / 1048576.0 / (double(ms) / 1000.0) : 0.0,
        static_cast<long long>(residentKiB(self, "VmHWM:")), static_cast<long long>(rssBefore));
    return ok ? 0 : 1;
}
