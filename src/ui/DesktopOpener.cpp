#include "ui/DesktopOpener.h"

#include "util/Messages.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>

namespace {

TDesktopOpener& opener()
{
    static TDesktopOpener current;
    return current;
}

bool open(const QUrl& url, const QString& failure)
{
    const bool opened = opener() ? opener()(url) : QDesktopServices::openUrl(url);
    // Told once the caller is done: it may be in the middle of a page's or a dialog's work.
    if (!opened)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [failure] { ShowErrorMessage(failure); }, Qt::QueuedConnection);
    return opened;
}

} // namespace

void SetDesktopOpener(TDesktopOpener opener_)
{
    opener() = std::move(opener_);
}

QString AddressNotOpenedMessage(const QUrl& address)
{
    return QStringLiteral("ページを開けませんでした。\r\n"
                          "既定のブラウザーが設定されているかをご確認ください。\r\n"
                          "アドレス: ") +
           address.toString();
}

QString FileNotOpenedMessage(const QString& path)
{
    return QStringLiteral("ファイルを開けませんでした。\r\n"
                          "この種類のファイルを開くプログラムが設定されているかをご確認ください。\r\n"
                          "ファイル: ") +
           QDir::toNativeSeparators(path);
}

QString FolderNotOpenedMessage(const QString& path)
{
    return QStringLiteral("フォルダを開けませんでした。\r\nフォルダ: ") + QDir::toNativeSeparators(path);
}

bool OpenAddressWithDesktop(const QUrl& address)
{
    return open(address, AddressNotOpenedMessage(address));
}

bool OpenFileWithDesktop(const QString& path)
{
    return open(QUrl::fromLocalFile(path), FileNotOpenedMessage(path));
}

bool OpenFolderWithDesktop(const QString& path)
{
    return open(QUrl::fromLocalFile(path), FolderNotOpenedMessage(path));
}
