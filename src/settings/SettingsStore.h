#pragma once

#include "settings/NaviSettings.h"

#include <QDateTime>
#include <QSize>
#include <QString>
#include <array>
#include <memory>

class QSettings;

// The main window's client area (below the menu bar): stored places are checked against it.
constexpr int MainWindowClientWidth = 834;
constexpr int MainWindowClientHeight = 695;

// The main window's position as stored: Top and Left are read back, Height is only written.
struct TWindowPlacement
{
    int Top = 0;
    int Left = 0;
    int Height = 0;
};

// The start page's buttons in stored order: radAll, radSelect, then chk_ + code per data kind.
constexpr int StartButtonCount = 2 + DataKindCount;
using TStartButtons = std::array<bool, StartButtonCount>;
QString StartButtonName(int index);
TStartButtons DefaultStartButtons(); // radAll down, everything else up

// The member's store: on Windows HKEY_CURRENT_USER\Software\Velmira, elsewhere an INI file in the
// user's configuration folder. Groups are "frmVelmira", "frmOption" and "fraStart1.".
std::unique_ptr<QSettings> OpenSettingsStore();

// Fills the record (whose gDataDir must be set), the window position and the start page's
// buttons from the store. Missing or unreadable values take their defaults; a stored provider or
// course outside the catalogue reads as not set.
void LoadSettings(QSettings& store, TNaviSettings& settings, TWindowPlacement& window, TStartButtons& buttons,
                  QSize screenSize, QSize windowSize);

// Writes every value, as text, the two secrets enciphered. False when the store could not be
// written (a read-only file, a full disk, a folder that cannot be written); the old file is then
// left as it was. A file store is written beside itself, readable by its owner only, and takes
// its name when complete, so an interrupted save never leaves half a file; values of other
// groups in it are kept.
bool SaveSettings(QSettings& store, const TNaviSettings& settings, const TWindowPlacement& window,
                  const TStartButtons& buttons);

// Where the store lives, for the member: the file, or the registry key.
QString SettingsStoreLocation(const QSettings& store);

// How the store's file reads at start: missing (a first start), readable, or not readable at all
// (empty, garbled, a folder, no access). Stores that are no file read as readable.
enum class TStoreCondition { Missing, Readable, Unreadable };
TStoreCondition CheckSettingsStore(const QSettings& store);

// Moves an unreadable store file aside, beside itself under a dated name
// ("Velmira.ini.unreadable-20261208-153000"); the new path, empty when it could not be moved.
QString SetStoreAside(const QString& path, const QDateTime& now);

// Removes what a save that was cut off left beside the store (its own temporary files only).
void RemoveStaleStoreFiles(const QSettings& store);

// What the member is told of a store that could not be read: kept aside (aside, its new name), or
// to be replaced at the next save (aside empty).
QString UnreadableStoreMessage(const QString& path, const QString& aside);
