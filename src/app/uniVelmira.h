#pragma once

#include "app/MessageDialogs.h"
#include "catalogue/ProviderCatalogue.h"
#include "download/Transfer.h"
#include "session/AutoRun.h"
#include "session/ConnectionSession.h"
#include "session/RunHistory.h"
#include "settings/DailySchedule.h"
#include "settings/NaviSettings.h"
#include "settings/SettingsStore.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QToolBar;
class QSystemTrayIcon;
class QToolButton;
class TfraBrowser;
class TfraDownload;
class TfraStart;
class THelpWindow;
class TPushTransition;
class TRunStatusBar;

// Which commands the toolbar and the menu offer.
enum class TCommandState {
    Idle,             // start page
    Connected,        // login or download page
    ConnectedRunDone, // download page after a transfer run: Close is offered again
    Ending,           // start page while an Abort waits for the transfer in progress to end
};

// The main window: menu, toolbar, the three pages, status bar. Owns the settings record and the
// provider catalogue for the whole run.
class TfrmVelmira : public QMainWindow
{
    Q_OBJECT
public:
    // The store is where the settings live between runs (the member's own one when null); the
    // transfer limits are the program's own unless a test shortens them.
    explicit TfrmVelmira(std::unique_ptr<QSettings> store = nullptr, const TTransferOptions& transfer = {},
                         QWidget* parent = nullptr);
    ~TfrmVelmira() override;

    static constexpr int ClientWidth = MainWindowClientWidth;
    static constexpr int ClientHeight = MainWindowClientHeight; // below the menu bar

    // The start-up sequence; the splash is left out where nobody looks (tests).
    void FormCreate();

    // Switches the visible page at once and plays the push over it; then runs when the push is
    // over.
    void ShowPage(TPage Page, bool Back, std::function<void()> then = {});
    TPage CurrentPage() const;

    void SetCommandState(TCommandState state);
    TCommandState CommandState() const { return FCommandState; }

    TNaviSettings gSettings;
    TProviderCatalogue gCatalogue;
    QString HelpFolder;
    // Where the daily fetch is installed and how the service manager is asked (tests record the
    // commands instead).
    TScheduleSetup Schedule;

    // The run's part of the status bar.
    TRunStatusBar* RunStatus() const { return FRunStatus; }
    THelpWindow* HelpWindow() const { return FHelp; }

    // Asked when the window is closed during a run.
    static QString QuitDuringRunQuestion();

    // The connection: Connect, the login hand-off, the list and the transfers, Abort.
    TConnectionSession* Session() const { return FSession; }

    // Writes the settings, the window's place and the start page's buttons. A failure is told in a
    // message dialog when tell is true, else only logged (the program is ending). Nothing is
    // written before the settings have been read at start.
    bool SaveAll(bool tell);
    static QString SaveFailedMessage(const QString& location);
    static QString UnreadableStoreMessage(const QString& path, const QString& aside);
    // Ends the program at once, the settings saved (a termination signal).
    void QuitNow();
    bool QuitRequested() const { return FQuitRequested; }

public slots:
    void btnConnectClick();
    void btnAbortClick();
    void btnOptionClick();
    void btnHelpClick();
    void btnAboutClick();
    void mnuCloseClick();
    // Brings the window to the front for a second start of the program.
    void RestoreAndActivate();
    // Started to fetch the new files alone (a provider whose login has pages): Connect now, and
    // once the member has logged in the new files run by themselves; the window stays with the
    // summary.
    void DownloadNewAlone();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The constructor's steps: the window's parts, then what binds them to the connection.
    void CreateMenu();
    void CreateToolBar();
    QToolButton* AddToolButton(const char* name, const QString& caption, const QString& glyph,
                               void (TfrmVelmira::*handler)());
    void AddLogo();
    void CreatePages();
    void CreateStatusBar();
    // The connection's announcements to the pages and the status bar, its state to the commands.
    void ConnectSession();
    // The commands, and the keyboard, after the connection has come to state.
    void FollowSessionState(TSessionState state);

    // FormCreate's steps: the store made ready to read, and the question for a member who has
    // not set provider and course.
    void OpenStore();
    void AskForProviderIfUnset();
    // Saves everything; never refuses the close.
    void FormCloseQuery();
    // A close during a run: the member decides between stopping the files and going on.
    void AskQuitDuringRun();
    // The program ends without a close (logout, a termination signal): the settings are saved once.
    void SaveOnQuit();
    QPoint CentredOver(const QSize& size) const;
    // A member whose provider logs in through pages: the window is made ready for them.
    void PrepareLoginSurface();
    // The keyboard to the visible page's first control.
    void FocusPage();
    // The member is elsewhere when a run ends: the taskbar and a notification say so.
    void CallAttention(const TRunCounts& run);
    // Every run ends up in the record of runs, written off the window's thread; the start page
    // shows the last one.
    void RecordRuns();
    // Installs the daily fetch for the time of day, or removes it for an invalid time, off the
    // window's thread; the member is told how it went. One change at a time: a change asked for
    // meanwhile follows, if it still differs from what is installed then.
    void ChangeDailySchedule(QTime chosen);
    void ScheduleChanged(const TScheduleResult& result, bool scheduling);
    // Connect, the way the run under way was asked for set beforehand.
    void ConnectNow();

    std::unique_ptr<QSettings> FStore;
    THelpWindow* FHelp = nullptr;
    TCommandState FCommandState = TCommandState::Idle;
    std::array<QWidget*, 3> FPages{};
    TTransferOptions FTransferOptions;
    TWindowPrompt FPrompt; // where the connection tells and asks the member
    TConnectionSession* FSession = nullptr;
    TAutoRun* FAutoRun = nullptr;                 // the new files run by themselves, when asked
    TRunStart FRunStart = TRunStart::Window;      // what the automatic run of this connection counts as
    TRunStart FRunStartOfRun = TRunStart::Window; // how the run under way was started
    QDateTime FRunBegan;
    TRunStatusBar* FRunStatus = nullptr;
    QPointer<TPushTransition> FPush;
    bool FCloseWhenIdle = false; // the member chose to quit during a run
    QSystemTrayIcon* FTray = nullptr;
    bool FLoaded = false;     // the settings have been read
    bool FSavedAtEnd = false; // saved as the program ends: at the close, or at a quit without one
    bool FQuitRequested = false;
    bool FScheduling = false;           // a change of the daily fetch is under way
    std::optional<QTime> FScheduleNext; // the change asked for meanwhile

    QWidget* pnlMain = nullptr;
    TfraStart* fraStart1 = nullptr;
    TfraBrowser* fraBrowser1 = nullptr;
    TfraDownload* fraDownload1 = nullptr;

    QToolBar* ToolBar1 = nullptr;
    QToolButton* btnConnect = nullptr;
    QToolButton* btnAbort = nullptr;
    QToolButton* btnOption = nullptr;
    QToolButton* btnHelp = nullptr;
    QToolButton* btnAbout = nullptr;
    QToolButton* btnClose = nullptr;

    QAction* mnuConnect = nullptr;
    QAction* mnuAbort = nullptr;
    QAction* mnuClose = nullptr;
    QAction* mnuOption = nullptr;
    QAction* mnuHelp = nullptr;
    QAction* mnuAbout = nullptr;

    QLabel* sta1 = nullptr; // the provider
    QLabel* sta2 = nullptr; // the course
};
