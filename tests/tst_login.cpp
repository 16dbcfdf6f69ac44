// End to end through the real window, the embedded browser and the local service: every
// provider's road from Connect to the download list.
#include "ServiceSim.h"
#include "TestMain.h"
#include "TestSupport.h"

#include "app/HelpWindow.h"
#include "app/MessageDialogs.h"
#include "app/VelmiraApplication.h"
#include "app/uniVelmira.h"
#include "login/LoginDriver.h"
#include "session/RunHistory.h"
#include "session/RunText.h"
#include "ui/DesktopOpener.h"
#include "ui/uniBrowser.h"
#include "ui/uniDownload.h"
#include "ui/uniOption.h"
#include "ui/uniStart.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonArray>
#include <QPlatformSurfaceEvent>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QWindow>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#include <QLabel>
#include <QTableWidget>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

constexpr int kWait = 20000;

// Receives what the program opens in the member's default browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// A member's window on the login page's side.
struct Member : MemberWindow
{
    using MemberWindow::MemberWindow;
    TfraBrowser* login() const { return Widget<TfraBrowser>(*window, "fraBrowser1"); }
    QString instruction() const { return Widget<QLabel>(*login(), "lblSetsumei")->text(); }
    // The connection still waits for the provider's pages to prove the login.
    bool loggingIn() const { return window->Session()->State() == TSessionState::LoggingIn; }

    // Runs a script in the login page and waits for its answer.
    QVariant js(const QString& script) const
    {
        auto* view = login()->findChild<QWebEngineView*>(QStringLiteral("WebBrowser1"));
        if (!view)
            return {};
        QVariant result;
        bool done = false;
        view->page()->runJavaScript(script, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        if (!QTest::qWaitFor([&done] { return done; }, 5000))
            return {};
        return result;
    }
    QString value(const QString& name) const
    {
        return js(QStringLiteral(
                      "(function(){var e=document.getElementsByName('%1')[0];return e?e.value:'<none>';})()")
                      .arg(name))
            .toString();
    }
    // The member presses the page's submit button.
    void press() const
    {
        js(QStringLiteral("(function(){var b=document.querySelector('input[type=submit],button');"
                          "if(b){b.click();return true;}return false;})()"));
    }
};

const QString kLoginText =
    QStringLiteral("ユーザーIDとパスワードを入力し、[ログイン]ボタンを押してください。");
} // namespace

class TestLogin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void roads_data();
    void roads();
    void oneStepAfterTheLogin_data();
    void oneStepAfterTheLogin();
    void niftyNeedsItsTitle();
    void bitCashUnregistered_data();
    void bitCashUnregistered();
    void walletNoMembership();
    void walletTopPageAborts();
    void addressTidiedAfterLoading_data();
    void addressTidiedAfterLoading();
    void loginPageFails_data();
    void loginPageFails();
    void pageDialogsSpeakJapanese();
    void firstConnectKeepsTheWindow();
    void openGlOnlyWhereLoginPagesAre_data();
    void openGlOnlyWhereLoginPagesAre();
    void abortWhileLoadingThenFreshConnect();
    void frameTitlesAreTheTexts();
    void fixedWindowsOfferNoMaximise();

private:
    std::unique_ptr<TServiceSim> sim;
    UrlCatcher catcher;
};

void TestLogin::initTestCase()
{
    sim = std::make_unique<TServiceSim>();
    QVERIFY2(sim->IsRunning(), "the local service did not start");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
}

void TestLogin::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestLogin::init()
{
    QVERIFY(sim->Reset());
    catcher.urls.clear();
}

void TestLogin::roads_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<int>("course");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("idField");   // where the user ID must appear
    QTest::addColumn<QString>("passField"); // where the password must appear
    QTest::addColumn<QString>("instruction");
    QTest::addColumn<QString>("typedUser"); // what the member types where nothing stored arrives
    QTest::addColumn<QString>("typedPassword");
    const struct
    {
        int provider;
        const char* user;
        const char* pass;
        const char* idField;
        const char* passField;
        const char* instruction;
        const char* typedUser = "";
        const char* typedPass = "";
    } roads[] = {
        {0, "bg_demo", "velmira", "BiglobeId", "BiglobePwd",
         "ユーザーIDとパスワードを入力し、[ログイン]ボタンを押してください。"},
        {1, "nf_demo", "velmira", "username", "password",
         "@nifty IDとパスワードを入力し、[ログイン]ボタンを押してください。"},
        {2, "sn_demo", "velmira", "usr_id", "passwd",
         "ユーザーIDとパスワードを入力し、[ログイン]ボタンを押してください。"},
        // OCN and WebMoney get nothing stored, here the ID and password of a former credit-billing
        // member: the member types them on the page
        {3, "demo", "velmira", "ID", "IDPWD", "IDとパスワードを入力し、[確認]ボタンを押してください。",
         "ocn_demo", "velmira"},
        {4, "demo", "velmira", "", "", "WebMoneyプリペイド番号入力し、決済を完了してください。",
         "1111222233334444"},
        {5, "", "", "CARD_NUMBER1", "", "BitCashのひらがなIDを入力し、[ログイン]ボタンを押してください。"},
        {7, "y_demo", "velmira", "login", "passwd",
         "Yahoo! JAPAN IDとパスワードを入力し、[ログイン]ボタンを押してください。"},
    };
    for (const auto& road : roads)
        for (int course : {0, 2})
            QTest::addRow("%s %s", ProviderNames(road.provider).toUtf8().constData(), course == 0 ? "A" : "C")
                << road.provider << course << QString::fromUtf8(road.user) << QString::fromUtf8(road.pass)
                << QString::fromUtf8(road.idField) << QString::fromUtf8(road.passField)
                << QString::fromUtf8(road.instruction) << QString::fromUtf8(road.typedUser)
                << QString::fromUtf8(road.typedPass);
}

void TestLogin::roads()
{
    QFETCH(int, provider);
    QFETCH(int, course);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, idField);
    QFETCH(QString, passField);
    QFETCH(QString, instruction);
    QFETCH(QString, typedUser);
    QFETCH(QString, typedPassword);
    Member m(provider, course, user, password);
    TNaviSettings& s = m.window->gSettings;
    s.gBitCash = QStringLiteral("あいうえ;かきくけ;さしすせ;たちつて");
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QCOMPARE(m.window->CurrentPage(), TPage::Login);
    QCOMPARE(m.window->CommandState(), TCommandState::Connected);
    QVERIFY(m.login()->findChild<QWebEngineView*>(QStringLiteral("WebBrowser1")));

    if (provider == pvWallet) {
        // the index page, reduced to its login button
        QTRY_COMPARE_WITH_TIMEOUT(m.instruction(),
                                  QStringLiteral("ボタンを押して、ログインページへ進んでください。"), kWait);
        QVERIFY(m.js(QStringLiteral("document.body.innerHTML.indexOf('こちら') >= 0")).toBool());
        m.press();
    }
    QTRY_VERIFY2_WITH_TIMEOUT(
        m.instruction() == instruction,
        qPrintable(
            QStringLiteral("on %1: %2")
                .arg(Widget<QWebEngineView>(*m.login(), "WebBrowser1")->url().toString(), m.instruction())),
        kWait);
    // the stored credentials are in the right inputs
    if (provider == pvBitCash) {
        const QStringList parts = s.gBitCash.split(QLatin1Char(';'));
        for (int k = 0; k < 4; ++k)
            QCOMPARE(m.value(QStringLiteral("CARD_NUMBER%1").arg(k + 1)), parts[k]);
    } else if (provider == pvWebMoney) {
        const QString number = QStringLiteral("document.querySelector('input[type=text]:not([name])')");
        QCOMPARE(m.js(number + QStringLiteral(".value")).toString(), QString());
        m.js(number + QStringLiteral(".value = '%1'").arg(typedUser));
    } else if (!typedUser.isEmpty()) {
        QCOMPARE(m.value(idField), QString());
        QCOMPARE(m.value(passField), QString());
        m.js(QStringLiteral("document.getElementsByName('%1')[0].value = '%2'").arg(idField, typedUser));
        m.js(
            QStringLiteral("document.getElementsByName('%1')[0].value = '%2'").arg(passField, typedPassword));
    } else {
        // The line comes first, the values just after it (the Yahoo! JAPAN page is adjusted
        // between the two).
        QTRY_COMPARE_WITH_TIMEOUT(m.value(idField), user, kWait);
        QCOMPARE(m.value(passField), password);
    }
    if (provider == pvWallet) {
        QVERIFY(m.js(QStringLiteral("document.getElementById('persistent').disabled && "
                                    "!document.getElementById('persistent').checked"))
                    .toBool());
        QVERIFY(m.js(QStringLiteral("Array.prototype.every.call(document.links, "
                                    "function(a){return a.target=='_blank';})"))
                    .toBool());
    }
    m.press();
    if (provider == pvWallet) {
        QTRY_COMPARE_WITH_TIMEOUT(
            m.instruction(), QStringLiteral("「注意事項」を確認した後、[同意する]ボタンを押してください。"),
            kWait);
        m.press();
    }
    // the login completes and the list appears
    QTRY_COMPARE_WITH_TIMEOUT(m.window->CurrentPage(), TPage::Download, kWait);
    QCOMPARE(Widget<QLabel>(*m.window, "sta1")->text(), ProviderNames(provider));
    QCOMPARE(Widget<QLabel>(*m.window, "sta2")->text(), CourseNames(course));
    QTRY_VERIFY_WITH_TIMEOUT(
        Widget<TFileGrid>(*Widget<TfraDownload>(*m.window, "fraDownload1"), "grid1")->rowCount() > 0, kWait);
    QVERIFY(!m.loggingIn());
    QTRY_COMPARE_WITH_TIMEOUT(Widget<QWebEngineView>(*m.login(), "WebBrowser1")->url().toString(),
                              QStringLiteral("about:blank"), kWait);
}

void TestLogin::oneStepAfterTheLogin_data()
{
    QTest::addColumn<bool>("abort");      // the member aborts while a file is on its way
    QTest::addColumn<bool>("unattended"); // started by velmira --download-new, not by Connect
    QTest::newRow("to the end") << false << false;
    QTest::newRow("aborted") << true << false;
    QTest::newRow("velmira --download-new") << false << true;
}

// The one-step option with a provider whose login has pages: the member connects and logs in on
// the provider's page; then every file of the list is ticked and the run starts by itself, without
// the download button, and ends with every file done. Abort stops it as it stops any run. Either
// way the run is recorded as the one-step run and shown on the start page.
void TestLogin::oneStepAfterTheLogin()
{
    QFETCH(bool, abort);
    QFETCH(bool, unattended);
    // The list's last file on the tests' day (kTestToday: the latest race day is 2026-12-06).
    const QString stalled = QStringLiteral("rv3_lb261206.lzh");
    if (abort)
        QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{stalled}}}));
    QFile::remove(RunHistoryPath()); // the runs of the tests before
    Member m(pvBiglobe, 0, QStringLiteral("bg_demo"), QStringLiteral("velmira"));
    m.window->gSettings.gAutoNew = !unattended; // the unattended start needs no option
    TConnectionSession* session = m.window->Session();
    TRunModel* model = session->Model();
    QSignalSpy started(session, &TConnectionSession::runStarted);
    QSignalSpy ended(session, &TConnectionSession::runEnded);
    QSignalSpy pressed(Widget<QPushButton>(*Widget<TfraDownload>(*m.window, "fraDownload1"), "btnDownload"),
                       &QPushButton::clicked);

    if (unattended)
        m.window->DownloadNewAlone(); // the window as velmira --download-new opens it
    else
        Widget<QToolButton>(*m.window, "btnConnect")->click();
    QCOMPARE(m.window->CurrentPage(), TPage::Login);
    QTRY_COMPARE_WITH_TIMEOUT(m.instruction(), kLoginText, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m.value(QStringLiteral("BiglobeId")), QStringLiteral("bg_demo"), kWait);
    QVERIFY(started.isEmpty()); // nothing runs before the member has logged in
    m.press();
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, kWait);
    QCOMPARE(m.window->CurrentPage(), TPage::Download);
    const int rows = model->Count();
    QVERIFY(rows > 1);
    QCOMPARE(started[0][0].toInt(), rows); // every file of the list
    const auto target = [&](int row) {
        return model->Entry(row).SaveDir + QLatin1Char('/') + model->Entry(row).FileName;
    };

    int stalledRow = -1;
    for (int r = 0; r < rows; ++r)
        if (model->Entry(r).FileName == stalled)
            stalledRow = r;
    QVERIFY(stalledRow >= 0);
    if (abort) {
        // Every other file done, the stalled one held on the network.
        const auto othersDone = [&] {
            for (int r = 0; r < rows; ++r)
                if (r != stalledRow && model->State(r) != TRowState::Done)
                    return false;
            return model->State(stalledRow) == TRowState::Transfer;
        };
        QTRY_VERIFY_WITH_TIMEOUT(othersDone(), kWait);
        Widget<QToolButton>(*m.window, "btnAbort")->click();
        QTRY_COMPARE_WITH_TIMEOUT(session->State(), TSessionState::Idle, kWait);
        QCOMPARE(m.window->CurrentPage(), TPage::Start);
        QCOMPARE(model->State(stalledRow), TRowState::Aborted);
        QVERIFY(!QFileInfo::exists(target(stalledRow)));
        QVERIFY(ended.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kWait);
        QCOMPARE(session->State(), TSessionState::RunDone);
        for (int r = 0; r < rows; ++r) {
            QVERIFY2(model->State(r) == TRowState::Done, qPrintable(model->Entry(r).FileName));
            QVERIFY2(QFileInfo(target(r)).size() > 0, qPrintable(target(r)));
        }
        QCOMPARE(session->LastRun().Done, rows);
    }
    QCOMPARE(pressed.size(), 0);

    const auto entries = [] { return ReadRunHistory(RunHistoryPath(), 10).Entries; };
    QTRY_COMPARE_WITH_TIMEOUT(entries().size(), 1, kWait);
    const TRunEntry run = entries().constLast();
    QCOMPARE(run.Start, unattended ? TRunStart::Unattended : TRunStart::WindowAuto);
    QCOMPARE(run.Counts.Ticked, rows);
    QCOMPARE(run.Counts.Stop, abort ? TRunStop::Aborted : TRunStop::None);
    int done = 0;
    for (int r = 0; r < rows; ++r)
        done += model->State(r) == TRowState::Done ? 1 : 0;
    QCOMPARE(done, abort ? rows - 1 : rows);
    QCOMPARE(run.Counts.Done, done);
    QCOMPARE(run.Counts.Aborted, abort ? 1 : 0);
    auto* line = Widget<QLabel>(*Widget<TfraStart>(*m.window, "fraStart1"), "lblLastRun");
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), RunText::LastRunLine(run), kWait);
    QCOMPARE(line->text().endsWith(QStringLiteral("・中止")), abort);
}

void TestLogin::niftyNeedsItsTitle()
{
    QVERIFY(sim->SetFaults({{QStringLiteral("nifty_no_title"), true}}));
    Member m(pvNifty, 1, QStringLiteral("nf_demo"), QStringLiteral("velmira"));
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        m.instruction(), QStringLiteral("@nifty IDとパスワードを入力し、[ログイン]ボタンを押してください。"),
        kWait);
    m.press();
    QSignalSpy loaded(Widget<QWebEngineView>(*m.login(), "WebBrowser1"), &QWebEngineView::loadFinished);
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && Widget<QWebEngineView>(*m.login(), "WebBrowser1")
                                                      ->url()
                                                      .toString()
                                                      .contains(QLatin1String("m3-member")),
                             kWait);
    m.js(QStringLiteral("document.readyState"));     // every answer the page owed has come back
    QCOMPARE(m.window->CurrentPage(), TPage::Login); // the member page alone proves nothing for @nifty
    QVERIFY(m.loggingIn());
}

void TestLogin::bitCashUnregistered_data()
{
    QTest::addColumn<bool>("desktopOpens");
    QTest::newRow("the registration page opens") << true;
    QTest::newRow("the desktop cannot open it") << false;
}

void TestLogin::bitCashUnregistered()
{
    QFETCH(bool, desktopOpens);
    QStringList told;
    if (!desktopOpens) {
        SetDesktopOpener([this](const QUrl& url) {
            catcher.urls << url;
            return false;
        });
        SetMessageHandler([&told](TMessageKind, const QString& text) { told << text; });
    }
    const auto restore = qScopeGuard([] {
        SetDesktopOpener({});
        SetMessageHandler({});
    });
    Member m(pvBitCash, 0);
    m.window->gSettings.gBitCash = QStringLiteral("らりるれ;わをんあ;いうえお;かきくけ");
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        m.instruction(), QStringLiteral("BitCashのひらがなIDを入力し、[ログイン]ボタンを押してください。"),
        kWait);
    QTimer yes; // the member answers Yes
    connect(&yes, &QTimer::timeout, this, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QStringLiteral("はい(&Y)"))
                    b->click();
    });
    yes.start(20);
    m.press();
    QTRY_COMPARE_WITH_TIMEOUT(catcher.urls.size(), 1, kWait);
    QCOMPARE(catcher.urls[0].toString(), TLoginDriver::BitCashRegistrationPage());
    if (desktopOpens) {
        QVERIFY(told.isEmpty());
    } else {
        // The member hears that it did not open, and where it is.
        QTRY_COMPARE(told,
                     QStringList{AddressNotOpenedMessage(QUrl(TLoginDriver::BitCashRegistrationPage()))});
        QVERIFY(told[0].contains(TLoginDriver::BitCashRegistrationPage()));
    }
    QCOMPARE(m.window->CurrentPage(), TPage::Login); // the login stays open
    QVERIFY(m.loggingIn());
    Widget<QToolButton>(*m.window, "btnAbort")->click();
    QCOMPARE(m.window->CurrentPage(), TPage::Start);
}

void TestLogin::walletNoMembership()
{
    Member m(pvWallet, 1, QStringLiteral("y_none"), QStringLiteral("pass_n"));
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(m.instruction(),
                              QStringLiteral("ボタンを押して、ログインページへ進んでください。"), kWait);
    m.press();
    QTRY_COMPARE_WITH_TIMEOUT(
        m.instruction(),
        QStringLiteral("Yahoo! JAPAN IDとパスワードを入力し、[ログイン]ボタンを押してください。"), kWait);
    // the line comes before the values, which follow once the page has been adjusted
    QTRY_COMPARE_WITH_TIMEOUT(m.value(QStringLiteral("login")), QStringLiteral("y_none"), kWait);
    m.press();
    QTRY_COMPARE_WITH_TIMEOUT(m.instruction(),
                              QStringLiteral("「注意事項」を確認した後、[同意する]ボタンを押してください。"),
                              kWait);
    ModalAnswerer answerer; // answers No
    m.press();
    QTRY_COMPARE_WITH_TIMEOUT(m.window->CurrentPage(), TPage::Start, kWait);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("情報"));
    QCOMPARE(m.window->CommandState(), TCommandState::Idle);
    QVERIFY(catcher.urls.isEmpty());
}

void TestLogin::walletTopPageAborts()
{
    Member m(pvWallet, 0, QStringLiteral("y_demo"), QStringLiteral("velmira"));
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(m.instruction(),
                              QStringLiteral("ボタンを押して、ログインページへ進んでください。"), kWait);
    Widget<QWebEngineView>(*m.login(), "WebBrowser1")->setUrl(QUrl(TLoginDriver::YahooTopPage()));
    QTRY_COMPARE_WITH_TIMEOUT(m.window->CurrentPage(), TPage::Start, kWait);
    QCOMPARE(m.window->CommandState(), TCommandState::Idle);
}

void TestLogin::addressTidiedAfterLoading_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("how");
    for (const char* how : {"replace", "push", "hash"}) {
        QTest::addRow("BIGLOBE, %s", how)
            << int(pvBiglobe) << QStringLiteral("cp_gwcharge.php") << QString::fromLatin1(how);
        QTest::addRow("So-net, %s", how)
            << int(pvSonet) << QStringLiteral("loginindex.cgi") << QString::fromLatin1(how);
    }
}

// A page that changes its address within the document right after loading is still the login
// page: it is filled, and the login goes on from it.
void TestLogin::addressTidiedAfterLoading()
{
    QFETCH(int, provider);
    QFETCH(QString, page);
    QFETCH(QString, how);
    QVERIFY(sim->SetFaults({{QStringLiteral("tidy_address"), QJsonObject{{page, how}}}}));
    const QString user = provider == pvBiglobe ? QStringLiteral("bg_demo") : QStringLiteral("sn_demo");
    const QString idField = provider == pvBiglobe ? QStringLiteral("BiglobeId") : QStringLiteral("usr_id");
    Member m(provider, 1, user, QStringLiteral("velmira"));
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(m.instruction(), kLoginText, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(
        Widget<QWebEngineView>(*m.login(), "WebBrowser1")->url().toString().contains(QLatin1String("tidied")),
        kWait);
    QCOMPARE(m.value(idField), user);
    m.press();
    QTRY_COMPARE_WITH_TIMEOUT(m.window->CurrentPage(), TPage::Download, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(
        Widget<TFileGrid>(*Widget<TfraDownload>(*m.window, "fraDownload1"), "grid1")->rowCount() > 0, kWait);
}

void TestLogin::loginPageFails_data()
{
    QTest::addColumn<bool>("refused"); // no server at the address; otherwise the server answers 503
    QTest::newRow("connection refused") << true;
    QTest::newRow("server error") << false;
}

// The line stops asking for the ID over a page that did not come, and points to Abort; the
// engine's own error page is Japanese whatever the system's language.
void TestLogin::loginPageFails()
{
    QFETCH(bool, refused);
    struct RestoreEndpoints
    {
        QByteArray value = qgetenv("VELMIRA_ENDPOINTS");
        ~RestoreEndpoints()
        {
            qputenv("VELMIRA_ENDPOINTS", value);
            ReloadEndpointOverrides();
        }
    } restore;
    QTemporaryDir dir;
    if (refused) {
        // the gateway's host where nothing listens
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        QFile sims(QString::fromLocal8Bit(qgetenv("VELMIRA_ENDPOINTS")));
        QVERIFY(sims.open(QIODevice::ReadOnly));
        const QString endpoints = dir.filePath(QStringLiteral("endpoints"));
        QFile mine(endpoints);
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write(sims.readAll() + "\nbiglobe-gateway=http://127.0.0.1:" + QByteArray::number(port) +
                   "/x\n");
        mine.close();
        qputenv("VELMIRA_ENDPOINTS", QFile::encodeName(endpoints));
    } else {
        QVERIFY(sim->SetFaults(
            {{QStringLiteral("status"), QJsonObject{{QStringLiteral("cp_gwcharge.php"), 503}}}}));
    }
    ReloadEndpointOverrides();
    Member m(pvBiglobe, 0, QStringLiteral("bg_demo"), QStringLiteral("velmira"));
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(m.instruction(), TLoginDriver::FailureInstruction(), kWait);
    QVERIFY(m.instruction().contains(QStringLiteral("[中止]")));
    if (refused)
        QCOMPARE(m.js(QStringLiteral("document.documentElement.lang")).toString().left(2),
                 QStringLiteral("ja"));
    QCOMPARE(m.window->CurrentPage(), TPage::Login);
    QVERIFY(Widget<QToolButton>(*m.window, "btnAbort")->isEnabled());
    Widget<QToolButton>(*m.window, "btnAbort")->click();
    QCOMPARE(m.window->CurrentPage(), TPage::Start);
    QCOMPARE(m.instruction(), TLoginDriver::MovingInstruction());
}

// What a page asks in a script dialog comes under the program's own Japanese words.
void TestLogin::pageDialogsSpeakJapanese()
{
    Member m(pvBiglobe, 0, QStringLiteral("bg_demo"), QStringLiteral("velmira"));
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(m.instruction(), kLoginText, kWait);
    ModalAnswerer answerer; // answers by closing: Cancel
    QVERIFY(m.js(QStringLiteral("alert('確認してください'); 'shown'")).isValid());
    QVERIFY(!m.js(QStringLiteral("confirm('送信しますか？')")).toBool());
    QCOMPARE(answerer.seen.size(), 2);
    for (const auto& seen : answerer.seen)
        QCOMPARE(seen.title, QStringLiteral("Web ページからのメッセージ"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("確認してください"));
    QCOMPARE(answerer.seen[1].text, QStringLiteral("送信しますか？"));
    QCOMPARE(Widget<QWebEngineView>(*m.login(), "WebBrowser1")->page()->action(QWebEnginePage::Paste)->text(),
             QStringLiteral("貼り付け"));
}

// The first web view in the window leaves the window's native window as it was: no vanishing.
void TestLogin::firstConnectKeepsTheWindow()
{
    Member m(pvBiglobe, 0, QStringLiteral("bg_demo"), QStringLiteral("velmira"));
    QVERIFY(QTest::qWaitForWindowExposed(m.window.get()));
    const WId before = m.window->winId();
    QWindow* handle = m.window->windowHandle();
    QVERIFY(handle);
    struct SurfaceWatch : QObject
    {
        int destroyed = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::PlatformSurface &&
                static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                    QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
                ++destroyed;
            return false;
        }
    } watch;
    handle->installEventFilter(&watch);
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(m.instruction(), kLoginText, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(Widget<QWebEngineView>(*m.login(), "WebBrowser1")->isVisible(), kWait);
    QCOMPARE(watch.destroyed, 0);
    QCOMPARE(m.window->windowHandle(), handle);
    QCOMPARE(m.window->winId(), before);
    QVERIFY(m.window->isVisible());
    handle->removeEventFilter(&watch);
}

void TestLogin::openGlOnlyWhereLoginPagesAre_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("chosen"); // in the options, -1: the options are not opened
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<bool>("afterwards");
    QTest::newRow("credit billing") << int(pvCredit) << -1 << false << false;
    QTest::newRow("a provider with login pages") << int(pvBiglobe) << -1 << true << true;
    QTest::newRow("credit billing, then BIGLOBE chosen") << int(pvCredit) << int(pvBiglobe) << false << true;
    QTest::newRow("credit billing chosen again") << int(pvCredit) << int(pvCredit) << false << false;
}

// The window becomes an OpenGL surface, which costs it tens of megabytes, only where a login page
// will be shown: for a provider with login pages stored at start or chosen before the first
// Connect. Credit billing never shows one.
void TestLogin::openGlOnlyWhereLoginPagesAre()
{
    QFETCH(int, stored);
    QFETCH(int, chosen);
    QFETCH(bool, atStart);
    QFETCH(bool, afterwards);
    Member m(stored, 1);
    QVERIFY(QTest::qWaitForWindowExposed(m.window.get()));
    const auto openGl = [&m] { return m.window->windowHandle()->surfaceType() == QSurface::OpenGLSurface; };
    QCOMPARE(openGl(), atStart);
    if (chosen >= 0) {
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [chosen] {
            if (auto* dialog = qobject_cast<TfrmOption*>(QApplication::activeModalWidget())) {
                Widget<QComboBox>(*dialog, "cmbProvider")->setCurrentIndex(chosen);
                Widget<QComboBox>(*dialog, "cmbCourse")->setCurrentIndex(0);
                Widget<QPushButton>(*dialog, "btnOK")->click();
            }
        });
        answer.start(20);
        m.window->btnOptionClick();
        QCOMPARE(m.window->gSettings.gProvider, chosen);
    }
    QTRY_COMPARE(openGl(), afterwards);
    QVERIFY(m.window->isVisible());
}

void TestLogin::abortWhileLoadingThenFreshConnect()
{
    QVERIFY(
        sim->SetFaults({{QStringLiteral("slow"), QJsonObject{{QStringLiteral("cp_gwcharge.php"), 1000}}}}));
    Member m(pvBiglobe, 0, QStringLiteral("bg_demo"), QStringLiteral("velmira"));
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QWebEngineView* first = Widget<QWebEngineView>(*m.login(), "WebBrowser1");
    QSignalSpy loaded(first, &QWebEngineView::loadFinished);
    // the login page is on its way when Abort comes
    const auto requested = [this] {
        const auto log = sim->Log();
        if (!log)
            return false; // no log is no sign of the request
        return std::any_of(log->begin(), log->end(), [](const QJsonValue& request) {
            return request.toObject()
                .value(QStringLiteral("path"))
                .toString()
                .contains(QLatin1String("cp_gwcharge.php"));
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(requested(), kWait);
    QVERIFY(loaded.isEmpty());
    Widget<QToolButton>(*m.window, "btnAbort")->click();
    QCOMPARE(m.window->CurrentPage(), TPage::Start);
    QCOMPARE(Widget<QLabel>(*m.login(), "lblSetsumei")->text(),
             QStringLiteral("ログインページに移動中です。しばらくお待ちください。"));
    // whatever the engine still had queued for the old page changes nothing
    QVERIFY(m.js(QStringLiteral("document.readyState")).isValid());
    QCOMPARE(m.window->Session()->State(), TSessionState::Idle);
    QCOMPARE(m.instruction(), QStringLiteral("ログインページに移動中です。しばらくお待ちください。"));
    QVERIFY(sim->Reset());
    const QPointer<QWebEngineView> old(first);
    Widget<QToolButton>(*m.window, "btnConnect")->click();
    QVERIFY(Widget<QWebEngineView>(*m.login(), "WebBrowser1") != first); // a fresh control
    QVERIFY(!old || !old->isVisible()); // the last page does not slide in with the push
    QVERIFY(!Widget<QWebEngineView>(*m.login(), "WebBrowser1")->isVisible()); // nor does an empty, black view
    QTRY_COMPARE_WITH_TIMEOUT(m.instruction(), kLoginText, kWait);
    QVERIFY(Widget<QWebEngineView>(*m.login(), "WebBrowser1")->isVisible()); // shown once its page has come
}

// The title the window system shows on a window's frame.
QString frameTitle(QWidget* window)
{
    QProcess xprop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    xprop.setProcessEnvironment(env);
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(5000))
        return {};
    const QByteArray out = xprop.readAllStandardOutput();
    const int first = out.indexOf('"');
    const int last = out.lastIndexOf('"');
    return first >= 0 && last > first ? QString::fromUtf8(out.mid(first + 1, last - first - 1)) : QString();
}

void TestLogin::frameTitlesAreTheTexts()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        QSKIP("xprop is not installed");
    Member m(pvCredit, 1);
    QVERIFY(QTest::qWaitForWindowExposed(m.window.get()));
    QTRY_COMPARE(frameTitle(m.window.get()), QStringLiteral("Velmira 2"));

    TfrmOption options(m.window->gSettings, m.window->gCatalogue, m.window.get());
    options.show();
    QVERIFY(QTest::qWaitForWindowExposed(&options));
    QTRY_COMPARE(frameTitle(&options), QStringLiteral("Velmira 2 のオプション"));
    options.close();

    m.window->HelpFolder = QStringLiteral(VELMIRA_SOURCE_DIR "/resources/help");
    m.window->btnHelpClick();
    QVERIFY(m.window->HelpWindow() && QTest::qWaitForWindowExposed(m.window->HelpWindow()));
    QTRY_COMPARE(frameTitle(m.window->HelpWindow()), QStringLiteral("Velmira 2 の ヘルプ"));
    m.window->HelpWindow()->close();

    QString seen;
    QTimer::singleShot(0, [&seen] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return;
        if (!QTest::qWaitForWindowExposed(box))
            return;
        QTRY_VERIFY(!frameTitle(box).isEmpty());
        seen = frameTitle(box);
        box->close();
    });
    bool closed = false;
    ShowMessageDialog(TMessageKind::Information, QStringLiteral("確認用のお知らせです。"),
                      [&closed] { closed = true; });
    QTRY_VERIFY_WITH_TIMEOUT(closed, 10000); // the box does not hold the call
    QCOMPARE(seen, QStringLiteral("情報"));
}

namespace {
// The frame hints a window gives the window manager: (flags, functions, decorations).
QList<uint> frameHints(QWidget* window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("_MOTIF_WM_HINTS")});
    if (!xprop.waitForFinished(5000))
        return {};
    const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
    QList<uint> values;
    for (const QString& word : out.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        values << word.trimmed().toUInt(nullptr, 16);
    return values.mid(0, 3);
}
} // namespace

// The main window and the options dialog, both of fixed size, offer no maximise and no resizing
// in the frame the window manager draws, also after the window became an OpenGL surface.
void TestLogin::fixedWindowsOfferNoMaximise()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        QSKIP("xprop is not installed");
    constexpr uint functions = 1, decorations = 2;                 // which of the two are given
    constexpr uint funcAll = 1, funcResize = 2, funcMaximize = 16; // functions
    constexpr uint decorAll = 1, decorResize = 4, decorMaximize = 64;
    Member m(pvCredit, 1);
    QVERIFY(QTest::qWaitForWindowExposed(m.window.get()));
    TfrmOption options(m.window->gSettings, m.window->gCatalogue, m.window.get());
    options.show();
    QVERIFY(QTest::qWaitForWindowExposed(&options));
    const auto check = [&](QWidget* w) {
        const QList<uint> hints = frameHints(w);
        QCOMPARE(hints.size(), 3);
        QCOMPARE(hints[0] & (functions | decorations), functions | decorations);
        QCOMPARE(hints[1] & (funcAll | funcResize | funcMaximize), 0u);
        QCOMPARE(hints[2] & (decorAll | decorResize | decorMaximize), 0u);
        QCOMPARE(w->minimumSize(), w->maximumSize());
    };
    check(m.window.get());
    if (QTest::currentTestFailed())
        return;
    check(&options);
    if (QTest::currentTestFailed())
        return;
    options.close();
    // The member chooses a provider with a login page: the window is made again for its pages.
    m.window->gSettings.gProvider = pvBiglobe;
    Widget<TfraBrowser>(*m.window, "fraBrowser1")->PrepareSurface();
    QTRY_COMPARE(m.window->windowHandle()->surfaceType(), QSurface::OpenGLSurface);
    QTRY_VERIFY(m.window->isVisible() && QTest::qWaitForWindowExposed(m.window.get()));
    check(m.window.get());
}

int main(int argc, char* argv[])
{
    TTestHome home;
#ifdef Q_OS_UNIX
    if (geteuid() == 0) // the engine refuses its sandbox to root
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TVelmiraApplication app(argc, argv);
    TestLogin test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_login.moc"
