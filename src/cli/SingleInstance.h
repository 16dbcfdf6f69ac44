#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;

// What a start found.
enum class TInstanceCheck {
    First,     // this process holds the lock
    Activated, // the running window was asked to come to the front
    Busy,      // a run without a window holds the lock
};

// One running program per member, window or unattended run: the first start holds the lock
// "VelmiraMutex" and listens for later starts. A window asks the running window to come to the
// front and ends; a run without a window never brings one forward, and a window started while such
// a run holds the lock hears that it is busy.
class TSingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit TSingleInstance(QObject* parent = nullptr);
    ~TSingleInstance() override;

    // For the window: First, or what the running one answered.
    TInstanceCheck Acquire();
    // For an unattended run: true when the lock is this process's; nobody is asked anything, and
    // no window is brought forward. Later starts hear that it is busy, unless it shows the window
    // (withWindow), which they then ask to come to the front.
    bool AcquireQuietly(bool withWindow = false);

    // Where no runtime folder is named (a timer, cron, a plain shell), the member's own one is
    // named for this process and the programs it starts, so that every start finds the same lock
    // and Qt has nothing to warn of.
    static void SettleRuntimeFolder();

    // Where the lock and the local socket live: the member's runtime folder.
    static QString LockPath();
    static QString ServerName();
    // The local server's name for a member's runtime folder: a socket in the folder, or a
    // Windows pipe named after it.
    static QString ServerNameIn(const QString& runtimeFolder, bool windowsPipe);

signals:
    void activationRequested();

private:
    bool TakeLock();
    void Listen(bool busy);

    std::unique_ptr<QLockFile> FLock;
    QLocalServer* FServer = nullptr;
};
