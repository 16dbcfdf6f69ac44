#include "util/DiskFlush.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <mutex>
#include <set>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::mutex hookLock;
std::function<void(const QStringList&)> flushHook;

#ifdef Q_OS_WIN

void flushEach(const QStringList& paths)
{
    for (const QString& path : paths) {
        const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
        const HANDLE file =
            CreateFileW(native.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        FlushFileBuffers(file);
        CloseHandle(file);
    }
}

#else

// fsync of a file or a folder by name; false when it could not be opened.
bool syncPath(const QString& path, bool folder)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fsync(fd);
    ::close(fd);
    return true;
}

// Each file, then each folder once (where its new name is written).
void flushEach(const QStringList& paths)
{
    std::set<QString> folders;
    for (const QString& path : paths)
        if (syncPath(path, false))
            folders.insert(QFileInfo(path).absolutePath());
    for (const QString& folder : folders)
        syncPath(folder, true);
}

#endif

} // namespace

void FlushFiles(const QStringList& paths)
{
    {
        std::lock_guard lock(hookLock);
        if (flushHook) {
            flushHook(paths);
            return;
        }
    }
#ifdef Q_OS_LINUX
    // One syncfs per file system: a run's hundreds of files cost what one costs. A file system
    // that refuses it gets each of its files' own flush.
    std::map<dev_t, bool> synced;
    QStringList left;
    for (const QString& path : paths) {
        struct stat info;
        const QByteArray name = QFile::encodeName(path);
        if (::stat(name.constData(), &info) != 0)
            continue;
        auto known = synced.find(info.st_dev);
        if (known == synced.end()) {
            const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
            known = synced.emplace(info.st_dev, fd >= 0 && ::syncfs(fd) == 0).first;
            if (fd >= 0)
                ::close(fd);
        }
        if (!known->second)
            left << path;
    }
    flushEach(left);
#else
    flushEach(paths);
#endif
}

void StartWritingFiles(const QStringList& paths)
{
#ifdef Q_OS_LINUX
    for (const QString& path : paths) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
    }
#else
    Q_UNUSED(paths);
#endif
}

void SetFlushFilesHook(std::function<void(const QStringList& paths)> hook)
{
    std::lock_guard lock(hookLock);
    flushHook = std::move(hook);
}
