#include "ui/uniBrowser.h"

#include "login/LoginDriver.h"
#include "ui/DesktopOpener.h"
#include "ui/MessageBox.h"
#include "ui/PageBanner.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLibraryInfo>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <deque>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// A page the provider opens in a new window: it goes to the member's default browser instead.
class TExternalWindowPage : public QWebEnginePage
{
public:
    explicit TExternalWindowPage(QObject* parent) : QWebEnginePage(parent) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            OpenAddressWithDesktop(url);
        deleteLater();
        return false;
    }
};

// What a provider's page says in a script dialog, under the program's own words rather than the
// engine's English ones.
const QString kPageMessageTitle = QStringLiteral("Web ページからのメッセージ");

class TLoginWebPage : public QWebEnginePage
{
public:
    explicit TLoginWebPage(QWidget* owner) : QWebEnginePage(owner), FOwner(owner) { NameActions(); }

protected:
    QWebEnginePage* createWindow(WebWindowType) override { return new TExternalWindowPage(parent()); }

    void javaScriptAlert(const QUrl&, const QString& msg) override { Ask(msg, false); }
    bool javaScriptConfirm(const QUrl&, const QString& msg) override { return Ask(msg, true); }
    bool javaScriptPrompt(const QUrl&, const QString& msg, const QString& defaultValue,
                          QString* result) override
    {
        QInputDialog dialog(FOwner);
        dialog.setWindowTitle(kPageMessageTitle);
        dialog.setLabelText(msg);
        dialog.setTextValue(defaultValue);
        dialog.setOkButtonText(QStringLiteral("OK"));
        dialog.setCancelButtonText(QStringLiteral("キャンセル"));
        if (dialog.exec() != QDialog::Accepted)
            return false;
        if (result)
            *result = dialog.textValue();
        return true;
    }

private:
    bool Ask(const QString& message, bool withCancel)
    {
        TMessageBox box(withCancel ? QMessageBox::Question : QMessageBox::Information, kPageMessageTitle,
                        QString(), message, FOwner);
        QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        if (withCancel)
            box.setEscapeButton(box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole));
        box.setDefaultButton(ok);
        box.exec();
        return box.clickedButton() == ok;
    }

    // The page's context menu in Japanese; what would lead nowhere here (saving, the source, the
    // developer tools) is left out.
    void NameActions()
    {
        const struct
        {
            WebAction action;
            const char16_t* text;
        } names[] = {
            {Back, u"戻る"},
            {Forward, u"進む"},
            {Reload, u"再読み込み"},
            {Stop, u"中止"},
            {Cut, u"切り取り"},
            {Copy, u"コピー"},
            {Paste, u"貼り付け"},
            {PasteAndMatchStyle, u"書式なしで貼り付け"},
            {Undo, u"元に戻す"},
            {Redo, u"やり直し"},
            {SelectAll, u"すべて選択"},
            {Unselect, u"選択の解除"},
            {OpenLinkInThisWindow, u"リンクを開く"},
            {OpenLinkInNewWindow, u"リンクを既定のブラウザーで開く"},
            {OpenLinkInNewTab, u"リンクを既定のブラウザーで開く"},
            {CopyLinkToClipboard, u"リンクのアドレスをコピー"},
            {CopyImageToClipboard, u"画像をコピー"},
            {CopyImageUrlToClipboard, u"画像のアドレスをコピー"},
        };
        for (const auto& name : names)
            if (QAction* a = action(name.action))
                a->setText(QString::fromUtf16(name.text));
        for (WebAction hidden : {SavePage, ViewSource, InspectElement, DownloadLinkToDisk,
                                 DownloadImageToDisk, DownloadMediaToDisk, OpenLinkInNewBackgroundTab})
            if (QAction* a = action(hidden))
                a->setVisible(false);
    }

    QWidget* FOwner;
};

// Set once a web view has been made in this process: the engine has started.
bool gWebEngineStarted = false;

QString executableName(const QString& name)
{
#ifdef Q_OS_WIN
    return name + QStringLiteral(".exe");
#else
    return name;
#endif
}

// The document of the embedded browser, read and written through scripts. The scripts go one at
// a time in the order asked, so a read sees every write asked before it, and a retry of one
// script can never land after a later one.
class TWebLoginPage : public QObject, public TLoginPage
{
public:
    explicit TWebLoginPage(QWebEngineView* view) : FView(view)
    {
        FRetry.setSingleShot(true);
        FRetry.setInterval(kAnswerWait);
        connect(&FRetry, &QTimer::timeout, this, [this] { Retry(); });
        // A new navigation replaces the document, whose answers then never come.
        connect(view->page(), &QWebEnginePage::loadStarted, this, [this] { Abandon(); });
        connect(view, &QObject::destroyed, this, [this] { Abandon(); });
    }

    void Navigate(const QString& url) override
    {
        if (FView)
            FView->setUrl(QUrl(url));
    }
    void Stop() override
    {
        if (FView)
            FView->stop();
    }
    void ReadInputs(std::function<void(std::optional<QList<TInputElement>>)> done) override
    {
        Run(QStringLiteral("document.body ? JSON.stringify(Array.prototype.map.call("
                           "document.getElementsByTagName('input'),"
                           " function (e) { return [e.type, e.getAttribute('name') || '']; })) : null"),
            [done = std::move(done)](const QVariant& answer) {
                if (answer.typeId() != QMetaType::QString) {
                    done(std::nullopt);
                    return;
                }
                QList<TInputElement> inputs;
                for (const QJsonValue& value : QJsonDocument::fromJson(answer.toString().toUtf8()).array()) {
                    const QJsonArray pair = value.toArray();
                    inputs.append({pair.at(0).toString(), pair.at(1).toString()});
                }
                done(inputs);
            });
    }
    void SetInputValues(const QList<QPair<int, QString>>& values) override
    {
        if (values.isEmpty())
            return;
        QJsonObject map;
        for (const auto& [index, value] : values)
            map.insert(QString::number(index), value);
        Run(QStringLiteral("(function (v) { var l = document.getElementsByTagName('input');"
                           " for (var k in v) { if (l[k]) l[k].value = v[k]; } })(%1)")
                .arg(QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact))));
    }
    void ReadBodyHtml(std::function<void(std::optional<QString>)> done) override
    {
        Run(QStringLiteral("document.body ? document.body.innerHTML : null"),
            [done = std::move(done)](const QVariant& answer) {
                if (answer.typeId() == QMetaType::QString)
                    done(answer.toString());
                else
                    done(std::nullopt);
            });
    }
    void SetBodyHtml(const QString& html) override
    {
        const QString literal =
            QString::fromUtf8(QJsonDocument(QJsonArray{html}).toJson(QJsonDocument::Compact));
        Run(QStringLiteral("if (document.body) document.body.innerHTML = %1[0];").arg(literal));
    }

private:
    static constexpr int kAnswerWait = 1000;
    static constexpr int kAttempts = 5;

    struct TScript
    {
        QString source;
        std::function<void(const QVariant&)> done; // empty for a write
    };

    void Run(const QString& source, std::function<void(const QVariant&)> done = {})
    {
        FQueue.push_back({source, std::move(done)});
        if (FQueue.size() == 1)
            Send();
    }

    void Send()
    {
        if (!FView) {
            Abandon();
            return;
        }
        ++FAttempt;
        FRetry.start();
        // An answer to any attempt at the current script is its answer; one for a script
        // already answered or abandoned is not.
        FView->page()->runJavaScript(FQueue.front().source, [self = QPointer<QObject>(this), this,
                                                             ticket = FTicket](const QVariant& v) {
            if (self && ticket == FTicket)
                Answer(v);
        });
    }

    // The engine now and then drops the answer of a script sent to a page it has just loaded;
    // the scripts only read or set values, so asking again is safe.
    void Retry()
    {
        if (FAttempt < kAttempts && FView)
            Send();
        else
            Answer({}); // as a page without a document
    }

    void Answer(const QVariant& value)
    {
        FRetry.stop();
        ++FTicket;
        FAttempt = 0;
        const std::function<void(const QVariant&)> done = std::move(FQueue.front().done);
        FQueue.pop_front();
        if (!FQueue.empty())
            Send();
        // Last: the answer may lead the window to drop this page.
        if (done)
            done(value);
    }

    void Abandon()
    {
        FRetry.stop();
        ++FTicket;
        FAttempt = 0;
        FQueue.clear();
    }

    QPointer<QWebEngineView> FView;
    QTimer FRetry;
    std::deque<TScript> FQueue;
    quint64 FTicket = 0;
    int FAttempt = 0;
};

} // namespace

TWebEngineSetup CurrentWebEngineSetup()
{
    TWebEngineSetup setup;
#ifdef Q_OS_UNIX
    setup.Root = geteuid() == 0;
#endif
    const auto noSandbox = [](const QStringList& switches) {
        return switches.contains(QStringLiteral("--no-sandbox"));
    };
    setup.SandboxOff =
        qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
        noSandbox(
            qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(QLatin1Char(' '), Qt::SkipEmptyParts)) ||
        noSandbox(QCoreApplication::arguments());

    // Where the engine itself looks for its helper program and its resources.
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString process = executableName(QStringLiteral("QtWebEngineProcess"));
    if (qEnvironmentVariableIsSet("QTWEBENGINEPROCESS_PATH")) {
        setup.ProcessFound = QFileInfo(qEnvironmentVariable("QTWEBENGINEPROCESS_PATH")).isExecutable();
    } else {
        for (const QString& folder : {QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath), appDir})
            setup.ProcessFound =
                setup.ProcessFound || QFileInfo(QDir(folder).filePath(process)).isExecutable();
    }
    const QString resources = QStringLiteral("qtwebengine_resources.pak");
    QStringList resourceFolders{QLibraryInfo::path(QLibraryInfo::DataPath) + QStringLiteral("/resources"),
                                appDir, appDir + QStringLiteral("/resources")};
    if (qEnvironmentVariableIsSet("QTWEBENGINE_RESOURCES_PATH"))
        resourceFolders.prepend(qEnvironmentVariable("QTWEBENGINE_RESOURCES_PATH"));
    for (const QString& folder : resourceFolders)
        setup.ResourcesFound = setup.ResourcesFound || QFileInfo::exists(QDir(folder).filePath(resources));
    return setup;
}

QString WebEngineStartProblem(const TWebEngineSetup& setup)
{
    // The engine ends the whole program where it cannot start; the member is told why instead.
    if (setup.Root && !setup.SandboxOff)
        return QStringLiteral(
            "Velmira 2 が管理者（root）の権限で動いているため、ログインページを表示できません。\r\n"
            "一般のユーザーとして Velmira 2 を起動し直してください。");
    if (!setup.ProcessFound || !setup.ResourcesFound)
        return QStringLiteral("ログインページの表示に必要な部品（Qt WebEngine）が見つかりません。\r\n"
                              "Velmira 2 をインストールし直してください。");
    return {};
}

bool WebEngineStarted()
{
    return gWebEngineStarted;
}

TfraBrowser::TfraBrowser(QWidget* parent) : QWidget(parent)
{
    setProperty("class", QStringLiteral("page"));
    spSkinLinkImage1 = CreatePageBanner(this, QStringLiteral(":/images/banner_login.svg"), QSize(834, 100));
    lblSetsumei = CreateInstructionLabel(this, TLoginDriver::MovingInstruction());
    spSkinPanel1 = new QWidget(this);
    spSkinPanel1->setObjectName(QStringLiteral("spSkinPanel1"));
    spSkinPanel1->setProperty("class", QStringLiteral("browserPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 104, 12, 10);
    layout->addWidget(spSkinPanel1);
    auto* panelLayout = new QVBoxLayout(spSkinPanel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
}

void TfraBrowser::PrepareSurface()
{
    // The web view draws through OpenGL, and a window that gets its first such child while shown
    // is made again as an OpenGL surface: the main window would vanish for a moment at the first
    // Connect. A hidden OpenGL widget makes it such a surface beforehand. It costs the window
    // tens of megabytes, so only a member whose login has pages gets it. (Platforms without
    // OpenGL, the tests' offscreen one, have no web view either.)
    if (findChild<QOpenGLWidget*>(QStringLiteral("glSurface")))
        return;
    if (const QOpenGLContext* shared = QOpenGLContext::globalShareContext(); shared && shared->isValid()) {
        auto* surface = new QOpenGLWidget(spSkinPanel1);
        surface->setObjectName(QStringLiteral("glSurface"));
        surface->setAttribute(Qt::WA_DontShowOnScreen);
        surface->hide();
    }
}

TfraBrowser::~TfraBrowser()
{
    FPage.reset();
}

void TfraBrowser::SetInstruction(const QString& text)
{
    lblSetsumei->setText(text);
}

void TfraBrowser::ResetInstruction()
{
    lblSetsumei->setText(TLoginDriver::MovingInstruction());
}

QString TfraBrowser::PageProblem() const
{
    // Where the web engine cannot start it would end the program; the member hears why instead.
    return WebEngineStarted() ? QString() : WebEngineStartProblem(CurrentWebEngineSetup());
}

void TfraBrowser::OpenOutside(const QString& url)
{
    OpenAddressWithDesktop(QUrl(url));
}

void TfraBrowser::ClosePage()
{
    FPage.reset();
    if (WebBrowser1) {
        // Out of sight at once: the last member's page must not slide in with the next push.
        WebBrowser1->hide();
        // Its name goes to the next login's browser, while this one waits to be taken down.
        WebBrowser1->setObjectName(QString());
        // Nothing of it reaches the login any more, not even while it is being taken down.
        WebBrowser1->page()->disconnect(this);
        WebBrowser1->disconnect(this);
        WebBrowser1->deleteLater();
        WebBrowser1 = nullptr;
    }
}

TLoginPage* TfraBrowser::OpenPage(TLoginPageEvents& events)
{
    ClosePage();
    WebBrowser1 = new QWebEngineView(spSkinPanel1);
    gWebEngineStarted = true;
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    WebBrowser1->setAccessibleName(QStringLiteral("ログインページ"));
    WebBrowser1->setPage(new TLoginWebPage(WebBrowser1));
    spSkinPanel1->layout()->addWidget(WebBrowser1);
    QWebEnginePage* page = WebBrowser1->page();
    TLoginPageEvents* driver = &events;
    connect(page, &QWebEnginePage::loadStarted, this, [driver] { driver->PageLoadStarted(); });
    // The address of the document as it was loaded: a page may tidy its address (replaceState)
    // before the engine reports the load as finished.
    connect(page, &QWebEnginePage::loadingChanged, this, [driver](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
            driver->PageLoaded(true, info.url().toString());
        else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            driver->PageFailed(info.url().toString());
    });
    connect(WebBrowser1, &QWebEngineView::urlChanged, this,
            [driver](const QUrl& url) { driver->PageAddressChanged(url.toString()); });
    connect(WebBrowser1, &QWebEngineView::titleChanged, this,
            [driver](const QString& title) { driver->PageTitleChanged(title); });
    FPage = std::make_unique<TWebLoginPage>(WebBrowser1);
    // A new view is black until the engine's first frame: it stays hidden over the panel's
    // white until its page has painted something.
    WebBrowser1->page()->setBackgroundColor(Qt::white);
    WebBrowser1->setVisible(false);
    connect(WebBrowser1, &QWebEngineView::loadProgress, this, [this](int progress) {
        if (WebBrowser1 && progress > 0 && !WebBrowser1->isVisible())
            WebBrowser1->setVisible(true);
    });
    connect(WebBrowser1, &QWebEngineView::loadFinished, this, [this](bool) {
        if (WebBrowser1)
            WebBrowser1->setVisible(true);
    });
    return FPage.get();
}
