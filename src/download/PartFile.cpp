/*
 * Writes a download into a temporary file with a random name in the target's folder through a raw
 * file descriptor, then closes it and renames it over the final path. Create picks the name and
 * opens it, Write and Truncate work on the open descriptor, and Commit or Discard end it; FFd and
 * FTemp hold that state, with -1 and empty meaning none. Errors come back as errno values, Windows
 * rename errors mapped through ErrnoFromWindowsError. TargetRefusal checks a destination
 * beforehand, and RemoveStaleTransferFiles clears temporary files left behind.
 */
#include "download/PartFile.h"

#include "download/Transfer.h"
#include "util/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const QLatin1String kTempPrefix(".velmira-");
const QLatin1String kTempSuffix(".part");

#ifdef Q_OS_WIN
// Puts from in place of to. A virus scanner or an indexer that has the just-closed file open
// makes the rename fail for a moment: tried again for about a second, for those errors only.
int RenameOver(const std::wstring& from, const std::wstring& to)
{
    // Seven tries with six waits between them, 970 ms in all; the seventh failure's error is
    // returned.
    static const int waitsMs[] = {20, 50, 100, 150, 250, 400};
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
            return 0;
        const DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
            attempt >= int(std::size(waitsMs)))
            return ErrnoFromWindowsError(error);
        Sleep(DWORD(waitsMs[attempt]));
    }
}
#endif

} // namespace

int TPartFile::Create(const QString& finalPath)
{
    const QString folder = QFileInfo(finalPath).absolutePath();
    // Only a name clash (EEXIST) moves on to another name; any other open failure ends the loop at
    // once.
    for (int i = 0; i < 16; ++i) {
        // generate() gives 32 bits, written in hex and padded to eight digits, e.g. 0x1f becomes
        // 0000001f; RemoveStaleTransferFiles matches exactly this shape.
        const QString name =
            folder + QLatin1Char('/') + kTempPrefix +
            QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, QLatin1Char('0')) +
            kTempSuffix;
#ifdef Q_OS_WIN
        const std::wstring native = QDir::toNativeSeparators(name).toStdWString();
        FFd = _wopen(native.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
#else
        // O_EXCL makes the open fail instead of reusing an existing file; O_CLOEXEC keeps the
        // descriptor out of child processes.
        FFd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        if (FFd >= 0) {
            FTemp = name;
            return 0;
        }
        if (errno != EEXIST)
            break;
    }
    // After 16 clashes errno is still EEXIST, which is what the caller gets.
    return errno;
}

QString TPartFile::Name() const
{
    return FTemp.isEmpty() ? QString() : QFileInfo(FTemp).fileName();
}

int TPartFile::Write(const char* data, size_t size)
{
    while (size > 0) {
#ifdef Q_OS_WIN
        // _write takes an unsigned count and returns an int, so writes are cut into pieces of at
        // most 1 GiB.
        const int chunk = int(std::min<size_t>(size, 1 << 30));
        const int n = _write(FFd, data, unsigned(chunk));
#else
        const ssize_t n = ::write(FFd, data, size);
#endif
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A short write moves past what was written, and the loop writes the rest.
        data += n;
        size -= size_t(n);
    }
    return 0;
}

int TPartFile::Truncate()
{
#ifdef Q_OS_WIN
    // Size back to zero and position back to the start, so the next Write begins the file anew.
    const bool ok = _chsize_s(FFd, 0) == 0 && _lseeki64(FFd, 0, SEEK_SET) == 0;
#else
    const bool ok = ::ftruncate(FFd, 0) == 0 && ::lseek(FFd, 0, SEEK_SET) == 0;
#endif
    return ok ? 0 : errno;
}

int TPartFile::Commit(const QString& finalPath)
{
#ifdef Q_OS_WIN
    const bool closed = _close(FFd) == 0;
#else
    const bool closed = ::close(FFd) == 0;
#endif
    // Marked closed even when close fails, so Discard never closes it again; FTemp stays set so
    // Discard can still remove the file.
    FFd = -1;
    if (!closed)
        return errno;
#ifdef Q_OS_WIN
    const std::wstring from = QDir::toNativeSeparators(FTemp).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(finalPath).toStdWString();
    if (const int error = RenameOver(from, to))
        return error;
#else
    if (std::rename(QFile::encodeName(FTemp).constData(), QFile::encodeName(finalPath).constData()) != 0)
        return errno;
#endif
    // Cleared only after the rename succeeds, so a failed rename leaves the name for Discard or
    // the destructor to remove.
    FTemp.clear();
    return 0;
}

void TPartFile::Discard()
{
    if (FFd >= 0) {
#ifdef Q_OS_WIN
        _close(FFd);
#else
        ::close(FFd);
#endif
        FFd = -1;
    }
    if (!FTemp.isEmpty()) {
#ifdef Q_OS_WIN
        _wunlink(QDir::toNativeSeparators(FTemp).toStdWString().c_str());
#else
        ::unlink(QFile::encodeName(FTemp).constData());
#endif
        FTemp.clear();
    }
}

// Marked read-only is writable by nobody: no write permission bit here, the read-only attribute
// on Windows (which Qt reports as no write permission at all).
int TargetRefusal(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return 0;
    if (info.isDir())
        return EISDIR;
    if (!info.isFile())
        return EEXIST;
    // Any one write bit is enough to count the file as writable.
    if (!(info.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)))
        return EACCES;
    return 0;
}

int RemoveStaleTransferFiles(const QString& folder, const QStringList& keep)
{
    // The wildcard below is looser than the names Create makes; this pattern keeps only names of
    // exactly that shape, so other files sharing prefix and suffix are left alone.
    static const QRegularExpression pattern(QStringLiteral("^\\.velmira-[0-9a-f]{8}\\.part$"));
    const QDir dir(folder);
    int removed = 0;
    const QStringList names = dir.entryList({kTempPrefix + QLatin1Char('*') + kTempSuffix},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        // A file that cannot be removed is not counted.
        if (pattern.match(name).hasMatch() && !keep.contains(name) && QFile::remove(dir.filePath(name)))
            ++removed;
    }
    return removed;
}
