#pragma once

#include "download/FileList.h"
#include "download/Transfer.h"
#include "session/RunModel.h"

#include <QElapsedTimer>

#include <QObject>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>

class QThread;
class TProviderCatalogue;
struct TNaviSettings;

enum TResultMark {
    rmDone = 0,    // transferred
    rmFailed = 1,  // the transfer failed or the file was refused
    rmSkipped = 2, // already there and overwriting is off
};

// Why a run ended before its last file.
enum class TRunStop {
    None,
    Aborted,     // the member's Abort
    Unreachable, // the server could not be reached for two files in a row
    DiskFull,    // the disk of a data folder is full
    NoFolder,    // a file's kind has no folder set (the general error report follows)
};

// What a run came to: files ticked and what became of them.
struct TRunCounts
{
    int Ticked = 0;
    int Done = 0;
    int Skipped = 0;      // already there, overwriting off
    int Failed = 0;       // transfer failed, name refused, or the file could not be saved
    bool Stopped = false; // the run ended before its last file
    TRunStop Stop = TRunStop::None;
    QString StopFolder; // DiskFull: the folder whose disk is full
    qint64 Bytes = 0;     // received in the run
    qint64 ElapsedMs = 0; // from the start of the run to its end
    int NotStarted() const { return Ticked - Done - Skipped - Failed; }
    bool AllWell() const { return !Stopped && Done + Skipped == Ticked; }
};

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
    TConnectionSession(TNaviSettings& settings, TProviderCatalogue& catalogue, QObject* parent = nullptr);
    ~TConnectionSession() override;

    TSessionState State() const { return FState; }
    bool IsConnected() const { return FState != TSessionState::Idle && FState != TSessionState::Ending; }
    TTransferClient& Client() { return *FClient; }

    // The push to another page. The step that follows starts when done is called; without a
    // window it follows at once.
    std::function<void(int page, bool back, std::function<void()> done)> ShowPage;

    // Why the browser road cannot be taken here (the web engine cannot start), or nothing; asked
    // after the settings' checks, before a browser is made.
    std::function<QString()> BrowserProblem;

    // Checks the settings and the start page's choice, then takes the provider's road. A refused
    // check shows its message and leaves the session idle.
    void Connect(const TListRequest& request);
    // The browser road (or the credit check) proved the member's access.
    void LoginCompleted();
    // The member's ticks; refused during a run, whose files are the ones ticked at its start.
    void SetTicked(int row, bool ticked);
    void SetAllTicked(bool ticked);
    // Ticks the rows that failed in the last run, and only them.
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

    // The offered files and where each stands; views read it, only the session changes it.
    TRunModel* Model() const { return FModel; }
    // The course of this connection: the member's, or for credit billing the course whose member
    // page took the member (the stored one is asked first).
    int ConnectionCourse() const { return FConnectionCourse; }

    // Stops nothing and changes nothing: true when the reply proves a credit-billing member.
    static bool IsCreditLoginOK(const QByteArray& headerText, const QByteArray& body);
    static QString CreditErrorMessage(int course);
    // The credit check could not ask: no connection, an error status, an untrusted certificate.
    static QString CreditServerMessage(int course, const TTransferResult& result);
    // The messages of a run that stops early.
    static QString UnreachableMessage();
    static QString DiskFullMessage(const QString& folder);
    // A data kind's folder that cannot be made: the text's message, the folder, and the system's
    // reason on the line after it.
    static QString NoFolderMessage(const QString& kindName, const QString& folder, int systemError);
    // Room for half a million FILE lines.
    static constexpr qint64 MaxSettingsFileBytes = 32 * 1024 * 1024;
    // Files handed to the client beyond those in transfer.
    static constexpr int QueuedAhead = 2;
    // A run stops when this many files in a row could not reach the server.
    static constexpr int UnreachableInARow = 2;
    // Why a file failed, for the member: the red cross's tooltip.
    static QString FailureReason(const TTransferResult& result);
    const TRunCounts& LastRun() const { return FRun; }
    // What a run came to, in one line: the counts, the bytes and the time.
    static QString RunSummary(const TRunCounts& run);
    // Sizes and times as the member reads them: "12.3 MB", "1.2 MB/s", "1分05秒".
    static QString SizeText(qint64 bytes);
    static QString DurationText(qint64 seconds);

    // How the run in progress goes: the files on the network, the bytes so far, the speed and
    // the time left (-1 while it cannot be told).
    struct TRunProgress
    {
        QList<int> InTransfer; // rows, oldest first
        qint64 TransferReceived = 0;
        qint64 TransferAnnounced = 0; // of the files on the network whose length is known
        bool AllAnnounced = true;     // every file on the network has told its length
        int Finished = 0;             // done, skipped or failed
        qint64 Bytes = 0;             // received in the run
        qint64 BytesPerSecond = 0;
        qint64 SecondsLeft = -1;
    };
    TRunProgress Progress() const;

signals:
    void stateChanged(TSessionState state);
    // A message for the member's error dialog; the step that showed it goes on when it returns.
    void errorMessage(const QString& text);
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
    void runStarted(int ticked);
    void fileStarted(int index);
    // The settings file on its way (announced -1 while unknown; 0, -1 once it is being read).
    void fileProgress(qint64 received, qint64 announced);
    // Bytes came for the files of the run: Progress() has news.
    void runProgress();
    // mark is a TResultMark, or -1 when the file was counted without a mark (no folder).
    void fileEnded(int index, int mark, const QString& reason);
    void runEnded();
    // The files an Abort cut off have all answered: LastRun() is final.
    void abortedRunSettled();
    // An error that ends the run, for the application's general error report.
    void errorReport(const QString& text);

private:
    void SetState(TSessionState state);
    void Push(int page, bool back, std::function<void()> then);
    void CheckCredit();
    void CreditChecked(const TTransferResult& result);
    void TryNextCreditCourse();
    void FetchList();
    void ListFetched(const TTransferResult& result);
    void Pump();
    void FileFetched(int index, const TTransferResult& result);
    void FileCutOff(int index, const TTransferResult& result);
    void StopRun(TRunStop why);
    void TransferProgress(quint64 id, qint64 received, qint64 announced);
    void ShowRunMessages();
    void EndRunWhenDone();
    void FinishRunCounts();
    void SettleAbortedRun();
    void Ended(int index, int mark, const QString& reason);
    void TransferStarted(quint64 id);
    void TransferFinished(const TTransferResult& result);

    TNaviSettings& FSettings;
    TProviderCatalogue& FCatalogue;
    TTransferClient* FClient = nullptr;
    TSessionState FState = TSessionState::Idle;
    quint64 FGeneration = 0; // a new connection or an Abort makes every pending step stale
    quint64 FWaitingFor = 0; // the transfer whose end the session waits for
    TListRequest FRequest;
    int FConnectionCourse = -1;
    QList<int> FCreditCourses; // courses still to try

    QString FSettingsCopy;
    QThread* FBuilder = nullptr; // reads the settings file and builds the list

    TRunModel* FModel = nullptr;
    bool FAbort = false;           // set by Abort: a run in progress starts no further file
    std::vector<bool> FTicked;     // the run's files, as ticked at its start
    int FNext = 0;                 // the next entry to look at
    QHash<quint64, int> FRequests; // the run's requests still unanswered: id -> entry
    quint64 FCurrent = 0;          // the request last gone to the network
    int FConnectFailures = 0;      // files in a row that could not reach the server
    bool FHold = false;            // a message about a file is up: no new file starts
    bool FShowing = false;
    struct TRunMessage
    {
        int Index;
        QString Text;
    };
    QList<TRunMessage> FMessages; // folder messages waiting for the member, in list order
    QSet<QString> FFolderToldKinds; // kinds whose missing folder the member was told of
    bool FRunOpen = false;          // a run has started and its end is not settled
    TRunCounts FRun;
    QElapsedTimer FRunClock;
    qint64 FDoneBytes = 0; // of the files that have ended
    qint64 FDoneFiles = 0; // that ended done, with their bytes
    struct TSample
    {
        qint64 Ms;
        qint64 Bytes;
    };
    QList<TSample> FSamples; // the run's bytes over the last seconds, for its speed
};
