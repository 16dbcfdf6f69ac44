#pragma once

#include "download/FileList.h"
#include "download/Transfer.h"
#include "session/Prompt.h"
#include "session/RunModel.h"
#include "session/RunText.h"
#include "session/TransferRun.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QThread;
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

// One connection to the service, from Connect through the login hand-off, the server's settings
// file and the list to a run of transfers, ended by Abort. No widgets: the window renders what it
// announces and calls it. Everything runs on the caller's thread without waiting on the network.
class TConnectionSession : public QObject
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

    // Why the browser road cannot be taken here (the web engine cannot start), or nothing; asked
    // after the settings' checks, before a browser is made.
    std::function<QString()> BrowserProblem;

    // Checks the settings and the start page's choice, then takes the provider's road. A refused
    // check shows its message and leaves the session idle.
    void Connect(const TListRequest& request);
    // The browser road (or the credit check) proved the member's access.
    void LoginCompleted();
    // Ticks the rows that failed in the last run, and only them; refused during a run.
    void TickFailed();
    // Transfers the ticked files, in list order, up to the member's number at once.
    void StartRun();
    // A list read and built: it becomes the connection's list and is shown. The connection's own
    // reading ends here; a tool that reads a list by itself hands it over here too.
    void ListBuilt(TBuiltFileList&& list);
    // Ticks exactly these rows, then starts.
    void StartRun(const QList<bool>& ticked);
    // Ends whatever the connection is doing and goes back to the start page.
    void Abort();

    // The offered files and where each stands; views read it and change its ticks.
    TRunModel* Model() const { return FModel; }
    // The course of this connection: the member's, or for credit billing the course whose member
    // page took the member (the stored one is asked first).
    int ConnectionCourse() const { return FConnectionCourse; }

    // Stops nothing and changes nothing: true when the reply proves a credit-billing member.
    static bool IsCreditLoginOK(const QByteArray& headerText, const QByteArray& body);
    static QString CreditErrorMessage(int course);
    // The credit check could not ask: no connection, an error status, an untrusted certificate.
    static QString CreditServerMessage(int course, const TTransferResult& result);
    // Room for half a million FILE lines.
    static constexpr qint64 MaxSettingsFileBytes = 32 * 1024 * 1024;
    // Clears what a connection cut off by the end of the program left in the working folder:
    // the transfer's temporaries and the settings file's copy.
    static void SweepWorkDir(const QString& workDir);
    // What the last run came to (final once runEnded or abortedRunSettled has been announced).
    const TRunCounts& LastRun() const;

signals:
    void stateChanged(TSessionState state);
    // Said to the member through the prompt, as it is said: an error box's message, and the
    // general error report of an error that ends the run.
    void errorMessage(const QString& text);
    void errorReport(const QString& text);
    // Browser road: a fresh browser control is wanted, then (after the push) the login starts.
    void loginPrepared();
    void loginStarted();
    // Credit road: the member page proved access; no browser is shown.
    void creditAccepted();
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
    void Push(TPage page, bool back, std::function<void()> then);
    void Tell(const QString& text, bool report, std::function<void()> then);
    void CheckCredit();
    void CreditChecked(const TTransferResult& result);
    void TryNextCreditCourse();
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
    QList<int> FCreditCourses; // courses still to try

    QString FSettingsCopy;
    QThread* FBuilder = nullptr; // reads the settings file and builds the list

    QPointer<TTransferRun> FRun; // the last run
    mutable TScriptedPrompt FScriptedPrompt;
    TPrompt* FPrompt = nullptr; // the window's, or FScriptedPrompt
};
