/*
 * Finds and makes the program's folders. Special folders map onto Qt's standard locations, with
 * the home folder as fallback. Folders are made either with a plain yes or no, or through
 * MakeFolders one level at a time with the system's error number. FolderWriteProblem tests writing
 * by creating a randomly named file, and FindHelpFolder picks the first help folder holding
 * toc.txt.
 */
#include "util/Paths.h"

#include "util/Platform.h"
#include "util/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
// The pointer lives only as long as the string passed in, so callers keep that string alive for
// the whole call.
const wchar_t* nativePath(const QString& path)
{
    return reinterpret_cast<const wchar_t*>(path.utf16());
}
#endif

// Makes one folder whose parent exists; 0 or the system's error.
int makeOneFolder(const QString& folder)
{
#ifdef Q_OS_WIN
    const QString native = QDir::toNativeSeparators(folder);
    if (::CreateDirectoryW(nativePath(native), nullptr))
        return 0;
    const int error = ErrnoFromWindowsError(::GetLastError());
#else
    if (::mkdir(QFile::encodeName(folder).constData(), 0777) == 0)
        return 0;
    const int error = errno;
#endif
    // Made meanwhile by someone else is made.
    if (error == EEXIST && QFileInfo(folder).isDir())
        return 0;
    return error;
}

} // namespace

QString GetSpecialFolder(int FolderId, bool Create)
{
    // The create flag may ride in the id or come as Create; either makes the folder. Ids other
    // than the two named fall back to the home folder.
    const int id = FolderId & ~CSIDL_FLAG_CREATE;
    const bool create = Create || (FolderId & CSIDL_FLAG_CREATE) != 0;
    QString path;
    switch (id) {
    case CSIDL_APPDATA:
        path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        break;
    case CSIDL_PERSONAL:
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        break;
    default:
        break;
    }
    // A system that names no such folder still leaves the member a place of their own,
    // never the root of the file system.
    if (path.isEmpty())
        path = QDir::homePath();
    path = QDir::toNativeSeparators(path);
    if (create)
        ForceDirectories(path);
    return path;
}

QString GetStateFolder()
{
    if constexpr (kWindowsBuild)
        return GetSpecialFolder(CSIDL_APPDATA, false);
    // Qt names this folder only from 6.7 on. A relative value is to be ignored, as the XDG base
    // directories have it.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.isEmpty() && QDir::isAbsolutePath(state))
        return QDir::cleanPath(state);
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.local/state"));
}

QString AddPathDelimiter(const QString& Path)
{
    const QChar sep = QDir::separator();
    // Either separator counts as an end, so a path ending in '/' is left alone on Windows too; an
    // empty path comes back as the separator alone.
    if (Path.endsWith(sep) || Path.endsWith(QLatin1Char('/')))
        return Path;
    return Path + sep;
}

bool ForceDirectories(const QString& Dir)
{
    if (Dir.isEmpty())
        return false;
    if (QFileInfo(Dir).isDir())
        return true;
    // The recheck after mkpath makes a file standing at the path give false.
    return QDir().mkpath(Dir) && QFileInfo(Dir).isDir();
}

int MakeFolders(const QString& Dir)
{
    if (Dir.isEmpty())
        return ENOENT;
    const QString path = QDir::cleanPath(QDir(Dir).absolutePath());
    if (QFileInfo(path).isDir())
        return 0;
    // From the nearest part that exists down to the folder itself.
    QStringList missing;
    QString at = path;
    // Example: for /a/b/c where only /a exists, missing becomes /a/b then /a/b/c, and at stops at
    // /a; at the root, path() gives the same string and the loop ends.
    while (!QFileInfo::exists(at)) {
        missing.prepend(at);
        const QString up = QFileInfo(at).path();
        if (up == at)
            break;
        at = up;
    }
    if (QFileInfo::exists(at) && !QFileInfo(at).isDir())
        return at == path ? EEXIST : ENOTDIR; // a file where a folder has to be
    for (const QString& folder : std::as_const(missing))
        if (const int error = makeOneFolder(folder))
            return error;
    return QFileInfo(path).isDir() ? 0 : ENOENT;
}

int FolderWriteProblem(const QString& Dir)
{
    // An empty name or a path that is no folder gives 0.
    if (Dir.isEmpty() || !QFileInfo(Dir).isDir())
        return 0;
    // A random 64-bit number in 16 hex digits makes a name unlikely to be taken.
    const QString probe =
        QDir(Dir).filePath(QStringLiteral(".velmira-check-%1")
                               .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
#ifdef Q_OS_WIN
    // Delete-on-close removes the probe as soon as its handle is closed.
    const HANDLE file =
        ::CreateFileW(nativePath(QDir::toNativeSeparators(probe)), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ErrnoFromWindowsError(::GetLastError());
    ::CloseHandle(file);
#else
    const int file =
        ::open(QFile::encodeName(probe).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // A name already taken counts as no problem; otherwise the probe is closed and removed at
    // once.
    if (file < 0)
        return errno == EEXIST ? 0 : errno;
    ::close(file);
    ::unlink(QFile::encodeName(probe).constData());
#endif
    return 0;
}

QString FindHelpFolder(const QString& ApplicationDir)
{
    const QDir dir(ApplicationDir);
    const QString beside = QDir::cleanPath(dir.filePath(QStringLiteral("help")));
    for (const QString& folder :
         {beside, QDir::cleanPath(dir.filePath(QStringLiteral(VELMIRA_HELP_FROM_BIN)))}) {
        // A folder counts only when toc.txt is a file inside it; with neither, the folder beside
        // the program is returned anyway.
        if (QFileInfo(QDir(folder).filePath(QStringLiteral("toc.txt"))).isFile())
            return folder;
    }
    return beside;
}
