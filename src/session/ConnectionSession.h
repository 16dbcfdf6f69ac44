#pragma once

#include "download/FileList.h"
#include "download/Transfer.h"
#include "login/Login.h"
#include "session/Prompt.h"
#include "session/RunModel.h"
#include "session/RunText.h"
#include "session/TransferRun.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QThread;
class TCreditLogin;
class TLoginDriver;
class TProviderCatalogue;
struct TNaviSettings;

// The window's pages, in the order they stand.
enum class TPage : int { Start, Login, Download };

// Where a connection stands. The window's commands follow from it.
enum class TSessionState {
    Idle,           // start page, Connect offered
    CheckingCredit, // the credit-billing member page is being asked for
    LoggingIn,      // the provider's login pages in the browser
    FetchingList,   // logged in; the server's settings file is on its way, then read
    Listed,         // the list is shown
    Running,        // files are being transferred
    RunDone,        // a run has ended; the list stays
    Ending,         // Abort is under way; Connect waits until the transfer or reading has ended
};
Q_DECLARE_METATYPE(TSessionState)

// One connection to the service, from Connect through the login, the server's settings file and
// the list to a run of transfers, ended by Abort. No widgets: the window renders what it announces
// and calls it. Everything runs on the caller's thread without waiting on the network.
//
// The connection owns the login whole: both of its roads (the credit-billing member page, the
// provider's pages in a browser) report to it alike (TLoginOwner); the window only lends the page
// the browser road shows its pages on (SetLoginPages).
class TConnectionSession : public QObject, private TLoginOwner
{
    Q_OBJECT
public:
    // options: the transfer limits (tests shorten them); the parallel files come from the settings.
    TConnectionSession(TNaviSettings& settings, TProviderCatalogue& catalogue,
                       const TTransferOptions& options = {}, QObject* parent = nullptr);
    ~TConnectionSession() override;

    TSessionState State() const { return FState; }
    bool IsConnected() const { return FState != TSessionState::Idle && FState != TSessionState::Ending; }

    // The push to another page. The step that follows starts when done is called; without a
    // window it follows at once.
    std::function<void(TPage page, bool back, std::function<void()> done)> ShowPage;
    // Where the member is told and asked: the window's boxes, or (the default) a scripted prompt
    // that answers at once. Not owned; it must outlive the session or be set back to null.
    void SetPrompt(TPrompt* prompt);
    TPrompt& Prompt() const;

    // Where the browser road shows the provider's pages. Not owned; it must outlive the session
    // or be set back to null. Without one, a provider whose login has pages cannot be connected.
    void SetLoginPages(TLoginPageSource* pages);
    // What is said when there is nowhere to show the login pages.
    static QString NoLoginPageMessage();

    // Checks the settings and the start page's choice, then takes the provider's road. A refused
    // check shows its message and leaves the session idle.
    void Connect(const TListRequest& request);
    // Ticks the rows that failed in the last run, and only them; refused during a run.
    void TickFailed();
    // Transfers the ticked files, in list order, up to the member's number at once.
    void StartRun() { BeginRun(false); }
    // A list read and built: it becomes the connection's list and is shown. The connection's own
    // reading ends here; a tool that reads a list by itself hands it over here too.
    void ListBuilt(TBuiltFileList&& list);
    // Ticks exactly these rows, then starts; newOnly: a file already in its folder is fetched
    // only when it has changed on the server.
    void StartRun(const QList<bool>& ticked, bool newOnly = false);
    // Ends whatever the connection is doing and goes back to the start page.
    void Abort();

    // The offered files and where each stands; views read it and change its ticks.
    TRunModel* Model() const { return FModel; }
    // The course of this connection: the member's, or for credit billing the course whose member
    // page took the member (the stored one is asked first).
    int ConnectionCourse() const { return FConnectionCourse; }

    // Room for half a million FILE lines.
    static constexpr qint64 MaxSettingsFileBytes = 32 * 1024 * 1024;
    // Clears what a connection cut off by the end of the program left in the working folder:
    // the transfer's temporaries and the settings file's copy.
    static void SweepWorkDir(const QString& workDir);
    // What the last run came to (final once runEnded or abortedRunSettled has been announced).
    const TRunCounts& LastRun() const;

signals:
    void stateChanged(TSessionState state);
    // A Connect ended before its list, for the reason told (the settings, the login, the server's
    // settings file): what kind of trouble it was. Not sent for the member's Abort.
    void connectionFailed(TFailureClass failure);
    // Said to the member through the prompt, as it is said: an error box's message, and the
    // general error report of an error that ends the run.
    void errorMessage(const QString& text);
    void errorReport(const QString& text);
    // The browser road's line over the login page: what the member is to do there.
    void loginInstruction(const QString& text);
    // Abort: the login stops, the status panels clear.
    void aborted();
    // Logged in: the status panels and the empty list, before the push to the download page.
    void loggedIn();
    void listReady(const QString& announcements, const QStringList& latest);
    // The settings file on its way (announced -1 while unknown; 0, -1 once it is being read).
    void fileProgress(qint64 received, qint64 announced);
    void runStarted(int ticked);
    void fileStarted(int row);
    // How the run goes, as one snapshot, at most every RepaintMilliseconds.
    void runProgress(const TRunProgress& progress);
    // mark is Done, Skipped or Failed, or Listed when the file was counted without a mark.
    void fileEnded(int row, TRowState mark, const QString& reason);
    // The server asked for less, or the line is too slow: this many files at once from now on.
    void paceLowered(int parallel);
    // Files came whole again after a slow-down: this many at once from now on.
    void paceRaised(int parallel);
    void runEnded(const TRunCounts& run);
    // The files an Abort cut off have all answered: the run's counts are final.
    void abortedRunSettled(const TRunCounts& run);

private:
    void SetState(TSessionState state);
    void BeginRun(bool newOnly);
    void Push(TPage page, bool back, std::function<void()> then);
    void Tell(const QString& text, bool report, std::function<void()> then);
    // The login's reports.
    void ShowLoginInstruction(const QString& text) override;
    void AskYesNo(const QString& message, std::function<void(bool yes)> then) override;
    void OpenOutside(const QString& url) override;
    void AccessProven() override;
    void AccessRefused(const QString& message, TFailureClass failure) override;
    // A Connect that ends before the list: the member is told, then connectionFailed.
    void ConnectFailed(const QString& message, TFailureClass failure, std::function<void()> then = {});
    void LoginAbandoned() override;
    void FetchList();
    void ListFetched(const TTransferResult& result);
    // The answer of the transfer the session waits for: taken once, false for one it no longer
    // waits for.
    bool Waited(const TTransferResult& result);

    TNaviSettings& FSettings;
    TProviderCatalogue& FCatalogue;
    TTransferClient* FClient = nullptr;
    TRunModel* FModel = nullptr;
    TSessionState FState = TSessionState::Idle;
    quint64 FGeneration = 0; // a new connection or an Abort makes every pending step stale
    quint64 FWaitingFor = 0; // the transfer whose end the session waits for
    TListRequest FRequest;
    int FConnectionCourse = -1;
    TLoginPageSource* FPages = nullptr;
    std::unique_ptr<TLoginDriver> FDriver; // the browser road
    TCreditLogin* FCredit = nullptr;       // the credit road
    TLoginRoad* FLogin = nullptr;          // the road of this connection, until it ends

    QString FSettingsCopy;
    QThread* FBuilder = nullptr; // reads the settings file and builds the list

    QPointer<TTransferRun> FRun; // the last run
    mutable TScriptedPrompt FScriptedPrompt;
    TPrompt* FPrompt = nullptr; // the window's, or FScriptedPrompt
};
