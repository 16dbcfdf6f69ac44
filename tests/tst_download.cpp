#include "ServiceSim.h"
#include "TestMain.h"
#include "TestSupport.h"

#include "app/MessageDialogs.h"
#include "app/PageTransition.h"
#include "app/VelmiraApplication.h"
#include "app/uniVelmira.h"
#include "download/FileList.h"
#include "download/Transfer.h"
#include "session/RunHistory.h"
#include "session/RunText.h"
#include "ui/DesktopOpener.h"
#include "ui/uniBrowser.h"
#include "ui/uniDownload.h"
#include "ui/uniStart.h"
#include "util/SystemError.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThreadPool>
#include <QToolButton>
#include <QWheelEvent>

#include <cerrno>

namespace {

// A member's window on the download page's side.
struct Member : MemberWindow
{
    Member(int provider, int course, const QString& user = QString(), const QString& password = QString(),
           const TTransferOptions& transfer = QuickRetries())
        : MemberWindow(provider, course, user, password, transfer)
    {
    }
    // Retries as in the program, only quicker.
    static TTransferOptions QuickRetries()
    {
        TTransferOptions options;
        options.RetryDelaysMs = {20, 50};
        options.ConnectRetryDelaysMs = {20, 50, 100, 200};
        return options;
    }
    TConnectionSession* session() const { return window->Session(); }
    // Waits, with a bound, until the connection has reached state.
    bool reaches(TSessionState state, int ms = 20000) const
    {
        return QTest::qWaitFor([this, state] { return session()->State() == state; }, ms);
    }
    bool connectAndList()
    {
        Widget<QToolButton>(*window, "btnConnect")->click();
        return reaches(TSessionState::Listed);
    }
    bool run()
    {
        Widget<QPushButton>(*page(), "btnDownload")->click();
        return reaches(TSessionState::RunDone);
    }
    TfraDownload* page() const { return Widget<TfraDownload>(*window, "fraDownload1"); }
    int rows() const { return Widget<TFileGrid>(*page(), "grid1")->rowCount(); }
    QString name(int row) const { return Widget<TFileGrid>(*page(), "grid1")->text(row - 1, 1); }
    int rowOf(const QString& file) const
    {
        for (int r = 1; r <= rows(); ++r)
            if (name(r) == file)
                return r;
        return -1;
    }
    const QList<TVelm>& files() const { return session()->Model()->Entries(); }
    // Rows as the screen counts them, from 1: their ticks (as a click sets them), marks and reasons.
    TRunModel* model() const { return page()->Model(); }
    bool isChecked(int row) const { return model()->IsTicked(row - 1); }
    void setChecked(int row, bool checked) const
    {
        model()->setData(model()->index(row - 1, TRunModel::colTick), checked ? Qt::Checked : Qt::Unchecked,
                         Qt::CheckStateRole);
    }
    // The row's mark as a TRowState, or -1 while it has none.
    int mark(int row) const
    {
        const TRowState state = model()->State(row - 1);
        return IsMark(state) ? int(state) : -1;
    }
    QString reason(int row) const { return model()->Reason(row - 1); }
    QString target(int row) const { return files()[row - 1].SaveDir + QLatin1Char('/') + name(row); }
};

// Presses the button of the given caption on every message box that comes up, and notes what
// the boxes said.
class BoxPresser : public QObject
{
public:
    explicit BoxPresser(const QString& caption) : FCaption(caption)
    {
        connect(&FTimer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            said << box->informativeText();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == FCaption) {
                    button->click();
                    return;
                }
            box->reject();
        });
        FTimer.start(20);
    }
    QStringList said;

private:
    QString FCaption;
    QTimer FTimer;
};

const QString kQuit = QStringLiteral("中止して終了(&Q)");
const QString kKeep = QStringLiteral("ダウンロードを続ける(&C)");

const QString kCreditError = QStringLiteral("クレジット課金(Bコース)で認証エラーが発生しました。\r\n"
                                            "設定したユーザーIDとパスワードをご確認ください。");
} // namespace

class TestDownload : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void connectChecks_data();
    void connectChecks();
    void creditRefused_data();
    void creditRefused();
    void creditRoadToFilesOnDisk();
    void creditFindsTheCourse_data();
    void creditFindsTheCourse();
    void announcementsBoxWrapsAndScrolls();
    void selectModeListsChosenKindsInOrder();
    void dateLimitFollowsTheServicesDay_data();
    void dateLimitFollowsTheServicesDay();
    void settingsFileMissing_data();
    void settingsFileMissing();
    void settingsFetchMovesBar1();
    void overwriteOffSkips();
    void failedTransfersKeepEarlierFiles_data();
    void failedTransfersKeepEarlierFiles();
    void runTellsWhatFailedAndWhy();
    void keyboardOnly();
    void keyboardReachesTheAnnouncementsAndPressesButtons();
    void abortDuringStalledTransfer();
    void oneStepRunsTheNewFilesAlone();
    void hostileNamesAreNeverWritten();
    void credentialsStayWithTheirHost();
    void folderProblems();
    void announcementLinks_data();
    void announcementLinks();
    void announcementsLoadNothing();
    void longListTicksAndMarks();
    void closeDuringARunAsks_data();
    void closeDuringARunAsks();
    void closeQuestionOutlivesTheRun_data();
    void closeQuestionOutlivesTheRun();
    void closeAbortAndRunAgainStaysOpen();
    void abortOfTheCreditCheckStaysOnTheStartPage();
    void rowsOpenRevealTickAgainAndCopy();
    void rowActionsTellWhatDidNotOpen();
    void missingFolderIsToldOncePerKind();

private:
    std::unique_ptr<TServiceSim> sim;
};

void TestDownload::initTestCase()
{
    sim = std::make_unique<TServiceSim>();
    QVERIFY2(sim->IsRunning(), "the local service did not start");
}

void TestDownload::init()
{
    QVERIFY(sim->Reset());
}

void TestDownload::connectChecks_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<int>("course");
    QTest::addColumn<bool>("selectMode");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing set") << -1 << -1 << true
                                 << "プロバイダとコースの設定がされていません。\r\n処理を中止します。";
    QTest::newRow("no course") << 0 << -1 << false
                               << "プロバイダとコースの設定がされていません。\r\n処理を中止します。";
    QTest::newRow("no kind") << 6 << 1 << true
                             << "データ種別が一つも選択されていません。\r\n処理を中止します。";
}

void TestDownload::connectChecks()
{
    QFETCH(int, provider);
    QFETCH(int, course);
    QFETCH(bool, selectMode);
    QFETCH(QString, message);
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    m.window->gSettings.gProvider = provider;
    m.window->gSettings.gCourse = course;
    if (selectMode)
        Widget<QPushButton>(*Widget<TfraStart>(*m.window, "fraStart1"), "radSelect")->click();
    ModalAnswerer answerer;
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 10000); // the box does not hold the click
    QCOMPARE(answerer.seen[0].title, QStringLiteral("エラー"));
    QCOMPARE(answerer.seen[0].informative, message);
    QCOMPARE(m.window->CommandState(), TCommandState::Idle);
    QCOMPARE(m.window->CurrentPage(), TPage::Start);
    const auto log = sim->Log();
    QVERIFY2(log, qPrintable(sim->LastError()));
    QVERIFY(log->isEmpty());
}

void TestDownload::creditRefused_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("noFrame");
    QTest::newRow("wrong password") << "demo"
                                    << "wrong" << false;
    QTest::newRow("reply without the frame text") << "demo"
                                                  << "velmira" << true;
}

void TestDownload::creditRefused()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, noFrame);
    if (noFrame)
        QVERIFY(sim->SetFaults({{QStringLiteral("credit_no_frame"), true}}));
    Member m(6, 1, user, password);
    ModalAnswerer answerer;
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QVERIFY(
        !Widget<QToolButton>(*m.window, "btnConnect")->isEnabled()); // no second Connect while the check runs
    QVERIFY(Widget<QToolButton>(*m.window, "btnAbort")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 10000);
    QCOMPARE(answerer.seen[0].informative, kCreditError);
    QCOMPARE(m.window->CommandState(), TCommandState::Idle);
    QVERIFY(Widget<QToolButton>(*m.window, "btnConnect")->isEnabled() &&
            Widget<QToolButton>(*m.window, "btnOption")->isEnabled() &&
            Widget<QToolButton>(*m.window, "btnClose")->isEnabled());
    QCOMPARE(m.window->CurrentPage(), TPage::Start);
}

void TestDownload::creditRoadToFilesOnDisk()
{
    Member m(6, 1, QStringLiteral("credit_b"), QStringLiteral("pass_b"));
    bool loginPageShown = false;
    struct ShowWatch : QObject
    {
        bool* shown;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Show)
                *shown = true;
            return false;
        }
    } watch;
    watch.shown = &loginPageShown;
    Widget<TfraBrowser>(*m.window, "fraBrowser1")->installEventFilter(&watch);

    QVERIFY(m.connectAndList());
    QVERIFY(!loginPageShown);
    QCOMPARE(m.window->CurrentPage(), TPage::Download);
    QCOMPARE(m.window->CommandState(), TCommandState::Connected);
    QCOMPARE(Widget<QLabel>(*m.window, "sta1")->text(), QStringLiteral("クレジット課金"));
    QCOMPARE(Widget<QLabel>(*m.window, "sta2")->text(), QStringLiteral("Bコース"));
    TfraDownload* page = m.page();
    QVERIFY(m.rows() > 0);
    QVERIFY(!Widget<QTextBrowser>(*page, "htmlbox")->toPlainText().isEmpty());
    QCOMPARE(Widget<QLabel>(*page, "lblSetsumei")->text(),
             QStringLiteral("必要なファイルにチェックをして、ダウンロード開始ボタンを押してください。"));
    QVERIFY(Widget<QPushButton>(*page, "btnCheckAll")->isEnabled() &&
            Widget<QPushButton>(*page, "btnUnCheckAll")->isEnabled() &&
            !Widget<QPushButton>(*page, "btnDownload")->isEnabled());
    QVERIFY(!QFileInfo::exists(m.window->gSettings.gWorkDir + QStringLiteral("settei.tmp")));
    for (const TVelm& entry : m.files())
        QVERIFY2(entry.Url.startsWith(sim->Base() + QStringLiteral("/data/rv3/course_b/")),
                 qPrintable(entry.Url));

    // ticking follows the button's rule
    m.setChecked(1, true);
    QVERIFY(Widget<QPushButton>(*page, "btnDownload")->isEnabled());
    m.setChecked(1, false);
    QVERIFY(!Widget<QPushButton>(*page, "btnDownload")->isEnabled());

    const int rows = qMin(m.rows(), 3);
    for (int r = 1; r <= rows; ++r)
        m.setChecked(r, true);
    QVERIFY(m.run());
    for (int r = 1; r <= rows; ++r) {
        QCOMPARE(m.mark(r), int(TRowState::Done));
        QVERIFY(!m.isChecked(r));
        QVERIFY2(QFileInfo(m.target(r)).size() > 0, qPrintable(m.target(r)));
    }
    QVERIFY(!Widget<QPushButton>(*page, "btnDownload")->isEnabled());
    QCOMPARE(Widget<QProgressBar>(*m.window, "bar2")->maximum(), rows);
    QCOMPARE(Widget<QProgressBar>(*m.window, "bar2")->value(), 0);
    QCOMPARE(Widget<QLabel>(*page, "lblSetsumei")->text(),
             QStringLiteral("ダウンロードが完了しました。閉じるボタンでプログラムを終了してください。"));
    QCOMPARE(m.window->CommandState(), TCommandState::ConnectedRunDone);
    QVERIFY(Widget<QToolButton>(*m.window, "btnClose")->isEnabled() &&
            !Widget<QToolButton>(*m.window, "btnConnect")->isEnabled());

    Widget<QToolButton>(*m.window, "btnAbort")->click();
    QCOMPARE(m.window->CurrentPage(), TPage::Start);
    QVERIFY(Widget<QLabel>(*m.window, "sta1")->text().isEmpty() &&
            Widget<QLabel>(*m.window, "sta2")->text().isEmpty());
}

void TestDownload::creditFindsTheCourse_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("course");
    QTest::newRow("automatic") << -1 << "credit_b"
                               << "pass_b"
                               << "b";
    // An account of another course than the one stored connects with its own course.
    QTest::newRow("B stored, course A account") << 1 << "credit_a"
                                                << "pass_a"
                                                << "a";
}

void TestDownload::creditFindsTheCourse()
{
    QFETCH(int, stored);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, course);
    Member m(6, stored, user, password);
    ModalAnswerer answerer;
    QVERIFY(m.connectAndList());
    QVERIFY(answerer.seen.isEmpty());
    QCOMPARE(Widget<QLabel>(*m.window, "sta1")->text(), QStringLiteral("クレジット課金"));
    QCOMPARE(Widget<QLabel>(*m.window, "sta2")->text(),
             course.toUpper() + QStringLiteral("コース")); // the member sees which
    for (const TVelm& entry : m.files())
        QVERIFY2(entry.Url.startsWith(sim->Base() + QStringLiteral("/data/rv3/course_") + course +
                                      QLatin1Char('/')),
                 qPrintable(entry.Url));
    QCOMPARE(m.window->gSettings.gCourse, stored); // found for this connection, not stored
}

void TestDownload::announcementsBoxWrapsAndScrolls()
{
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    QVERIFY(m.connectAndList());
    QTextBrowser* box = Widget<QTextBrowser>(*m.page(), "htmlbox");
    // laid out at the box's own width, not at the narrowest the text allows
    QCOMPARE(qRound(box->document()->textWidth()), box->viewport()->width());
    QScrollBar* bar = box->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    const auto wheel = [box](QPoint pixels, QPoint angle) {
        QWheelEvent event(QPointF(5, 5), box->viewport()->mapToGlobal(QPointF(5, 5)), pixels, angle,
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(box->viewport(), &event);
    };
    bar->setValue(0);
    wheel({}, {0, -120});
    const int notch = bar->value();
    QCOMPARE(notch, qMin(bar->maximum(), (QApplication::wheelScrollLines() + 1) * bar->singleStep()));
    // a touchpad's partial steps add up to the same notch
    bar->setValue(0);
    for (int i = 0; i < 3; ++i)
        wheel({}, {0, -40});
    QCOMPARE(bar->value(), notch);
    // and its pixel deltas scroll by their pixels
    bar->setValue(0);
    wheel({0, -7}, {0, -21});
    QCOMPARE(bar->value(), qMin(bar->maximum(), 7));
}

void TestDownload::selectModeListsChosenKindsInOrder()
{
    Member m(6, 0, QStringLiteral("demo"), QStringLiteral("velmira"));
    Widget<QPushButton>(*Widget<TfraStart>(*m.window, "fraStart1"), "radSelect")->click();
    const int kd = DataKindIndex(QStringLiteral("kd"));
    const int hb = DataKindIndex(QStringLiteral("hb"));
    Widget<QPushButton>(*Widget<TfraStart>(*m.window, "fraStart1"),
                        QStringLiteral("chk_") + DataKinds[size_t(kd)].code())
        ->click();
    Widget<QPushButton>(*Widget<TfraStart>(*m.window, "fraStart1"),
                        QStringLiteral("chk_") + DataKinds[size_t(hb)].code())
        ->click();
    QVERIFY(m.connectAndList());
    QVERIFY(m.rows() > 1);
    QStringList kinds;
    for (const TVelm& entry : m.files())
        if (kinds.isEmpty() || kinds.last() != entry.KindName)
            kinds << entry.KindName;
    QCOMPARE(kinds, (QStringList{DataKinds[size_t(hb)].listCaption(), DataKinds[size_t(kd)].listCaption()}));
}

void TestDownload::dateLimitFollowsTheServicesDay_data()
{
    // The service's day is kTestToday (2026-12-08): its race-card files are dated December and
    // January (this month and next), November (previous) and October (older).
    QTest::addColumn<int>("dateLimit");
    QTest::addColumn<QStringList>("months");
    QTest::newRow("no limit") << 0
                              << QStringList{QStringLiteral("2610"), QStringLiteral("2611"),
                                             QStringLiteral("2612"), QStringLiteral("2701")};
    QTest::newRow("without the previous month")
        << 1 << QStringList{QStringLiteral("2610"), QStringLiteral("2612"), QStringLiteral("2701")};
    QTest::newRow("without this month") << 2 << QStringList{QStringLiteral("2610"), QStringLiteral("2611")};
}

void TestDownload::dateLimitFollowsTheServicesDay()
{
    QFETCH(int, dateLimit);
    QFETCH(QStringList, months);
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    m.window->gSettings.gDateSeigen = dateLimit;
    Widget<QPushButton>(*Widget<TfraStart>(*m.window, "fraStart1"), "radSelect")->click();
    Widget<QPushButton>(*Widget<TfraStart>(*m.window, "fraStart1"),
                        QStringLiteral("chk_") +
                            DataKinds[size_t(DataKindIndex(QStringLiteral("hb")))].code())
        ->click();
    QVERIFY(m.connectAndList());
    QSet<QString> listed;
    for (const TVelm& entry : m.files())
        listed << entry.FileName.mid(QStringLiteral("rv3_hb").size(), 4);
    QCOMPARE(listed, QSet<QString>(months.begin(), months.end()));
}

void TestDownload::settingsFileMissing_data()
{
    QTest::addColumn<bool>("newFormat");
    QTest::addColumn<QString>("message");
    QTest::newRow("new format") << true << "設定ファイル2が取得できませんでした。処理を中止します。";
    QTest::newRow("old format") << false << "設定ファイルが取得できませんでした。処理を中止します。";
}

void TestDownload::settingsFileMissing()
{
    QFETCH(bool, newFormat);
    QFETCH(QString, message);
    QVERIFY(sim->SetFaults({{QStringLiteral("missing_settings"), QStringLiteral("both")}}));
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    m.window->gSettings.gNewData = newFormat;
    InstallMessageDialogs();
    ModalAnswerer answerer;
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 10000);
    SetMessageHandler({});
    QCOMPARE(answerer.seen[0].informative, message);
    QVERIFY(m.reaches(TSessionState::Idle));
    QCOMPARE(m.window->CurrentPage(), TPage::Start);
    QCOMPARE(m.window->CommandState(), TCommandState::Idle);
    QVERIFY(!QFileInfo::exists(m.window->gSettings.gWorkDir + QStringLiteral("settei.tmp")));
}

// bar1 follows the settings file on its way, as it follows a file of a run, and is 0 and out of
// the way once the list is there.
void TestDownload::settingsFetchMovesBar1()
{
    QVERIFY(sim->SetFaults({{QStringLiteral("settings_padding"), 400000},
                            {QStringLiteral("slow"), QJsonObject{{QStringLiteral("settei.ini"), 200000}}}}));
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    QList<int> seen; // while the file comes
    bool hiddenDuringFetch = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (m.session()->State() != TSessionState::FetchingList)
            return;
        if (!Widget<QProgressBar>(*m.window, "bar1")->isVisible())
            hiddenDuringFetch = true;
        else if (seen.isEmpty() || seen.constLast() != Widget<QProgressBar>(*m.window, "bar1")->value())
            seen << Widget<QProgressBar>(*m.window, "bar1")->value();
    });
    watch.start(10);
    QVERIFY(m.connectAndList());
    watch.stop();
    QVERIFY(!hiddenDuringFetch);
    QVERIFY2(std::any_of(seen.begin(), seen.end(), [](int v) { return v > 0 && v < 100; }),
             qPrintable(QString::number(seen.size())));
    QVERIFY(std::is_sorted(seen.begin(), seen.end() - 1)); // the last one is the read's 0
    QCOMPARE(Widget<QProgressBar>(*m.window, "bar1")->value(), 0);
    QVERIFY(!Widget<QProgressBar>(*m.window, "bar1")->isVisible());
    QVERIFY(!Widget<QProgressBar>(*m.window, "bar2")->isVisible());
}

void TestDownload::overwriteOffSkips()
{
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    m.window->gSettings.gOverwrite = false;
    QVERIFY(m.connectAndList());
    QVERIFY(m.rows() >= 2);
    const QString existing = m.target(1);
    QDir().mkpath(QFileInfo(existing).path());
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the member's own copy");
    file.close();
    m.setChecked(1, true);
    m.setChecked(2, true);
    Widget<QPushButton>(*m.page(), "btnDownload")->setEnabled(true);
    QVERIFY(sim->Reset());
    QVERIFY(m.run());
    QCOMPARE(m.mark(1), int(TRowState::Skipped));
    QCOMPARE(m.mark(2), int(TRowState::Done));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("the member's own copy"));
    const auto log = sim->Log();
    QVERIFY2(log, qPrintable(sim->LastError()));
    for (const QJsonValue& request : *log)
        QVERIFY(!request.toObject().value(QStringLiteral("path")).toString().endsWith(m.name(1)));
}

void TestDownload::failedTransfersKeepEarlierFiles_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("dropped connection") << "drop";
    QTest::newRow("404") << "404";
    QTest::newRow("500") << "500";
    QTest::newRow("401") << "401";
}

void TestDownload::failedTransfersKeepEarlierFiles()
{
    QFETCH(QString, fault);
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    QVERIFY(m.connectAndList());
    QVERIFY(m.rows() >= 2);
    const QString file = m.name(1);
    if (fault == QLatin1String("drop"))
        QVERIFY(sim->SetFaults({{QStringLiteral("drop"), QJsonArray{file}}}));
    else
        QVERIFY(sim->SetFaults({{QStringLiteral("status"), QJsonObject{{file, fault.toInt()}}}}));
    const QString target = m.target(1);
    QDir().mkpath(QFileInfo(target).path());
    QFile earlier(target);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier complete file");
    earlier.close();

    m.setChecked(1, true);
    m.setChecked(2, true);
    Widget<QPushButton>(*m.page(), "btnDownload")->setEnabled(true);
    QVERIFY(m.run());
    QCOMPARE(m.mark(1), int(TRowState::Failed));
    QCOMPARE(m.mark(2), int(TRowState::Done)); // the run goes on
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier complete file"));
    // nothing half-written is left beside it
    const QStringList left = QDir(QFileInfo(target).path()).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : left)
        QVERIFY2(name == m.name(1) || name == m.name(2) || !name.contains(m.name(1)), qPrintable(name));
}

void TestDownload::runTellsWhatFailedAndWhy()
{
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    QVERIFY(m.connectAndList());
    QVERIFY(m.rows() >= 4);
    QVERIFY(sim->SetFaults({{QStringLiteral("status"), QJsonObject{{m.name(1), 404}}},
                            {QStringLiteral("drop"), QJsonArray{m.name(3)}}}));
    for (int r = 1; r <= 4; ++r)
        m.setChecked(r, true);
    // the file in transfer is named in the status bar as it starts
    QStringList shown;
    QObject::connect(m.window->Session(), &TConnectionSession::fileStarted, m.window.get(),
                     [&] { shown << Widget<QLabel>(*m.window, "sta3")->text(); });
    Widget<QPushButton>(*m.page(), "btnDownload")->click();
    QVERIFY(m.reaches(TSessionState::RunDone));
    QVERIFY(!shown.isEmpty());
    QVERIFY2(shown.first().startsWith(m.name(1)), qPrintable(shown.first()));
    QCOMPARE(Widget<QLabel>(*m.page(), "lblSetsumei")->text(),
             QStringLiteral(
                 "ダウンロードできなかったファイルがあります。完了 2件・既存 0件・失敗 2件・未実行 0件"));
    QCOMPARE(m.mark(1), int(TRowState::Failed));
    QCOMPARE(m.reason(1), QStringLiteral("サーバーがファイルを渡しませんでした（HTTP 404）"));
    // the reason is the mark's tooltip and its accessible description; a done row says nothing
    for (const int role : {int(Qt::ToolTipRole), int(Qt::AccessibleDescriptionRole)}) {
        QCOMPARE(Widget<TFileGrid>(*m.page(), "grid1")->model()->index(0, 4).data(role).toString(),
                 m.reason(1));
        QVERIFY(Widget<TFileGrid>(*m.page(), "grid1")->model()->index(1, 4).data(role).toString().isEmpty());
    }
    QCOMPARE(m.mark(3), int(TRowState::Failed));
    QCOMPARE(m.reason(3), QStringLiteral("転送の途中で接続が切れました"));
    for (int r : {2, 4}) {
        QCOMPARE(m.mark(r), int(TRowState::Done));
        QVERIFY(m.reason(r).isEmpty());
    }
    // the status bar sums the run up: counts, bytes, time
    const TRunCounts& run = m.session()->LastRun();
    QVERIFY(run.Bytes > 0);
    QCOMPARE(Widget<QLabel>(*m.window, "sta3")->toolTip(), RunText::Summary(run));
    QVERIFY2(Widget<QLabel>(*m.window, "sta3")
                 ->toolTip()
                 .startsWith(QStringLiteral("完了 2件・既存 0件・失敗 2件・未実行 0件（")),
             qPrintable(Widget<QLabel>(*m.window, "sta3")->toolTip()));
    // the focus waits where the next step is, never on Abort
    QVERIFY(m.window->focusWidget() != Widget<QToolButton>(*m.window, "btnAbort"));
}

void TestDownload::keyboardOnly()
{
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    m.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m.window.get()));
    // Connect through the menu's keys
    QTest::keyClick(m.window.get(), Qt::Key_R, Qt::AltModifier);
    QTRY_VERIFY(QApplication::activePopupWidget());
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_C);
    QVERIFY(m.reaches(TSessionState::Listed));
    QTRY_COMPARE(m.window->focusWidget(),
                 static_cast<QWidget*>(Widget<TFileGrid>(*m.page(), "grid1"))); // the list, not Abort
    m.window->activateWindow(); // the menu's popup took the activation along
    QVERIFY(QTest::qWaitForWindowActive(m.window.get()));
    // tick two rows: arrows move, Space ticks
    QTest::keyClick(Widget<TFileGrid>(*m.page(), "grid1"), Qt::Key_Down);
    QTest::keyClick(Widget<TFileGrid>(*m.page(), "grid1"), Qt::Key_Space);
    QTest::keyClick(Widget<TFileGrid>(*m.page(), "grid1"), Qt::Key_Down);
    QTest::keyClick(Widget<TFileGrid>(*m.page(), "grid1"), Qt::Key_Space);
    const int first = Widget<TFileGrid>(*m.page(), "grid1")
                          ->currentRow(); // the current row is the second ticked (data rows from 1)
    QVERIFY(m.isChecked(first) && m.isChecked(first + 1));
    // Tab leaves the list for the buttons: check all, uncheck all, download
    const auto focused = [&m] { return m.window->focusWidget(); };
    QTest::keyClick(Widget<TFileGrid>(*m.page(), "grid1"), Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget*>(Widget<QPushButton>(*m.page(), "btnCheckAll")));
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget*>(Widget<QPushButton>(*m.page(), "btnUnCheckAll")));
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget*>(Widget<QPushButton>(*m.page(), "btnDownload")));
    QTest::keyClick(Widget<QPushButton>(*m.page(), "btnDownload"), Qt::Key_Space);
    QVERIFY(m.reaches(TSessionState::RunDone));
    QCOMPARE(m.mark(first), int(TRowState::Done));
    QCOMPARE(m.mark(first + 1), int(TRowState::Done));
    QVERIFY(m.window->focusWidget() != Widget<QToolButton>(*m.window, "btnAbort"));
    // the page's keys: Ctrl+A ticks every row, Ctrl+Shift+A none
    Widget<TFileGrid>(*m.page(), "grid1")->setFocus();
    QTest::keyClick(Widget<TFileGrid>(*m.page(), "grid1"), Qt::Key_A, Qt::ControlModifier);
    QTRY_VERIFY(m.isChecked(1) && m.isChecked(m.rows()));
    QTest::keyClick(Widget<TFileGrid>(*m.page(), "grid1"), Qt::Key_A,
                    Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(!m.model()->AnyTicked());
}

// The announcements are in the Tab order and read with the keyboard; Enter presses the focused
// button, ダウンロード開始 included.
void TestDownload::keyboardReachesTheAnnouncementsAndPressesButtons()
{
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    m.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m.window.get()));
    QVERIFY(m.connectAndList());
    QTRY_COMPARE(m.window->focusWidget(), static_cast<QWidget*>(Widget<TFileGrid>(*m.page(), "grid1")));
    const auto focused = [&m] { return m.window->focusWidget(); };
    QTextBrowser* box = Widget<QTextBrowser>(*m.page(), "htmlbox");
    // Shift+Tab from the list lands in the announcements.
    QTest::keyClick(focused(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), static_cast<QWidget*>(box));
    // The keyboard moves through them, down to their end.
    QScrollBar* bar = box->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), 0);
    QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(box->textCursor().position(), box->document()->characterCount() - 1);
    QVERIFY(bar->value() > 0);
    QVERIFY(box->viewport()->rect().contains(box->cursorRect()));
    QVERIFY(box->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    // And back to the list.
    for (int i = 0; i < 8 && focused() != Widget<TFileGrid>(*m.page(), "grid1"); ++i)
        QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget*>(Widget<TFileGrid>(*m.page(), "grid1")));

    // Enter on すべてチェックする, then keypad Enter on ダウンロード開始.
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget*>(Widget<QPushButton>(*m.page(), "btnCheckAll")));
    QTest::keyClick(focused(), Qt::Key_Return);
    QVERIFY(m.isChecked(1) && m.isChecked(m.rows()));
    Widget<QPushButton>(*m.page(), "btnDownload")->setFocus();
    QTest::keyClick(Widget<QPushButton>(*m.page(), "btnDownload"), Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(m.reaches(TSessionState::RunDone));
    QCOMPARE(m.mark(1), int(TRowState::Done));
}

void TestDownload::abortDuringStalledTransfer()
{
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    m.window->gSettings.gParallel = 1; // the third file waits its turn behind the stalled one
    QVERIFY(m.connectAndList());
    QVERIFY(m.rows() >= 3);
    QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{m.name(2)}}}));
    for (int r = 1; r <= 3; ++r)
        m.setChecked(r, true);
    Widget<QPushButton>(*m.page(), "btnDownload")->setEnabled(true);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, m.window.get(), [&] {
        if (m.mark(1) == int(TRowState::Done) && m.session()->Model()->State(1) == TRowState::Transfer) {
            poll.stop();
            Widget<QToolButton>(*m.window, "btnAbort")->click();
        }
    });
    poll.start(20);
    Widget<QPushButton>(*m.page(), "btnDownload")->click();
    QVERIFY(m.reaches(TSessionState::Idle));
    QCOMPARE(m.mark(1), int(TRowState::Done));
    QCOMPARE(m.mark(2), int(TRowState::Aborted));
    QCOMPARE(m.reason(2), QStringLiteral("中止しました"));
    QCOMPARE(m.mark(3), -1); // never started
    QVERIFY(m.isChecked(3));
    QVERIFY(!QFileInfo::exists(m.target(2)));
    QCOMPARE(m.window->CurrentPage(), TPage::Start);
    QCOMPARE(m.window->CommandState(), TCommandState::Idle);
    QVERIFY(Widget<QLabel>(*m.window, "sta1")->text().isEmpty());
}

// The one-step option: after Connect the list's files are ticked and run without the member, the
// run is recorded as the one-step run and the start page shows it; a run the member starts
// afterwards in the same connection is recorded as theirs.
void TestDownload::oneStepRunsTheNewFilesAlone()
{
    QFile::remove(RunHistoryPath()); // the runs of the tests before
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    m.window->gSettings.gAutoNew = true;
    QSignalSpy started(m.session(), &TConnectionSession::runStarted);
    QSignalSpy ended(m.session(), &TConnectionSession::runEnded);
    QSignalSpy pressed(Widget<QPushButton>(*m.page(), "btnDownload"), &QPushButton::clicked);
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000);
    QCOMPARE(pressed.size(), 0);
    QCOMPARE(m.session()->State(), TSessionState::RunDone);
    QVERIFY(m.rows() > 1);
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0][0].toInt(), m.rows()); // every file of the list
    for (int r = 1; r <= m.rows(); ++r) {
        QVERIFY2(m.mark(r) == int(TRowState::Done), qPrintable(m.name(r)));
        QVERIFY2(QFileInfo(m.target(r)).size() > 0, qPrintable(m.target(r)));
    }

    const auto entries = [] { return ReadRunHistory(RunHistoryPath(), 10).Entries; };
    QTRY_COMPARE(entries().size(), 1);
    const TRunEntry automatic = entries().constLast();
    QCOMPARE(automatic.Start, TRunStart::WindowAuto);
    QCOMPARE(automatic.Counts.Done, m.rows());
    QCOMPARE(automatic.Files.size(), m.rows());
    QCOMPARE(automatic.Provider, 6);
    QCOMPARE(automatic.Course, 1);
    auto* line = Widget<QLabel>(*Widget<TfraStart>(*m.window, "fraStart1"), "lblLastRun");
    QTRY_COMPARE(line->text(), RunText::LastRunLine(automatic));
    QVERIFY(line->text().contains(QStringLiteral("新規 %1件").arg(m.rows())));

    m.setChecked(1, true);
    Widget<QPushButton>(*m.page(), "btnDownload")->click();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 20000);
    QTRY_COMPARE(entries().size(), 2);
    const TRunEntry own = entries().constLast();
    QCOMPARE(own.Start, TRunStart::Window);
    QCOMPARE(own.Counts.Ticked, 1);
    QTRY_COMPARE(line->text(), RunText::LastRunLine(own));
}

void TestDownload::hostileNamesAreNeverWritten()
{
    QVERIFY(sim->SetFaults({{QStringLiteral("hostile_names"), true}}));
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    Widget<QPushButton>(*Widget<TfraStart>(*m.window, "fraStart1"), "radSelect")->click();
    Widget<QPushButton>(*Widget<TfraStart>(*m.window, "fraStart1"),
                        QStringLiteral("chk_") +
                            DataKinds[size_t(DataKindIndex(QStringLiteral("hb")))].code())
        ->click();
    QVERIFY(m.connectAndList());
    // The names as the list shows them: the service's hostile FILE values after the split at "/".
    const QSet<QString> refused = {
        QStringLiteral(".."),
        QStringLiteral("C:evil.lzh"),
        QStringLiteral("rv3_hb\\x.lzh"),
        QStringLiteral("rv3_hb\x07") + QStringLiteral("bell.lzh"),
        QStringLiteral("rv3_hb000101.lzh."),
        QStringLiteral("rv3_hb000101.lzh "),
        QStringLiteral("rv3_hb*.lzh"),
        QStringLiteral("rv3_hb?.lzh"),
        QStringLiteral("rv3_hb\"1\".lzh"),
        QStringLiteral("rv3_hb<1>.lzh"),
        QStringLiteral("rv3_hb|1.lzh"),
        QStringLiteral("CON"),
        QStringLiteral("NUL.lzh"),
        QStringLiteral("lpt1.lzh"),
        QStringLiteral("Com9.lzh"),
        QStringLiteral("rv3_hb") + QString(250, u'9') + QStringLiteral(".lzh"),
    };
    // Its sub-folder ".." only changes the address on the service; the name itself is plain, of
    // no kind, so it stays unticked (a ticked row without a folder ends the run).
    const QString climbing = QStringLiteral("evil_hb.lzh");
    QSet<QString> listedRefused;
    QStringList good;
    for (int r = 1; r <= m.rows(); ++r) {
        if (refused.contains(m.name(r)))
            listedRefused.insert(m.name(r));
        else if (m.name(r) != climbing)
            good << m.name(r);
    }
    QCOMPARE(listedRefused, refused);
    QVERIFY(good.contains(QStringLiteral("rv3_hb261205.lzh"))); // the race Saturday of kTestToday's week
    Widget<QPushButton>(*m.page(), "btnCheckAll")->click();
    m.setChecked(m.rowOf(climbing), false);
    QVERIFY(m.run());
    int refusedRows = 0;
    for (int r = 1; r <= m.rows(); ++r) {
        const QString name = m.name(r);
        const QString tip =
            Widget<TFileGrid>(*m.page(), "grid1")->model()->index(r - 1, 4).data(Qt::ToolTipRole).toString();
        if (refused.contains(name)) {
            ++refusedRows;
            QCOMPARE(m.mark(r), int(TRowState::Failed));
            QVERIFY2(!tip.isEmpty(), qPrintable(name));
            QCOMPARE(tip, RefusedFileNameReason(name));
        } else if (name != climbing) {
            QVERIFY2(m.mark(r) == int(TRowState::Done), qPrintable(name));
            QVERIFY(tip.isEmpty());
        }
        QVERIFY(!m.isChecked(r)); // the run went through every ticked row
    }
    QVERIFY(refusedRows >= refused.size()); // ".." comes twice
    // nothing appeared outside the member's folders, and inside only the good files
    const QDir folder(m.files()[m.rowOf(good.first()) - 1].SaveDir);
    QStringList written = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    written.removeAll(climbing);
    written.sort();
    good.sort();
    QCOMPARE(written, good);
    QVERIFY(!QFileInfo::exists(m.data.filePath(QStringLiteral("files/evil_hb.lzh"))));
    QVERIFY(!QFileInfo::exists(m.data.filePath(QStringLiteral("evil_hb.lzh"))));
    const QStringList top = QDir(m.data.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QCOMPARE(QSet<QString>(top.begin(), top.end()),
             (QSet<QString>{QStringLiteral("files"), QStringLiteral("work")}));
}

void TestDownload::credentialsStayWithTheirHost()
{
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    QVERIFY(m.connectAndList());
    QVERIFY(m.rows() >= 1);
    QVERIFY(sim->Reset()); // a clean log for the transfer alone
    QVERIFY(sim->SetFaults({{QStringLiteral("redirect_foreign"), QJsonArray{m.name(1)}}}));
    m.setChecked(1, true);
    Widget<QPushButton>(*m.page(), "btnDownload")->setEnabled(true);
    QVERIFY(m.run());
    int foreign = 0;
    const auto log = sim->Log();
    QVERIFY2(log, qPrintable(sim->LastError()));
    for (const QJsonValue& value : *log) {
        const QJsonObject request = value.toObject();
        if (request.value(QStringLiteral("host")).toString().startsWith(QLatin1String("localhost"))) {
            ++foreign;
            QVERIFY2(!request.value(QStringLiteral("auth")).toBool(), "credentials went to another host");
        }
    }
    QVERIFY(foreign >= 1);
}

void TestDownload::folderProblems()
{
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    QVERIFY(m.connectAndList());
    QVERIFY(m.rows() >= 3);
    // a folder under a file cannot be made; an empty folder setting ends the run
    QFile blocker(m.data.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TBuiltFileList list;
    list.FFiles = m.files();
    list.FFiles[0].SaveDir = m.data.filePath(QStringLiteral("blocker/sub"));
    list.FFiles[2].SaveDir.clear();
    m.session()->ListBuilt(std::move(list)); // as if the list had come so
    for (int r = 1; r <= 3; ++r)
        m.setChecked(r, true);
    Widget<QPushButton>(*m.page(), "btnDownload")->setEnabled(true);
    InstallMessageDialogs();
    ModalAnswerer answerer;
    QTest::mouseClick(Widget<QPushButton>(*m.page(), "btnDownload"),
                      Qt::LeftButton); // through the application, as a member clicks
    QVERIFY(m.reaches(TSessionState::RunDone));
    QTRY_COMPARE(answerer.seen.size(), 2);
    SetMessageHandler({});
    // the text's message, then the folder it means, and on the next line why it cannot be made
    QCOMPARE(answerer.seen[0].informative,
             m.files()[0].KindName + QStringLiteral("データの保存先フォルダがありません。\r\n") +
                 QDir::toNativeSeparators(m.data.filePath(QStringLiteral("blocker/sub"))) +
                 QStringLiteral("\r\n") + SystemErrorText(ENOTDIR));
    QCOMPARE(answerer.seen[1].title, QStringLiteral("Velmira 2"));
    QCOMPARE(answerer.seen[1].text, QStringLiteral("ディレクトリを作成できません."));
    QVERIFY(m.isChecked(1) && m.mark(1) == -1);
    QCOMPARE(m.mark(2), int(TRowState::Done));
    QVERIFY(m.isChecked(3) && m.mark(3) == -1);
    QVERIFY(Widget<QPushButton>(*m.page(), "btnDownload")->isEnabled());
    QVERIFY(!m.page()->Busy());
    // a run that could not save everything does not say it is complete; the rows left unmarked
    // are not done, as their marks say, not failed
    QCOMPARE(Widget<QLabel>(*m.page(), "lblSetsumei")->text(),
             QStringLiteral(
                 "ダウンロードできなかったファイルがあります。完了 1件・既存 0件・失敗 0件・未実行 2件"));
}

// Catches what would go to the member's browser, by scheme.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    static inline const QStringList kSchemes = {
        QStringLiteral("http"), QStringLiteral("https"),  QStringLiteral("file"),
        QStringLiteral("ftp"),  QStringLiteral("mailto"), QStringLiteral("javascript"),
        QStringLiteral("data"), QStringLiteral("qrc"),    QString()};
    QList<QUrl> opened;
    UrlCatcher()
    {
        for (const QString& scheme : kSchemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlCatcher() override
    {
        for (const QString& scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
public slots:
    void open(const QUrl& url) { opened << url; }
};

void TestDownload::announcementLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("toBrowser");
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1/service-main/info/") << true;
    QTest::newRow("https") << QStringLiteral("https://info.example/news?id=1") << true;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://files.example/x.lzh") << false;
    QTest::newRow("mailto") << QStringLiteral("mailto:someone@example.com") << false;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("data") << QStringLiteral("data:text/html,<b>x</b>") << false;
    QTest::newRow("qrc") << QStringLiteral("qrc:/images/new.svg") << false;
    QTest::newRow("relative") << QStringLiteral("info/index.html") << false;
    QTest::newRow("http without host") << QStringLiteral("http:/etc/passwd") << false;
}

void TestDownload::announcementLinks()
{
    QFETCH(QString, link);
    QFETCH(bool, toBrowser);
    Member m(6, 1);
    QTextBrowser* box = Widget<QTextBrowser>(*m.page(), "htmlbox");
    const QString html =
        QStringLiteral("<p>お知らせ <a href=\"%1\">こちら</a></p>").arg(link.toHtmlEscaped());
    m.page()->SetAnnouncements(html);
    const QString shown = box->toPlainText();
    UrlCatcher catcher;
    // the box never follows a link itself
    QVERIFY(!box->openLinks());
    QVERIFY(!box->openExternalLinks());
    emit box->anchorClicked(QUrl(link));
    QCOMPARE(catcher.opened.size(), toBrowser ? 1 : 0);
    if (toBrowser)
        QCOMPARE(catcher.opened.first(), QUrl(link));
    QVERIFY(box->source().isEmpty());
    QCOMPARE(box->toPlainText(), shown);
}

void TestDownload::announcementsLoadNothing()
{
    Member m(6, 1);
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("secret.png"));
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(picture));
    QTextBrowser* box = Widget<QTextBrowser>(*m.page(), "htmlbox");
    const auto carries = [](const QVariant& v) {
        return !v.value<QImage>().isNull() || !v.toByteArray().isEmpty() || !v.toString().isEmpty();
    };
    // a plain text browser would read the member's file
    QTextBrowser plain;
    QVERIFY(carries(plain.loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(picture))));
    for (const QUrl& url : {QUrl::fromLocalFile(picture), QUrl(QStringLiteral("qrc:/images/new.svg")),
                            QUrl(QStringLiteral("http://127.0.0.1:1/x.png"))}) {
        QVERIFY(!carries(box->loadResource(QTextDocument::ImageResource, url)));
        QVERIFY(!carries(box->loadResource(QTextDocument::StyleSheetResource, url)));
        QVERIFY(!carries(box->loadResource(QTextDocument::HtmlResource, url)));
    }
    const QUrl url = QUrl::fromLocalFile(picture);
    m.page()->SetAnnouncements(QStringLiteral("<img src=\"%1\">").arg(url.toString()));
    QVERIFY(!carries(box->document()->resource(QTextDocument::ImageResource, url)));
}

void TestDownload::longListTicksAndMarks()
{
    // The page over a list far longer than the service's, without the service.
    Member m(6, 1);
    TfraDownload* page = m.page();
    const int count = 20000;
    TBuiltFileList list;
    for (int i = 0; i < count; ++i)
        list.FFiles.append(TVelm{QStringLiteral("rv3_hb%1.lzh").arg(i, 6, 10, QLatin1Char('0')),
                                 QStringLiteral("出馬表"), QStringLiteral("/x"), QString()});
    list.Latest = QStringList{QStringLiteral("rv3_hb000007.lzh"), QStringLiteral("rv3_hb019999.lzh")};
    page->ResetForSearch();
    m.session()->ListBuilt(std::move(list));
    QCOMPARE(Widget<TFileGrid>(*page, "grid1")->rowCount(), count);
    QCOMPARE(Widget<TFileGrid>(*page, "grid1")->text(7, 1), QStringLiteral("rv3_hb000007.lzh"));
    QVERIFY(Widget<TFileGrid>(*page, "grid1")->model()->index(7, 1).data(TRunModel::LatestRole).toBool());
    QVERIFY(
        Widget<TFileGrid>(*page, "grid1")->model()->index(count - 1, 1).data(TRunModel::LatestRole).toBool());
    QVERIFY(!Widget<TFileGrid>(*page, "grid1")->model()->index(8, 1).data(TRunModel::LatestRole).toBool());
    QVERIFY(!m.model()->AnyTicked());
    Widget<QPushButton>(*page, "btnCheckAll")->click();
    QVERIFY(m.model()->AnyTicked());
    QVERIFY(m.isChecked(1) && m.isChecked(count));
    QVERIFY(Widget<QPushButton>(*page, "btnDownload")->isEnabled());
    m.setChecked(5, false);
    QVERIFY(!m.isChecked(5));
    QVERIFY(Widget<QPushButton>(*page, "btnDownload")->isEnabled());
    Widget<QPushButton>(*page, "btnUnCheckAll")->click();
    QVERIFY(!m.model()->AnyTicked());
    QVERIFY(!Widget<QPushButton>(*page, "btnDownload")->isEnabled());
    // the last tick taken away disables the download button
    m.setChecked(count, true);
    QVERIFY(Widget<QPushButton>(*page, "btnDownload")->isEnabled());
    m.setChecked(count, false);
    QVERIFY(!Widget<QPushButton>(*page, "btnDownload")->isEnabled());
    // Space ticks the current row
    Widget<TFileGrid>(*page, "grid1")
        ->setCurrentIndex(Widget<TFileGrid>(*page, "grid1")->model()->index(3, 1));
    QTest::keyClick(Widget<TFileGrid>(*page, "grid1"), Qt::Key_Space);
    QVERIFY(m.isChecked(4));
    QVERIFY(Widget<QPushButton>(*page, "btnDownload")->isEnabled());
    // a new list starts without ticks
    TBuiltFileList next;
    next.FFiles = m.files().mid(0, 10);
    m.session()->ListBuilt(std::move(next));
    QCOMPARE(Widget<TFileGrid>(*page, "grid1")->rowCount(), 10);
    QVERIFY(!m.model()->AnyTicked());
    QVERIFY(!Widget<QPushButton>(*page, "btnDownload")->isEnabled());
    QVERIFY(!Widget<TFileGrid>(*page, "grid1")->model()->index(7, 1).data(TRunModel::LatestRole).toBool());
}

void TestDownload::closeDuringARunAsks_data()
{
    QTest::addColumn<bool>("quit");
    QTest::newRow("stop and quit") << true;
    QTest::newRow("keep downloading") << false;
}

// Closing the window during a run asks; quitting ends the program once the transfer has answered,
// keeping lets the run finish and the program stays.
void TestDownload::closeDuringARunAsks()
{
    QFETCH(bool, quit);
    // the second file holds the run up until it is given up (quickly: this case is not about it)
    TTransferOptions options = Member::QuickRetries();
    options.StallTimeoutMs = 1500;
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"), options);
    QVERIFY(m.connectAndList());
    QVERIFY(m.rows() >= 3);
    QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{m.name(2)}}}));
    for (int r = 1; r <= 3; ++r)
        m.setChecked(r, true);
    Widget<QPushButton>(*m.page(), "btnDownload")->setEnabled(true);
    QSignalSpy started(m.session(), &TConnectionSession::fileStarted);
    Widget<QPushButton>(*m.page(), "btnDownload")->click();
    QTRY_VERIFY_WITH_TIMEOUT(started.contains({1}) && m.mark(1) == int(TRowState::Done), 20000);
    QList<TSessionState> states;
    QObject::connect(m.session(), &TConnectionSession::stateChanged, m.window.get(),
                     [&](TSessionState state) { states << state; });
    bool visibleWhenIdle = false;
    QObject::connect(m.session(), &TConnectionSession::stateChanged, m.window.get(),
                     [&](TSessionState state) {
                         if (state == TSessionState::Idle)
                             visibleWhenIdle = m.window->isVisible();
                     });

    BoxPresser presser(quit ? kQuit : kKeep);
    QVERIFY(!m.window->close()); // asked, not closed at once
    QTRY_COMPARE_WITH_TIMEOUT(presser.said, QStringList{TfrmVelmira::QuitDuringRunQuestion()}, 10000);
    if (quit) {
        QTRY_VERIFY_WITH_TIMEOUT(!m.window->isVisible(), 20000);
        QCOMPARE(states.value(0), TSessionState::Ending); // the transfer was cut ...
        QVERIFY(visibleWhenIdle);                         // ... and answered before the window went
        QCOMPARE(m.session()->State(), TSessionState::Idle);
        QCOMPARE(m.mark(1), int(TRowState::Done));
        QCOMPARE(m.mark(2), int(TRowState::Aborted));
        QVERIFY(!QFileInfo::exists(m.target(2)));
    } else {
        QCOMPARE(m.session()->State(), TSessionState::Running);
        QVERIFY(m.reaches(TSessionState::RunDone));
        QVERIFY(m.window->isVisible());
        QCOMPARE(m.mark(3), int(TRowState::Done)); // the run went to its end
    }
}

void TestDownload::closeQuestionOutlivesTheRun_data()
{
    QTest::addColumn<bool>("quit");
    QTest::newRow("quit") << true;
    QTest::newRow("keep") << false;
}

// The run ends while the close question is still up: the answer still counts. Quitting ends the
// program at once (there is nothing left to stop); keeping leaves the ended run on the screen.
void TestDownload::closeQuestionOutlivesTheRun()
{
    QFETCH(bool, quit);
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    QVERIFY(m.connectAndList());
    QVERIFY(m.rows() >= 2);
    // Half a second on the wire: long enough to ask, short enough to end under the question.
    const auto info = sim->GeneratedFile(m.name(1));
    QVERIFY2(info, qPrintable(sim->LastError()));
    QVERIFY(sim->SetFaults(
        {{QStringLiteral("slow"), QJsonObject{{m.name(1), std::max<qint64>(4096, info->first * 2)}}}}));
    m.setChecked(1, true);
    Widget<QPushButton>(*m.page(), "btnDownload")->setEnabled(true);
    Widget<QPushButton>(*m.page(), "btnDownload")->click();
    QVERIFY(m.reaches(TSessionState::Running));
    QVERIFY(!m.window->close());
    QMessageBox* box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())), 10000);
    QCOMPARE(box->informativeText(), TfrmVelmira::QuitDuringRunQuestion());
    QVERIFY(m.reaches(TSessionState::RunDone)); // the question is still up
    QCOMPARE(QApplication::activeModalWidget(), box);
    QCOMPARE(m.mark(1), int(TRowState::Done));
    for (QAbstractButton* button : box->buttons())
        if (button->text() == (quit ? kQuit : kKeep))
            button->click();
    if (quit) {
        QTRY_VERIFY_WITH_TIMEOUT(!m.window->isVisible(), 10000);
    } else {
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(m.window->isVisible());
        QCOMPARE(m.session()->State(), TSessionState::RunDone);
    }
    QVERIFY(QFileInfo::exists(m.target(1)));
}

// Close during a run (kept), Abort, Connect, a new run: when that run ends the program is still
// there, and Close is offered through a later run of that connection, not in the next one.
void TestDownload::closeAbortAndRunAgainStaysOpen()
{
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    QVERIFY(m.connectAndList());
    QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{m.name(1)}}}));
    m.setChecked(1, true);
    Widget<QPushButton>(*m.page(), "btnDownload")->setEnabled(true);
    Widget<QPushButton>(*m.page(), "btnDownload")->click();
    QVERIFY(m.reaches(TSessionState::Running));
    QVERIFY(!Widget<QToolButton>(*m.window, "btnClose")
                 ->isEnabled()); // the first run of a connection: Close waits
    {
        BoxPresser presser(kKeep);
        QVERIFY(!m.window->close());
        QTRY_COMPARE_WITH_TIMEOUT(presser.said.size(), 1, 10000);
    }
    Widget<QToolButton>(*m.window, "btnAbort")->click();
    QVERIFY(m.reaches(TSessionState::Idle));
    QCOMPARE(Widget<QProgressBar>(*m.window, "bar1")->value(), 0);
    QCOMPARE(Widget<QProgressBar>(*m.window, "bar2")->value(), 0);
    // the start page's status bar says what the aborted run came to
    QTRY_VERIFY(
        Widget<QLabel>(*m.window, "sta3")
            ->toolTip()
            .startsWith(QStringLiteral("中止しました。完了 0件・既存 0件・中止 1件・失敗 0件・未実行 0件")));
    QVERIFY(sim->Reset());

    QVERIFY(m.connectAndList());
    m.setChecked(2, true);
    Widget<QPushButton>(*m.page(), "btnDownload")->setEnabled(true);
    QVERIFY(m.run());
    QVERIFY(m.window->isVisible());
    QCOMPARE(m.mark(2), int(TRowState::Done));

    // a later run: Close stays offered and asks the same question
    QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{m.name(3)}}}));
    m.setChecked(3, true);
    Widget<QPushButton>(*m.page(), "btnDownload")->setEnabled(true);
    Widget<QPushButton>(*m.page(), "btnDownload")->click();
    QVERIFY(m.reaches(TSessionState::Running));
    QVERIFY(Widget<QToolButton>(*m.window, "btnClose")->isEnabled());
    QVERIFY(Widget<QAction>(*m.window, "mnuClose")->isEnabled());
    BoxPresser presser(kKeep);
    Widget<QToolButton>(*m.window, "btnClose")->click();
    QTRY_COMPARE_WITH_TIMEOUT(presser.said, QStringList{TfrmVelmira::QuitDuringRunQuestion()}, 10000);
    QVERIFY(m.window->isVisible());
    Widget<QToolButton>(*m.window, "btnAbort")->click();
    QVERIFY(m.reaches(TSessionState::Idle));
    QVERIFY(m.window->isVisible());

    // a new connection has no run behind it, though the last one had: Close waits again
    QVERIFY(sim->Reset());
    QVERIFY(m.connectAndList());
    QCOMPARE(m.window->CommandState(), TCommandState::Connected);
    QVERIFY(!Widget<QToolButton>(*m.window, "btnClose")->isEnabled());
}

// The credit check runs on the start page: its Abort has no page to push back from.
void TestDownload::abortOfTheCreditCheckStaysOnTheStartPage()
{
    QVERIFY(sim->SetFaults(
        {{QStringLiteral("stall"), QJsonArray{QStringLiteral("/service-main/credit/m3-member/")}}}));
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QVERIFY(m.reaches(TSessionState::CheckingCredit));
    QCOMPARE(m.window->CurrentPage(), TPage::Start);
    Widget<QToolButton>(*m.window, "btnAbort")->click();
    QVERIFY(Widget<QWidget>(*m.window, "pnlMain")->findChildren<TPushTransition*>().isEmpty());
    QCOMPARE(m.window->CurrentPage(), TPage::Start);
    QVERIFY(m.reaches(TSessionState::Idle));
    QCOMPARE(m.window->CommandState(), TCommandState::Idle);
}

// What the member can do with a row after a run: open its file or its folder (through the
// desktop's handler), tick the failed rows again, copy a reason; double-click and Enter reveal.
void TestDownload::rowsOpenRevealTickAgainAndCopy()
{
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    QVERIFY(m.connectAndList());
    QVERIFY(m.rows() >= 5);
    QVERIFY(sim->SetFaults({{QStringLiteral("status"), QJsonObject{{m.name(2), 404}, {m.name(4), 500}}}}));
    for (int r = 1; r <= 5; ++r)
        m.setChecked(r, true);
    QVERIFY(m.run());
    QCOMPARE(m.mark(1), int(TRowState::Done));
    QCOMPARE(m.mark(2), int(TRowState::Failed));
    QVERIFY(!m.model()->AnyTicked());

    UrlCatcher catcher;
    // The disk is asked off the window's thread: what it said has come back.
    const auto diskAnswered = [] {
        const bool idle =
            QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
        QCoreApplication::processEvents();
        return idle;
    };
    // the menu of a done row: open the file, open its folder
    const auto pick = [&m](int row, const char* action) {
        bool shown = false;
        bool found = false;
        bool enabled = false;
        m.page()->RowMenuShown = [&](QMenu* menu) {
            shown = true;
            auto* chosen = menu->findChild<QAction*>(QLatin1String(action));
            found = chosen != nullptr;
            enabled = found && chosen->isEnabled();
            QTimer::singleShot(0, menu, [menu, chosen] {
                if (chosen && chosen->isEnabled())
                    chosen->trigger();
                menu->close();
            });
        };
        m.page()->ShowRowMenu(QPoint(0, 0), row - 1);
        const bool came = QTest::qWaitFor([&shown] { return shown; }, 5000);
        m.page()->RowMenuShown = {};
        return came && found && enabled;
    };
    QVERIFY(pick(1, "actOpenFile"));
    QTRY_COMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(m.target(1))});
    QVERIFY(pick(1, "actOpenFolder"));
    QTRY_COMPARE(catcher.opened.size(), 2);
    QCOMPARE(catcher.opened.last(), QUrl::fromLocalFile(m.files()[0].SaveDir));
    // a failed row has no file to open, and its reason to copy
    QVERIFY(!pick(2, "actOpenFile"));
    QVERIFY(pick(2, "actCopyReason"));
    // the reason copied starts with the file it is about
    QCOMPARE(QGuiApplication::clipboard()->text(), m.name(2) + QStringLiteral(": ") + m.reason(2));
    QVERIFY(!m.reason(2).isEmpty());
    // tick the failed rows again: exactly those
    QVERIFY(pick(1, "actTickFailed"));
    for (int r = 1; r <= m.rows(); ++r)
        QCOMPARE(m.isChecked(r), r == 2 || r == 4);
    QVERIFY(Widget<QPushButton>(*m.page(), "btnDownload")->isEnabled());

    // double-click and Enter on a done row reveal its folder; on a failed row nothing opens
    const int before = int(catcher.opened.size());
    emit Widget<TFileGrid>(*m.page(), "grid1")
        ->doubleClicked(Widget<TFileGrid>(*m.page(), "grid1")->model()->index(0, 1));
    QTRY_COMPARE(catcher.opened.size(), before + 1);
    Widget<TFileGrid>(*m.page(), "grid1")
        ->setCurrentIndex(Widget<TFileGrid>(*m.page(), "grid1")->model()->index(1, 1));
    QTest::keyClick(Widget<TFileGrid>(*m.page(), "grid1"), Qt::Key_Return);
    QVERIFY(diskAnswered());
    QCOMPARE(catcher.opened.size(), before + 1);
    // the current row's reason, where the keyboard reaches it
    QCOMPARE(Widget<QLabel>(*m.page(), "lblReason")->toolTip(),
             m.name(2) + QStringLiteral(": ") + m.reason(2));
    QVERIFY(Widget<QLabel>(*m.page(), "lblReason")->text().startsWith(m.name(2)));
    // the row the member is on is the list's selection, drawn as one
    QCOMPARE(Widget<TFileGrid>(*m.page(), "grid1")->selectionModel()->selectedRows(),
             QModelIndexList{m.model()->index(1, 0)});
    QCOMPARE(Widget<QLabel>(*m.page(), "lblReason")->focusPolicy(), Qt::TabFocus);
    Widget<TFileGrid>(*m.page(), "grid1")
        ->setCurrentIndex(Widget<TFileGrid>(*m.page(), "grid1")->model()->index(0, 1));
    QTest::keyClick(Widget<TFileGrid>(*m.page(), "grid1"), Qt::Key_Enter);
    QTRY_COMPARE(catcher.opened.size(), before + 2);
    QVERIFY(Widget<QLabel>(*m.page(), "lblReason")->text().isEmpty());
    QCOMPARE(Widget<QLabel>(*m.page(), "lblReason")->focusPolicy(), Qt::NoFocus);
}

// A desktop that cannot open a row's file or folder: the member is told which, never nothing.
void TestDownload::rowActionsTellWhatDidNotOpen()
{
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    QVERIFY(m.connectAndList());
    m.setChecked(1, true);
    QVERIFY(m.run());
    QCOMPARE(m.mark(1), int(TRowState::Done));
    TDesktopWatch desktop([](const QUrl&) { return false; });
    const QStringList& told = desktop.told;
    // a double-click reveals the folder; the file itself through the row's action
    emit Widget<TFileGrid>(*m.page(), "grid1")->doubleClicked(m.model()->index(0, TRunModel::colName));
    QTRY_COMPARE(told, QStringList{FolderNotOpenedMessage(QFileInfo(m.target(1)).absolutePath())});
    m.page()->OpenRow(0, false, true);
    QTRY_COMPARE(told.size(), 2);
    QCOMPARE(told[1], FileNotOpenedMessage(m.target(1)));
    QVERIFY(told[1].contains(QDir::toNativeSeparators(m.target(1))));
}

// Ten files of a kind whose folder is a regular file: one message, ten rows that say why.
void TestDownload::missingFolderIsToldOncePerKind()
{
    Member m(6, 1, QStringLiteral("demo"), QStringLiteral("velmira"));
    QVERIFY(m.connectAndList());
    QVERIFY(m.rows() >= 12);
    QFile blocker(m.data.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TBuiltFileList list;
    list.FFiles = m.files().mid(0, 12);
    for (int i = 0; i < 10; ++i) {
        list.FFiles[i].KindName = QStringLiteral("騎手");
        list.FFiles[i].SaveDir = blocker.fileName();
    }
    m.session()->ListBuilt(std::move(list));
    for (int r = 1; r <= 12; ++r)
        m.setChecked(r, true);
    Widget<QPushButton>(*m.page(), "btnDownload")->setEnabled(true);
    InstallMessageDialogs();
    ModalAnswerer answerer;
    QTest::mouseClick(Widget<QPushButton>(*m.page(), "btnDownload"), Qt::LeftButton);
    QVERIFY(m.reaches(TSessionState::RunDone));
    SetMessageHandler({});
    QCOMPARE(answerer.seen.size(), 1);
    QVERIFY(answerer.seen[0].informative.startsWith(
        QStringLiteral("騎手データの保存先フォルダがありません。\r\n")));
    for (int r = 1; r <= 10; ++r) {
        QCOMPARE(m.reason(r), QStringLiteral("騎手データの保存先フォルダがありません。"));
        QCOMPARE(m.mark(r), -1);
        QVERIFY(m.isChecked(r)); // left ticked for another try
    }
    QCOMPARE(m.mark(11), int(TRowState::Done));
    QCOMPARE(m.mark(12), int(TRowState::Done));
}

int main(int argc, char* argv[])
{
    TTestHome home;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // the web engine shares the GL context
    TVelmiraApplication app(argc, argv);
    TestDownload test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_download.moc"
