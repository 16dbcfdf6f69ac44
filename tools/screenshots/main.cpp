// Writes pictures of every window and page into the folder given as the first argument, so the
// look can be checked without a desktop.
#include "../common/WidgetByName.h"
#include "app/HelpWindow.h"
#include "app/MessageDialogs.h"
#include "app/PageTransition.h"
#include "app/VelmiraApplication.h"
#include "app/uniAbout.h"
#include "app/uniVelmira.h"
#include "catalogue/Endpoints.h"
#include "login/LoginDriver.h"
#include "session/ConnectionSession.h"
#include "session/CreditLogin.h"
#include "session/RunHistory.h"
#include "ui/uniDownload.h"
#include "ui/uniOption.h"
#include "ui/uniStart.h"
#include "util/Paths.h"

#include "ui/DesktopOpener.h"
#include "ui/FolderEdit.h"
#include "ui/uniBrowser.h"
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {

void save(QWidget* widget, const QString& folder, const QString& name)
{
    QApplication::processEvents();
    widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // the web engine shares the GL context
    TVelmiraApplication app(argc, argv);
    ApplyVelmiraLook(app);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);
    QTemporaryDir store;
    // The runs of the pictures are recorded here, not in the record of the one who takes them.
    qputenv("XDG_STATE_HOME", QFile::encodeName(store.filePath(QStringLiteral("state"))));

    TfrmVelmira window(
        std::make_unique<QSettings>(store.filePath(QStringLiteral("v.ini")), QSettings::IniFormat));
    window.gSettings.gProvider = 0;
    window.gSettings.gCourse = 1;
    window.show();
    for (int page = 0; page < 3; ++page) {
        window.ShowPage(TPage(page), false);
        QTest::qWait(TPushTransition::DurationMilliseconds + 100);
        save(&window, folder, QStringLiteral("main_page%1").arg(page));
    }
    window.ShowPage(TPage::Start, true);
    QTest::qWait(TPushTransition::DurationMilliseconds + 100);

    // The start page with the last run over its header: this morning's daily fetch.
    {
        TRunEntry run;
        run.Time = QDateTime(QDate::currentDate(), QTime(6, 0)).toUTC();
        run.Provider = 0;
        run.Course = 1;
        run.Start = TRunStart::Unattended;
        run.Counts.Ticked = 12;
        run.Counts.Done = 12;
        AppendRunEntry(RunHistoryPath(), run);
        auto* start = Widget<TfraStart>(window, "fraStart1");
        start->ShowLastRun();
        auto* line = Widget<QLabel>(*start, "lblLastRun");
        if (!QTest::qWaitFor([line] { return !line->text().isEmpty(); }, 5000))
            std::fprintf(stderr, "the last run was not shown\n");
        save(&window, folder, QStringLiteral("main_start_last_run"));
    }

    const auto option = [&](int provider, int page, const QString& name) {
        window.gSettings.gProvider = provider;
        window.gSettings.gCourse = 0;
        window.gSettings.gBitCash = QStringLiteral("あいうえ;かきくけ;さしすせ;たちつて");
        TfrmOption dialog(window.gSettings, window.gCatalogue, &window);
        dialog.show();
        QPushButton* buttons[] = {Widget<QPushButton>(dialog, "btnPnl1"),
                                  Widget<QPushButton>(dialog, "btnPnl2"),
                                  Widget<QPushButton>(dialog, "btnPnl3")};
        if (buttons[page])
            buttons[page]->click();
        save(&dialog, folder, name);
    };
    option(0, 0, QStringLiteral("option_user"));
    option(0, 1, QStringLiteral("option_folders"));
    option(0, 2, QStringLiteral("option_files"));
    option(5, 0, QStringLiteral("option_bitcash"));
    option(4, 0, QStringLiteral("option_webmoney"));
    option(6, 0, QStringLiteral("option_credit"));
    option(-1, 0, QStringLiteral("option_first_run")); // nothing chosen yet: OK is off
    // The one-step run on and a daily fetch installed.
    {
        window.gSettings.gProvider = 0;
        window.gSettings.gAutoNew = true;
        TfrmOption dialog(window.gSettings, window.gCatalogue, &window);
        dialog.SetDailyTime(QTime(6, 30));
        dialog.show();
        Widget<QPushButton>(dialog, "btnPnl3")->click();
        save(&dialog, folder, QStringLiteral("option_files_auto"));
        window.gSettings.gAutoNew = false;
    }

    // The folder page with the folders of a member under one long path, one of them on a place
    // that takes no files: the boxes show their ends, and that one its mark.
    {
        QTemporaryDir place;
        QString readOnly = place.filePath(QStringLiteral("読み取り専用"));
        QDir().mkpath(readOnly);
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
        bool mounted = false;
        if (FolderWriteProblem(readOnly) == 0) // the superuser writes anyway: a read-only disk then
            mounted =
                QProcess::execute(QStringLiteral("mount"),
                                  {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                   QStringLiteral("size=1m,ro"), QStringLiteral("tmpfs"), readOnly}) == 0;
        if (FolderWriteProblem(readOnly) == 0) {
            std::fprintf(
                stderr,
                "no folder that takes no files could be made here: option_folders_readonly left out\n");
        } else {
            TNaviSettings kept = window.gSettings;
            for (int k = 0; k < DataKindCount; ++k)
                window.gSettings.Dir(k) =
                    QStringLiteral("/home/member/Documents/My VelmData/リンヴェール/2026年/") +
                    DataKinds[size_t(k)].code();
            window.gSettings.Dir(2) = readOnly;
            window.gSettings.gProvider = 0;
            TfrmOption dialog(window.gSettings, window.gCatalogue, &window);
            dialog.show();
            Widget<QPushButton>(dialog, "btnPnl2")->click();
            Widget<QPushButton>(dialog, "btnPnl2")->setFocus();
            auto* row = dialog.findChild<TFolderEdit*>(QStringLiteral("folder_dir_dkis"));
            if (row && !QSignalSpy(row, &TFolderEdit::checked).wait(5000))
                std::fprintf(stderr, "the folder check did not answer\n");
            save(&dialog, folder, QStringLiteral("option_folders_readonly"));
            window.gSettings = kept;
        }
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {readOnly});
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    TfrmAbout about(&window);
    about.show();
    about.setWindowOpacity(1.0);
    save(&about, folder, QStringLiteral("about"));
    about.close(); // it would stand in the pictures taken of the screen below

    // With the demo service: a credit-billing member's list, and the marks after a run.
    if (!qEnvironmentVariableIsEmpty("VELMIRA_ENDPOINTS")) {
        QTemporaryDir data;
        TNaviSettings& s = window.gSettings;
        s.gProvider = 6;
        s.gCourse = 1;
        s.gUserName = QStringLiteral("demo");
        s.gPass = QStringLiteral("velmira");
        for (int k = 0; k < DataKindCount; ++k)
            s.Dir(k) = data.filePath(DataKinds[size_t(k)].code());
        window.gCatalogue.InitProviderTables();
        window.gCatalogue.SelectProviderCourse(s.gProvider, s.gCourse);
        auto* start = Widget<TfraStart>(window, "fraStart1");
        Widget<QPushButton>(*start, "radSelect")->click();
        for (const char* code : {"hb", "dkis", "kd", "lb"})
            Widget<QPushButton>(*start, QStringLiteral("chk_") + QLatin1String(code))->click();
        save(&window, folder, QStringLiteral("main_start_select"));
        const auto reach = [&window](TSessionState state) {
            return QTest::qWaitFor([&window, state] { return window.Session()->State() == state; }, 20000);
        };
        window.btnConnectClick();
        reach(TSessionState::Listed);
        QTest::qWait(TPushTransition::DurationMilliseconds + 100); // the push has played
        save(&window, folder, QStringLiteral("download_list"));
        TfraDownload* page = Widget<TfraDownload>(window, "fraDownload1");
        TFileGrid* grid = Widget<TFileGrid>(*page, "grid1");
        // A row's tick as the member's click sets it (rows from 1, as on the screen).
        const auto tick = [page](int row) {
            page->Model()->setData(page->Model()->index(row - 1, TRunModel::colTick), Qt::Checked,
                                   Qt::CheckStateRole);
        };
        for (int r = 1; r <= qMin(4, grid->rowCount()); ++r)
            tick(r);
        save(&window, folder, QStringLiteral("download_ticked"));
        const auto setFaults = [](const QJsonObject& faults) {
            const QString host = ResolveAddress(QStringLiteral("https://www.rinvale.example/"))
                                     .section(QLatin1Char('/'), 0, 2);
            QNetworkAccessManager manager;
            QNetworkRequest request(QUrl(host + QStringLiteral("/_control/faults")));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            QNetworkReply* reply = manager.post(request, QJsonDocument(faults).toJson());
            if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000))
                std::fprintf(stderr, "the demo service did not take the faults\n");
            reply->deleteLater();
        };
        // A run in progress: several files on the network, their bytes, the speed, the gauges.
        {
            QJsonObject slow;
            for (int r = 1; r <= qMin(8, grid->rowCount()); ++r)
                slow.insert(grid->text(r - 1, 1), 150000);
            setFaults({{QStringLiteral("slow"), slow}});
            for (int r = 1; r <= qMin(8, grid->rowCount()); ++r)
                tick(r);
            page->btnDownloadClick();
            QTest::qWait(2500);
            save(&window, folder, QStringLiteral("download_running"));
            window.btnAbortClick();
            reach(TSessionState::Idle);
            QTest::qWait(TPushTransition::DurationMilliseconds + 100);
            save(&window, folder, QStringLiteral("start_after_abort"));
            setFaults({});
            window.btnConnectClick();
            reach(TSessionState::Listed);
            QTest::qWait(TPushTransition::DurationMilliseconds + 100);
            for (int r = 1; r <= qMin(4, grid->rowCount()); ++r)
                tick(r);
        }
        // One file the server refuses and one whose connection drops: the run says so.
        setFaults({{QStringLiteral("status"), QJsonObject{{grid->text(1, 1), 404}}},
                   {QStringLiteral("drop"), QJsonArray{grid->text(3, 1)}}});
        page->btnDownloadClick();
        reach(TSessionState::RunDone);
        tick(5);
        save(&window, folder, QStringLiteral("download_done"));
        // The row menu of a failed row.
        grid->setCurrentIndex(grid->model()->index(1, 1));
        bool menuTaken = false;
        page->RowMenuShown = [&window, &folder, &menuTaken](QMenu* menu) {
            QTimer::singleShot(300, menu, [&window, &folder, &menuTaken, menu] {
                if (QScreen* screen = window.screen())
                    screen
                        ->grabWindow(0, window.x(), window.y(), window.frameGeometry().width(),
                                     window.frameGeometry().height())
                        .save(QDir(folder).filePath(QStringLiteral("download_row_menu.png")));
                menu->close();
                menuTaken = true;
            });
        };
        {
            // the menu comes once the disk has said what is there
            const QRect cell = grid->visualRect(grid->model()->index(1, 1));
            page->ShowRowMenu(grid->viewport()->mapToGlobal(cell.center()), 1);
            if (!QTest::qWaitFor([&menuTaken] { return menuTaken; }, 10000))
                std::fprintf(stderr, "the row menu never came\n");
        }
        page->RowMenuShown = {};
        window.btnAbortClick();
        reach(TSessionState::Idle);

        // A provider's login page in the embedded browser, filled in.
        s.gProvider = 0;
        s.gCourse = 0;
        s.gUserName = QStringLiteral("bg_demo");
        s.gPass = QStringLiteral("velmira");
        window.gCatalogue.SelectProviderCourse(0, 0);
        window.btnConnectClick();
        QElapsedTimer timer;
        timer.start();
        QLabel* loginLine = Widget<QLabel>(*Widget<TfraBrowser>(window, "fraBrowser1"), "lblSetsumei");
        while (loginLine->text().startsWith(QStringLiteral("ログインページに移動中")) &&
               timer.elapsed() < 20000)
            QTest::qWait(50);
        QTest::qWait(800);
        if (QScreen* screen = window.screen())
            screen->grabWindow(window.winId()).save(QDir(folder).filePath(QStringLiteral("main_login.png")));
        window.btnAbortClick();

        // The login page where nothing answers: the engine's own error page and the line.
        QTcpServer nobody; // a port where nothing listens
        nobody.listen(QHostAddress::LocalHost);
        const QString nowhere = QStringLiteral("http://127.0.0.1:%1/").arg(nobody.serverPort());
        nobody.close();
        setFaults(
            {{QStringLiteral("redirect_to"), QJsonObject{{QStringLiteral("cp_gwcharge.php"), nowhere}}}});
        if (!QTest::qWaitFor([&window] { return window.Session()->State() == TSessionState::Idle; }, 5000))
            std::fprintf(stderr, "the last login did not end\n");
        window.btnConnectClick();
        timer.restart();
        while (loginLine->text() != TLoginDriver::FailureInstruction() && timer.elapsed() < 20000)
            QTest::qWait(50);
        QTest::qWait(800);
        if (QScreen* screen = window.screen())
            screen->grabWindow(window.winId())
                .save(QDir(folder).filePath(QStringLiteral("main_login_failed.png")));
        window.btnAbortClick();
        setFaults({});
    }

    // A message box as the member sees one.
    QTimer::singleShot(300, [&folder] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            save(box, folder, QStringLiteral("message_box"));
            box->close();
        }
    });
    ShowMessageDialog(TMessageKind::Error,
                      QStringLiteral("クレジット課金(Bコース)で認証エラーが発生しました。\r\n"
                                     "設定したユーザーIDとパスワードをご確認ください。"));
    // The messages a run or a credit check may end with, and the question at a close.
    const auto boxShot = [&folder](const QString& name, const std::function<void()>& show) {
        bool taken = false;
        QTimer::singleShot(300, [&folder, name, &taken] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                save(box, folder, name);
                box->close();
            }
            taken = true;
        });
        show();
        // the boxes do not wait: the picture is taken while the box is up
        if (!QTest::qWaitFor([&taken] { return taken; }, 10000))
            qWarning("no picture of %s", qPrintable(name));
    };
    TTransferResult refused;
    refused.Error = TTransferError::Connect;
    boxShot(QStringLiteral("message_credit_server"), [&refused] {
        ShowMessageDialog(TMessageKind::Error, TCreditLogin::CreditServerMessage(1, refused));
    });
    boxShot(QStringLiteral("message_unreachable"),
            [] { ShowMessageDialog(TMessageKind::Error, RunText::Unreachable()); });
    boxShot(QStringLiteral("message_disk_full"), [] {
        ShowMessageDialog(
            TMessageKind::Error,
            RunText::DiskFull(QStringLiteral(
                "/home/member/Documents/My VelmData/出馬表と競走馬のデータ/2026年12月分/新しいフォルダ")));
    });
    boxShot(QStringLiteral("message_long_path"), [] {
        ShowMessageDialog(
            TMessageKind::Error,
            FileNotOpenedMessage(QStringLiteral("/home/member/Documents/My VelmData/出馬表と競走馬のデータ/"
                                                "2026年12月分/rv3_hb261212_a_very_long_file_name_without_any_"
                                                "space_that_goes_on_and_on.lzh")));
    });
    boxShot(QStringLiteral("question_quit"), [] {
        // the box does not wait: the picture is taken while it is up
        TWindowPrompt prompt;
        bool answered = false;
        prompt.Ask(TPromptKind::Information, TfrmVelmira::QuitDuringRunQuestion(),
                   {QStringLiteral("中止して終了(&Q)"), QStringLiteral("ダウンロードを続ける(&C)")}, 1, 1,
                   [&answered](int) { answered = true; });
        if (!QTest::qWaitFor([&answered] { return answered; }, 10000))
            qWarning("the question did not close");
    });
    boxShot(QStringLiteral("error_report_long"), [] {
        ShowErrorReport(
            QStringLiteral("/home/member/Documents/My VelmData/hb/a_very_long_file_name_without_any_"
                           "space_that_goes_on_and_on_rv3_hb261205.lzh: Operation not permitted"));
    });

    window.HelpFolder = QStringLiteral(VELMIRA_SOURCE_DIR "/resources/help");
    window.btnHelpClick();
    if (window.HelpWindow())
        save(window.HelpWindow(), folder, QStringLiteral("help"));
    return 0;
}
