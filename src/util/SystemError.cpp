#include "util/SystemError.h"

#include <cerrno>
#include <cstring>

namespace {

QString JapaneseFor(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
        return QStringLiteral("書き込みが許可されていません");
    case EROFS:
        return QStringLiteral("読み取り専用の場所です");
    case ENOSPC:
        return QStringLiteral("ディスクの空き容量が足りません");
#ifdef EDQUOT
    case EDQUOT:
        return QStringLiteral("ディスクの使用量の上限に達しました");
#endif
    case EISDIR:
        return QStringLiteral("同じ名前のフォルダがあります");
    case ENOTDIR:
    case ENOENT:
        return QStringLiteral("保存先のフォルダが見つかりません");
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
        return QStringLiteral("ファイルがほかのプログラムで使用中です");
    case ENAMETOOLONG:
        return QStringLiteral("ファイルの名前か場所が長すぎます");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("開いているファイルが多すぎます");
    case EFBIG:
        return QStringLiteral("ファイルが大きすぎて保存できません");
    case EEXIST:
        return QStringLiteral("同じ名前のものがすでにあります");
    case EIO:
        return QStringLiteral("ディスクの読み書きに失敗しました");
    default:
        return QStringLiteral("ファイルの操作に失敗しました");
    }
}

} // namespace

QString SystemErrorText(int code)
{
    const QString technical = QString::fromLocal8Bit(std::strerror(code));
    return JapaneseFor(code) + QStringLiteral("（") + technical + QStringLiteral("）");
}

bool IsDiskFullError(int code)
{
#ifdef EDQUOT
    if (code == EDQUOT)
        return true;
#endif
    return code == ENOSPC;
}

int ErrnoFromWindowsError(unsigned long code)
{
    // The numbers of winerror.h, written out so that this compiles and is tested everywhere.
    switch (code) {
    case 2: // ERROR_FILE_NOT_FOUND
    case 3: // ERROR_PATH_NOT_FOUND
        return ENOENT;
    case 5: // ERROR_ACCESS_DENIED
        return EACCES;
    case 19: // ERROR_WRITE_PROTECT
        return EROFS;
    case 32: // ERROR_SHARING_VIOLATION
    case 33: // ERROR_LOCK_VIOLATION
        return EBUSY;
    case 39:  // ERROR_HANDLE_DISK_FULL
    case 112: // ERROR_DISK_FULL
        return ENOSPC;
    case 80:  // ERROR_FILE_EXISTS
    case 183: // ERROR_ALREADY_EXISTS
        return EEXIST;
    case 206: // ERROR_FILENAME_EXCED_RANGE
        return ENAMETOOLONG;
    case 267: // ERROR_DIRECTORY
        return ENOTDIR;
    default:
        return EIO;
    }
}
