#pragma once

#include <QString>
#include <QUrl>
#include <functional>

// Pages, files and folders opened in the member's own programs through the desktop. When the
// desktop cannot open one, the member is told so in an error message that names the address or
// the path, after the caller has gone on.

// What asks the desktop: QDesktopServices::openUrl, unless another opener is set (tests make it
// fail). An empty one gives the desktop's back.
using TDesktopOpener = std::function<bool(const QUrl&)>;
void SetDesktopOpener(TDesktopOpener opener);

// True when the desktop took it.
bool OpenAddressWithDesktop(const QUrl& address);
bool OpenFileWithDesktop(const QString& path);
bool OpenFolderWithDesktop(const QString& path);

// What the member reads when the desktop could not open it.
QString AddressNotOpenedMessage(const QUrl& address);
QString FileNotOpenedMessage(const QString& path);
QString FolderNotOpenedMessage(const QString& path);
