#include "cli/SingleInstance.h"

#include "util/Platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
const QString kName = QStringLiteral("VelmiraMutex");

QString runtimeFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}
} // namespace

TSingleInstance::TSingleInstance(QObject* parent) : QObject(parent) {}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::LockPath()
{
    return runtimeFolder() + QLatin1Char('/') + kName + QStringLiteral(".lock");
}

QString TSingleInstance::ServerName()
{
    return ServerNameIn(runtimeFolder(), kWindowsBuild);
}

QString TSingleInstance::ServerNameIn(const QString& runtimeFolder, bool windowsPipe)
{
    if (!windowsPipe)
        return runtimeFolder + QLatin1Char('/') + kName;
    // A pipe's name is one for the whole machine; the mark of the member's folder keeps two
    // members signed in at once apart, as their locks are.
    const QByteArray mark = QCryptographicHash::hash(runtimeFolder.toUtf8(), QCryptographicHash::Sha256);
    return kName + QLatin1Char('-') + QString::fromLatin1(mark.toHex().left(16));
}

bool TSingleInstance::TakeLock()
{
    FLock = std::make_unique<QLockFile>(LockPath());
    FLock->setStaleLockTime(0); // a lock left by a crashed run is recognised by its dead process
    if (FLock->tryLock(0))
        return true;
    FLock.reset();
    return false;
}

TInstanceCheck TSingleInstance::Acquire()
{
    if (!TakeLock()) {
        QLocalSocket socket;
        socket.connectToServer(ServerName());
        if (!socket.waitForConnected(1000))
            return TInstanceCheck::Activated; // a program that cannot hear: as always, nothing more
        socket.write("activate\n");
        socket.waitForBytesWritten(1000);
        // A run without a window says so at once; a window says nothing.
        const bool busy = socket.waitForReadyRead(1000) && socket.readAll().startsWith("busy");
        socket.disconnectFromServer();
        return busy ? TInstanceCheck::Busy : TInstanceCheck::Activated;
    }
    Listen(false);
    return TInstanceCheck::First;
}

bool TSingleInstance::AcquireQuietly(bool withWindow)
{
    if (!TakeLock())
        return false;
    Listen(!withWindow);
    return true;
}

void TSingleInstance::Listen(bool busy)
{
    QLocalServer::removeServer(ServerName());
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(FServer, &QLocalServer::newConnection, this, [this, busy] {
        while (QLocalSocket* socket = FServer->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, busy] {
                if (!socket->readAll().startsWith("activate"))
                    return;
                // The answer lets the second start end at once.
                socket->write(busy ? "busy\n" : "shown\n");
                if (!busy)
                    emit activationRequested();
            });
        }
    });
    FServer->listen(ServerName());
}

void TSingleInstance::SettleRuntimeFolder()
{
#ifdef Q_OS_UNIX
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const uint uid = ::getuid();
    // The folder the system made for the member's sessions, where there is one; else the one Qt
    // would fall back to, made as Qt wants it (the member's own, closed to others).
    QString folder = QStringLiteral("/run/user/%1").arg(uid);
    const QFileInfo system(folder);
    if (!system.isDir() || system.ownerId() != uid) {
        folder = QDir::tempPath() + QStringLiteral("/runtime-") + QString::fromLocal8Bit(qgetenv("USER"));
        if (qEnvironmentVariableIsEmpty("USER"))
            folder = QDir::tempPath() + QStringLiteral("/runtime-%1").arg(uid);
        if (!QFileInfo(folder).isDir() && ::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
            return;
        const QFileInfo made(folder);
        if (made.ownerId() != uid || made.isSymLink())
            return;
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
#endif
}
