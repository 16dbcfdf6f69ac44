#include "app/uniVelmira.h"

#include "app/HelpWindow.h"
#include "app/MessageDialogs.h"
#include "app/PageTransition.h"
#include "app/RunStatusBar.h"
#include "app/SessionViews.h"
#include "app/uniAbout.h"
#include "session/ConnectionSession.h"
#include "ui/DesktopOpener.h"
#include "ui/FixedFrame.h"
#include "ui/PageBanner.h"
#include "ui/uniBrowser.h"
#include "ui/uniDownload.h"
#include "ui/uniOption.h"
#include "ui/uniStart.h"
#include "util/AnsiText.h"
#include "util/Paths.h"
#include "util/PoolTask.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMenuBar>
#include <QScreen>
#include <QSessionManager>
#include <QSettings>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {

QIcon toolbarIcon(const QString& name)
{
    const QString base = QStringLiteral(":/images/tb_") + name;
    QIcon icon;
    icon.addFile(base + QStringLiteral(".svg"), QSize(32, 32), QIcon::Normal);
    icon.addFile(base + QStringLiteral("_hot.svg"), QSize(32, 32), QIcon::Active);
    icon.addFile(base + QStringLiteral("_disabled.svg"), QSize(32, 32), QIcon::Disabled);
    return icon;
}

QIcon menuIcon(const QString& name)
{
    return QIcon(QStringLiteral(":/images/mn_") + name + QStringLiteral(".svg"));
}

} // namespace

TfrmVelmira::TfrmVelmira(std::unique_ptr<QSettings> store, const TTransferOptions& transfer, QWidget* parent)
    : QMainWindow(parent), Schedule(DefaultScheduleSetup(QCoreApplication::applicationFilePath())),
      FStore(store ? std::move(store) : OpenSettingsStore()), FTransferOptions(transfer)
{
    setObjectName(QStringLiteral("frmVelmira"));
    setWindowTitle(QStringLiteral("Velmira 2"));
    // Fixed size: minimise and close, no maximise, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    CreateMenu();
    CreateToolBar();
    CreatePages();
    CreateStatusBar();
    ConnectSession();
    RecordRuns();
    setFixedSize(ClientWidth, ClientHeight + menuBar()->sizeHint().height());
    KeepFrameFixed(this);
    SetCommandState(TCommandState::Idle);
    // The session may end without the window closing: a logout, a termination signal.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TfrmVelmira::SaveOnQuit);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { SaveAll(false); });
}

TfrmVelmira::~TfrmVelmira()
{
    // The prompt and the login page go before the window's children.
    FSession->SetPrompt(nullptr);
    FSession->SetLoginPages(nullptr);
}

void TfrmVelmira::CreateMenu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    const auto item = [this](QMenu* menu, const char* name, const QString& caption, const QIcon& icon,
                             void (TfrmVelmira::*handler)()) {
        QAction* action = menu->addAction(icon, caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    QMenu* mnu1 = bar->addMenu(QStringLiteral("実行(&R)"));
    mnu1->setObjectName(QStringLiteral("mnu1"));
    mnuConnect = item(mnu1, "mnuConnect", QStringLiteral("接続(&C)"), menuIcon(QStringLiteral("connect")),
                      &TfrmVelmira::btnConnectClick);
    mnuAbort = item(mnu1, "mnuAbort", QStringLiteral("中止(&A)..."), menuIcon(QStringLiteral("abort")),
                    &TfrmVelmira::btnAbortClick);
    mnu1->addSeparator()->setObjectName(QStringLiteral("N4"));
    mnuClose = item(mnu1, "mnuClose", QStringLiteral("Velmira 2 を閉じる(&X)..."),
                    menuIcon(QStringLiteral("close")), &TfrmVelmira::mnuCloseClick);
    mnuClose->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));

    QMenu* mnu2 = bar->addMenu(QStringLiteral("ツール(&T)"));
    mnu2->setObjectName(QStringLiteral("mnu2"));
    mnuOption = item(mnu2, "mnuOption", QStringLiteral("設定(&O)..."), menuIcon(QStringLiteral("option")),
                     &TfrmVelmira::btnOptionClick);

    QMenu* mnu3 = bar->addMenu(QStringLiteral("ヘルプ(&H)"));
    mnu3->setObjectName(QStringLiteral("mnu3"));
    mnuHelp = item(mnu3, "mnuHelp", QStringLiteral("Velmira 2 の ヘルプ(&H)"),
                   menuIcon(QStringLiteral("help")), &TfrmVelmira::btnHelpClick);
    mnuHelp->setShortcut(QKeySequence(Qt::Key_F1));
    mnuAbout =
        item(mnu3, "mnuAbout", QStringLiteral("バージョン情報(&A)..."), QIcon(), &TfrmVelmira::btnAboutClick);
    // The shortcuts work while the menu is closed.
    addAction(mnuClose);
    addAction(mnuHelp);
}

void TfrmVelmira::CreateToolBar()
{
    ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    ToolBar1->setFixedHeight(56);
    ToolBar1->setIconSize(QSize(32, 32));
    ToolBar1->layout()->setContentsMargins(0, 0, 0, 0);
    ToolBar1->toggleViewAction()->setVisible(false);

    btnConnect = AddToolButton("btnConnect", QStringLiteral("接続"), QStringLiteral("connect"),
                               &TfrmVelmira::btnConnectClick);
    btnAbort = AddToolButton("btnAbort", QStringLiteral("中止"), QStringLiteral("abort"),
                             &TfrmVelmira::btnAbortClick);
    ToolBar1->addSeparator();
    btnOption = AddToolButton("btnOption", QStringLiteral("設定"), QStringLiteral("option"),
                              &TfrmVelmira::btnOptionClick);
    ToolBar1->addSeparator();
    btnHelp = AddToolButton("btnHelp", QStringLiteral("ヘルプ"), QStringLiteral("help"),
                            &TfrmVelmira::btnHelpClick);
    btnAbout = AddToolButton("btnAbout", QString(), QStringLiteral("about"), &TfrmVelmira::btnAboutClick);
    btnAbout->setToolTip(QStringLiteral("バージョン情報"));
    btnAbout->setAccessibleName(QStringLiteral("バージョン情報"));
    ToolBar1->actions().constLast()->setVisible(false); // About is reached through the menu only
    ToolBar1->addSeparator();
    btnClose = AddToolButton("btnClose", QStringLiteral("閉じる"), QStringLiteral("close"),
                             &TfrmVelmira::mnuCloseClick);
    AddLogo();
}

QToolButton* TfrmVelmira::AddToolButton(const char* name, const QString& caption, const QString& glyph,
                                        void (TfrmVelmira::*handler)())
{
    auto* b = new QToolButton(ToolBar1);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->setToolTip(caption);
    b->setAccessibleName(caption);
    b->setIcon(toolbarIcon(glyph));
    b->setIconSize(QSize(32, 32));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setFixedSize(68, 56);
    b->setFocusPolicy(Qt::TabFocus);
    connect(b, &QToolButton::clicked, this, handler);
    ToolBar1->addWidget(b);
    return b;
}

void TfrmVelmira::AddLogo()
{
    // At the toolbar's right end.
    auto* spacer = new QWidget(ToolBar1);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
    ToolBar1->addWidget(spacer);
    auto* logo = new QLabel(ToolBar1);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setFixedSize(56, 56);
    logo->setAlignment(Qt::AlignCenter);
    logo->setPixmap(RenderSvg(QStringLiteral(":/images/logo.svg"), QSize(54, 54), devicePixelRatioF()));
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    logo->setAccessibleName(QStringLiteral("Velmira 2"));
    ToolBar1->addWidget(logo);
}

void TfrmVelmira::CreatePages()
{
    pnlMain = new QWidget(this);
    pnlMain->setObjectName(QStringLiteral("pnlMain"));
    setCentralWidget(pnlMain);
    fraStart1 = new TfraStart(gSettings, pnlMain);
    fraStart1->setObjectName(QStringLiteral("fraStart1"));
    fraBrowser1 = new TfraBrowser(pnlMain);
    fraBrowser1->setObjectName(QStringLiteral("fraBrowser1"));
    // The download page shows the connection's list, so the connection comes with the pages;
    // after their panel, so that the pages go before it when the window does.
    FSession = new TConnectionSession(gSettings, gCatalogue, FTransferOptions, this);
    fraDownload1 = new TfraDownload(FSession->Model(), pnlMain);
    fraDownload1->setObjectName(QStringLiteral("fraDownload1"));
    FPages = {fraStart1, fraBrowser1, fraDownload1};
    // All three share the whole panel; one is visible at a time.
    auto* layout = new QGridLayout(pnlMain);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* page : FPages)
        layout->addWidget(page, 0, 0);
    fraBrowser1->hide();
    fraDownload1->hide();
}

void TfrmVelmira::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(21);
    const auto panel = [bar](const char* name) {
        auto* label = new QLabel(bar);
        label->setObjectName(QLatin1String(name));
        label->setAlignment(Qt::AlignCenter);
        label->setProperty("class", QStringLiteral("statusPanel"));
        bar->addWidget(label);
        return label;
    };
    QStringList providers, courses;
    for (int p = 0; p < ProviderCount; ++p)
        providers << ProviderNames(p);
    for (int c = 0; c < CourseCount; ++c)
        courses << CourseNames(c);
    sta1 = panel("sta1");
    sta1->setAccessibleName(QStringLiteral("プロバイダ"));
    sta2 = panel("sta2");
    sta2->setAccessibleName(QStringLiteral("コース"));
    FRunStatus = new TRunStatusBar(bar);
    // Wide enough for the longest provider and course names, whatever the font.
    FRunStatus->HoldWhole(sta1, 90, providers);
    FRunStatus->HoldWhole(sta2, 105, courses);
}

void TfrmVelmira::ConnectSession()
{
    // The window lends the connection the login page, the push between pages and its boxes,
    // renders what it announces, and follows its state with the commands.
    FSession->SetLoginPages(fraBrowser1);
    FSession->ShowPage = [this](TPage page, bool back, std::function<void()> done) {
        ShowPage(page, back, std::move(done));
    };
    FSession->SetPrompt(&FPrompt);
    BindSessionViews(*FSession, {fraDownload1, fraBrowser1, FRunStatus, sta1, sta2}, gSettings);
    connect(FSession, &TConnectionSession::stateChanged, this, &TfrmVelmira::FollowSessionState);
    connect(FSession, &TConnectionSession::runEnded, this, &TfrmVelmira::CallAttention);
}

void TfrmVelmira::FollowSessionState(TSessionState state)
{
    switch (state) {
    case TSessionState::Idle:
        SetCommandState(TCommandState::Idle);
        if (FCloseWhenIdle) // the member chose to quit: the transfers have answered
            QTimer::singleShot(0, this, &QWidget::close);
        break;
    case TSessionState::Ending:
        SetCommandState(TCommandState::Ending);
        break;
    case TSessionState::RunDone:
        SetCommandState(TCommandState::ConnectedRunDone);
        break;
    default:
        // Once a run has ended, Close stays offered through later runs of the connection, and
        // asks first. (Ending leads to Idle only, so the state before this one says it.)
        SetCommandState(FCommandState == TCommandState::ConnectedRunDone ? TCommandState::ConnectedRunDone
                                                                         : TCommandState::Connected);
        break;
    }
    // The keyboard stays with the page, never on a toolbar button that just came on.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->parentWidget() == ToolBar1 || !focus->isEnabled())
        FocusPage();
}

void TfrmVelmira::CallAttention(const TRunCounts& run)
{
    if (isActiveWindow())
        return;
    // A run that ended behind the member's back: the taskbar asks for a look, and where the
    // desktop takes notifications, one says how it went.
    QApplication::alert(this);
    if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
        if (!FTray) {
            FTray = new QSystemTrayIcon(windowIcon(), this);
            connect(FTray, &QSystemTrayIcon::messageClicked, this, [this] {
                RestoreAndActivate();
                FTray->hide();
            });
        }
        FTray->show();
        FTray->showMessage(QStringLiteral("Velmira 2"), RunText::Notification(run));
    }
}

void TfrmVelmira::FormCreate()
{
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                          : QRect(0, 0, 1024, 768);

    ComputeWorkingPaths(gSettings, QApplication::applicationDirPath());
    HelpFolder = FindHelpFolder(gSettings.gAppDir);
    if (const QString problem = EnsureWorkDir(gSettings); !problem.isEmpty())
        FPrompt.Tell(TPromptKind::Error, problem, {});
    // A settings file that was on its way when the program was stopped leaves its temporary.
    TConnectionSession::SweepWorkDir(gSettings.gWorkDir);

    OpenStore();
    TWindowPlacement placement;
    TStartButtons buttons = DefaultStartButtons();
    LoadSettings(*FStore, gSettings, placement, buttons, screen.size(), size());
    FLoaded = true;
    move(placement.Left, placement.Top);
    fraStart1->SetDownStates(buttons);
    fraStart1->SetFormatButtons(gSettings.gNewData);
    fraStart1->radSelectClick();
    fraStart1->RefreshStartButtons();

    gCatalogue.InitProviderTables();
    AskForProviderIfUnset();
    gCatalogue.SelectProviderCourse(gSettings.gProvider, gSettings.gCourse);
    PrepareLoginSurface();
    fraStart1->ShowLastRun();
    // Keyboard work starts on the start page's choice, not on the toolbar.
    fraStart1->FocusFirst();
}

void TfrmVelmira::OpenStore()
{
    // What a save that was cut off left beside the store goes; a store that cannot be read is
    // kept aside and the member hears of it before anything asks for settings.
    RemoveStaleStoreFiles(*FStore);
    if (CheckSettingsStore(*FStore) == TStoreCondition::Unreadable) {
        const QString path = FStore->fileName();
        const QSettings::Format format = FStore->format();
        FStore.reset();
        const QString aside = SetStoreAside(path, QDateTime::currentDateTime());
        FStore = std::make_unique<QSettings>(path, format);
        ShowMessageDialog(TMessageKind::Error, UnreadableStoreMessage(path, aside));
    }
}

void TfrmVelmira::AskForProviderIfUnset()
{
    // Credit billing without a course is complete: Connect finds the course.
    if (gSettings.gProvider == -1 || (gSettings.gCourse == -1 && gSettings.gProvider != pvCredit)) {
        ShowMessageDialog(TMessageKind::Information,
                          QStringLiteral("最初にプロバイダとコースの設定をしてください。"),
                          [self = QPointer<TfrmVelmira>(this)] {
                              if (self)
                                  self->btnOptionClick();
                          });
    }
}

TPage TfrmVelmira::CurrentPage() const
{
    for (int i = 0; i < int(FPages.size()); ++i)
        if (FPages[size_t(i)]->isVisibleTo(pnlMain))
            return TPage(i);
    return TPage::Start;
}

void TfrmVelmira::ShowPage(TPage Page, bool Back, std::function<void()> then)
{
    if (FPush)
        FPush->Finish(); // a push still playing ends where it was going
    // A page does not push over itself (an Abort of the credit check, on the start page).
    const bool animate = isVisible() && Page != CurrentPage();
    const QPixmap before = animate ? pnlMain->grab() : QPixmap();
    for (int i = 0; i < int(FPages.size()); ++i)
        FPages[size_t(i)]->setVisible(TPage(i) == Page);
    if (!animate) {
        if (then)
            then();
        return;
    }
    pnlMain->layout()->activate();
    const QPixmap after = FPages[size_t(Page)]->grab();
    FPush = new TPushTransition(pnlMain, before, after, !Back);
    FPush->Play(std::move(then));
}

void TfrmVelmira::SetCommandState(TCommandState state)
{
    FCommandState = state;
    const bool idle = state == TCommandState::Idle;
    const bool ending = state == TCommandState::Ending;
    for (QToolButton* b : {btnConnect, btnOption})
        b->setEnabled(idle);
    mnuConnect->setEnabled(idle);
    mnuOption->setEnabled(idle);
    mnuAbout->setEnabled(idle);
    btnAbort->setEnabled(!idle && !ending);
    mnuAbort->setEnabled(!idle && !ending);
    const bool closeOffered = state != TCommandState::Connected;
    btnClose->setEnabled(closeOffered);
    mnuClose->setEnabled(closeOffered);
    btnHelp->setEnabled(true);
    mnuHelp->setEnabled(true);
}

void TfrmVelmira::FocusPage()
{
    switch (CurrentPage()) {
    case TPage::Start:
        fraStart1->FocusFirst();
        break;
    case TPage::Login:
        fraBrowser1->setFocus();
        break;
    case TPage::Download:
        fraDownload1->FocusList();
        break;
    }
}

QString TfrmVelmira::QuitDuringRunQuestion()
{
    return QStringLiteral("ファイルをダウンロードしています。\r\n"
                          "ダウンロードを中止して Velmira 2 を終了しますか？");
}

void TfrmVelmira::btnConnectClick()
{
    // The one-step option: the new files of the list run by themselves; Abort stops them as any run.
    FAutoRun->SetEnabled(gSettings.gAutoNew);
    FRunStart = gSettings.gAutoNew ? TRunStart::WindowAuto : TRunStart::Window;
    ConnectNow();
}

void TfrmVelmira::ConnectNow()
{
    FCloseWhenIdle = false;
    FSession->Connect(fraStart1->Request());
}

void TfrmVelmira::btnAbortClick()
{
    FCloseWhenIdle = false; // the member's Abort is not a quit
    FSession->Abort();
}

QPoint TfrmVelmira::CentredOver(const QSize& size) const
{
    const QRect frame = frameGeometry();
    return {frame.left() + frame.width() / 2 - size.width() / 2,
            frame.top() + frame.height() / 2 - size.height() / 2};
}

void TfrmVelmira::btnOptionClick()
{
    // The daily fetch is what the member's timer says, read from its file; the service manager
    // is asked only for a change.
    const QTime installed = ScheduledTime(Schedule.UnitFolder);
    TfrmOption dialog(gSettings, gCatalogue, this);
    dialog.SetDailyTime(installed);
    dialog.move(CentredOver(dialog.size()));
    // What the member has just confirmed is kept at once, not only at the close.
    if (dialog.exec() == QDialog::Accepted) {
        SaveAll(true);
        PrepareLoginSurface();
        if (dialog.DailyTime() != installed)
            ChangeDailySchedule(dialog.DailyTime());
    }
}

void TfrmVelmira::ChangeDailySchedule(QTime chosen)
{
    if (FScheduling) {
        FScheduleNext = chosen;
        return;
    }
    FScheduling = true;
    // systemctl may take its time: never on the window's thread.
    auto result = std::make_shared<TScheduleResult>();
    RunOnPool(
        this,
        [setup = Schedule, chosen, result] {
            *result = chosen.isValid() ? ScheduleDaily(setup, chosen) : UnscheduleDaily(setup);
        },
        [this, result, scheduling = chosen.isValid()] {
            FScheduling = false;
            ScheduleChanged(*result, scheduling);
            if (!FScheduleNext)
                return;
            const QTime next = *FScheduleNext;
            FScheduleNext.reset();
            if (next != ScheduledTime(Schedule.UnitFolder))
                ChangeDailySchedule(next);
        });
}

void TfrmVelmira::ScheduleChanged(const TScheduleResult& result, bool scheduling)
{
    QString text = ScheduleResultText(result, scheduling);
    TPromptKind kind = TPromptKind::Information;
    switch (result.Status) {
    case TScheduleStatus::Done:
    case TScheduleStatus::NotScheduled:
        break;
    case TScheduleStatus::NoManager:
        if (scheduling) {
            // Nothing was set up; the line the member can use instead comes with the why.
            kind = TPromptKind::Error;
            text += QLatin1Char('\n') + result.CrontabLine;
        } else if (!result.Files.isEmpty()) {
            // What an earlier schedule left is gone; a crontab line is the member's to remove.
            text = ScheduleResultText(TScheduleResult{}, false) + QLatin1Char('\n') + text;
        }
        break;
    default:
        kind = TPromptKind::Error;
        break;
    }
    FPrompt.Tell(kind, text, {});
}

void TfrmVelmira::PrepareLoginSurface()
{
    // Only a provider whose login has pages needs the window to show them; credit billing never
    // shows one and the window stays as light as it is.
    const int provider = gSettings.gProvider;
    if (provider >= 0 && provider < ProviderCount && provider != pvCredit)
        fraBrowser1->PrepareSurface();
}

void TfrmVelmira::btnHelpClick()
{
    if (!FHelp)
        FHelp = new THelpWindow(
            HelpFolder.isEmpty() ? FindHelpFolder(QApplication::applicationDirPath()) : HelpFolder, this);
    // It opens over the program's window; once open, it stays where the member puts it.
    if (!FHelp->isVisible())
        FHelp->move(CentredOver(FHelp->size()));
    FHelp->ShowContents();
}

void TfrmVelmira::btnAboutClick()
{
    TfrmAbout about(this);
    about.IsSplash = false;
    about.move(CentredOver(about.size()));
    about.exec();
}

void TfrmVelmira::mnuCloseClick()
{
    close();
}

void TfrmVelmira::RestoreAndActivate()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    if (isVisible()) {
        raise();
        activateWindow();
    }
}

void TfrmVelmira::FormCloseQuery()
{
    SaveAll(true);
}

bool TfrmVelmira::SaveAll(bool tell)
{
    if (!FLoaded)
        return false;
    TWindowPlacement placement;
    placement.Top = y();
    placement.Left = x();
    placement.Height = frameGeometry().height();
    if (SaveSettings(*FStore, gSettings, placement, fraStart1->DownStates()))
        return true;
    const QString message = SaveFailedMessage(SettingsStoreLocation(*FStore));
    if (tell)
        ShowMessageDialog(TMessageKind::Error, message);
    else
        qWarning("%s", qPrintable(message));
    return false;
}

void TfrmVelmira::SaveOnQuit()
{
    if (FSavedAtEnd)
        return;
    FSavedAtEnd = true;
    SaveAll(false);
}

void TfrmVelmira::QuitNow()
{
    FQuitRequested = true;
    SaveOnQuit();
    QCoreApplication::exit(0);
}

QString TfrmVelmira::SaveFailedMessage(const QString& location)
{
    return QStringLiteral(
               "設定を保存できませんでした。\r\n"
               "ファイルが読み取り専用になっていないか、ディスクに空きがあるかをご確認ください。\r\n"
               "保存先: ") +
           location;
}

QString TfrmVelmira::UnreadableStoreMessage(const QString& path, const QString& aside)
{
    return ::UnreadableStoreMessage(path, aside);
}

void TfrmVelmira::closeEvent(QCloseEvent* event)
{
    FormCloseQuery();
    if (FSession->State() == TSessionState::Running) {
        event->ignore();
        AskQuitDuringRun();
        return;
    }
    if (FSession->State() == TSessionState::Ending) {
        // An Abort waits for the transfers to answer; the program ends after them.
        FCloseWhenIdle = true;
        event->ignore();
        return;
    }
    if (FHelp)
        FHelp->close();
    FSavedAtEnd = true; // by FormCloseQuery
    event->accept();
}

void TfrmVelmira::AskQuitDuringRun()
{
    // Files are on their way: the member decides between stopping them and going on.
    if (QWidget* box = QApplication::activeModalWidget()) {
        box->activateWindow(); // a box is up: the member answers it first
        return;
    }
    FPrompt.Ask(TPromptKind::Information, QuitDuringRunQuestion(),
                {QStringLiteral("中止して終了(&Q)"), QStringLiteral("ダウンロードを続ける(&C)")}, 1, 1,
                [this](int choice) {
                    if (choice != 0)
                        return;
                    FCloseWhenIdle = true;
                    // Where the run has ended meanwhile, the program ends now; otherwise once the
                    // transfers have answered.
                    if (FSession->State() == TSessionState::Running)
                        FSession->Abort();
                    else
                        close();
                });
}

void TfrmVelmira::DownloadNewAlone()
{
    FAutoRun->SetEnabled(true);
    FRunStart = TRunStart::Unattended;
    ConnectNow();
}

void TfrmVelmira::RecordRuns()
{
    FAutoRun = new TAutoRun(*FSession, this);
    connect(FSession, &TConnectionSession::runStarted, this, [this] {
        FRunBegan = QDateTime::currentDateTimeUtc();
        // A run the member starts after the automatic one, in the same connection, is their own.
        FRunStartOfRun = FAutoRun->IsFollowing() ? FRunStart : TRunStart::Window;
    });
    const auto record = [this](const TRunCounts& run) {
        TRunEntry entry;
        entry.Time = FRunBegan;
        entry.Provider = gSettings.gProvider;
        entry.Course = FSession->ConnectionCourse();
        entry.Start = FRunStartOfRun;
        entry.Counts = run;
        // The auto run's handler has kept the files by now: it was connected first.
        entry.Files = FAutoRun->Fetched();
        // The start page shows it once it is written.
        RunOnPool(
            this, [entry] { AppendRunEntry(RunHistoryPath(), entry); }, [this] { fraStart1->ShowLastRun(); });
    };
    connect(FSession, &TConnectionSession::runEnded, this, record);
    connect(FSession, &TConnectionSession::abortedRunSettled, this, record);
}
