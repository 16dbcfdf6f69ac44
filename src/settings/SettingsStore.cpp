#include "settings/SettingsStore.h"

#include "catalogue/ProviderCatalogue.h"
#include "util/Platform.h"
#include "util/TextCipher.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const QString kWindowGroup = QStringLiteral("frmVelmira");
const QString kOptionGroup = QStringLiteral("frmOption");
const QString kStartGroup = QStringLiteral("fraStart1.");

constexpr int kKeySetMember = 1;

// A value counts only when it is text; anything else (a list, a typed value) is treated as absent.
bool readText(QSettings& store, const QString& name, QString& text)
{
    const QVariant value = store.value(name);
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return false;
    text = value.toString();
    return true;
}

QString readString(QSettings& store, const QString& name, const QString& fallback)
{
    QString text;
    return readText(store, name, text) ? text : fallback;
}

int readInteger(QSettings& store, const QString& name, int fallback)
{
    QString text;
    if (!readText(store, name, text))
        return fallback;
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : fallback;
}

bool readBoolean(QSettings& store, const QString& name, bool fallback)
{
    return readInteger(store, name, fallback ? 1 : 0) != 0;
}

void writeInteger(QSettings& store, const QString& name, int value)
{
    store.setValue(name, QString::number(value));
}

void writeBoolean(QSettings& store, const QString& name, bool value)
{
    store.setValue(name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QString dirName(int kind)
{
    return QStringLiteral("gDir_") + DataKinds[size_t(kind)].code();
}

bool isFileStore(const QSettings& store)
{
    return store.format() == QSettings::IniFormat && !store.fileName().isEmpty();
}

// The save's own temporary files beside the store: ".Velmira.ini.velmira-save-" and a random
// tail (and what the settings writer adds to that name while it works).
QString saveFilePrefix(const QString& storeName)
{
    return QLatin1Char('.') + storeName + QStringLiteral(".velmira-save-");
}

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdU16String());
}

void removeSaveFile(const QString& temp)
{
    QFile::remove(temp);
    QFile::remove(temp + QStringLiteral(".lock"));
}

// An empty file beside the store that only its owner may read: the store holds the enciphered
// password and BitCash ID, and their key is in the program.
QString createSaveFile(const QFileInfo& target)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate =
            target.absoluteDir().filePath(saveFilePrefix(target.fileName()) +
                                          QString::number(QRandomGenerator::global()->generate64(), 36));
        QFile file(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return candidate;
        if (!file.exists())
            return {}; // not a name taken by chance: the folder cannot be written
    }
    return {};
}

bool flushToDisk(const QString& path)
{
#ifdef Q_OS_UNIX
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return ::fsync(file.handle()) == 0;
#else
    Q_UNUSED(path);
    return true;
#endif
}

void writeValues(QSettings& store, const TNaviSettings& s, const TWindowPlacement& window,
                 const TStartButtons& buttons);

// The file store is written aside and takes its name when complete.
bool saveFileStore(QSettings& store, const TNaviSettings& s, const TWindowPlacement& window,
                   const TStartButtons& buttons)
{
    const QFileInfo target(store.fileName());
    // A file the member has made read-only keeps what it holds.
    if (target.exists() && (!target.isFile() || !(target.permissions() & QFileDevice::WriteOwner)))
        return false;
    if (!QDir().mkpath(target.absolutePath()))
        return false;
    const QString temp = createSaveFile(target);
    if (temp.isEmpty())
        return false;
    bool written = false;
    {
        QSettings aside(temp, QSettings::IniFormat);
        // Values of other groups stay as they were.
        for (const QString& key : store.allKeys())
            aside.setValue(key, store.value(key));
        writeValues(aside, s, window, buttons);
        aside.sync();
        written = aside.status() == QSettings::NoError;
    }
    std::error_code error;
    if (written && flushToDisk(temp))
        std::filesystem::rename(fsPath(temp), fsPath(target.absoluteFilePath()), error);
    else
        error = std::make_error_code(std::errc::io_error);
    if (error) {
        removeSaveFile(temp);
        return false;
    }
    QFile::remove(temp + QStringLiteral(".lock"));
    store.sync(); // the object reads the file it now has
    return true;
}

} // namespace

QString StartButtonName(int index)
{
    if (index == 0)
        return QStringLiteral("radAll");
    if (index == 1)
        return QStringLiteral("radSelect");
    return QStringLiteral("chk_") + DataKinds[size_t(index - 2)].code();
}

TStartButtons DefaultStartButtons()
{
    TStartButtons buttons{};
    buttons[0] = true;
    return buttons;
}

std::unique_ptr<QSettings> OpenSettingsStore()
{
    if constexpr (kWindowsBuild)
        return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\Software\\Velmira"),
                                           QSettings::NativeFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Velmira"),
                                       QStringLiteral("Velmira"));
}

void LoadSettings(QSettings& store, TNaviSettings& s, TWindowPlacement& window, TStartButtons& buttons,
                  QSize screenSize, QSize windowSize)
{
    store.beginGroup(kWindowGroup);
    window.Top = readInteger(store, QStringLiteral("Top"), screenSize.height() / 2 - windowSize.height() / 2);
    window.Left = readInteger(store, QStringLiteral("Left"), screenSize.width() / 2 - windowSize.width() / 2);
    window.Height = windowSize.height();
    store.endGroup();

    store.beginGroup(kOptionGroup);
    s.gProvider = readInteger(store, QStringLiteral("gProvider"), -1);
    s.gCourse = readInteger(store, QStringLiteral("gCourse"), -1);
    // Values the catalogue has no entry for mean "not set".
    if (s.gProvider < 0 || s.gProvider >= ProviderCount)
        s.gProvider = -1;
    if (s.gCourse < 0 || s.gCourse >= CourseCount)
        s.gCourse = -1;
    s.gUserName = readString(store, QStringLiteral("gUserName"), QString());
    s.gPass = DecryptText(readString(store, QStringLiteral("gPass"), QString()), kKeySetMember);
    s.gBitCash = DecryptText(readString(store, QStringLiteral("gBitCash"), QString()), kKeySetMember);
    for (int k = 0; k < DataKindCount; ++k)
        s.Dir(k) = readString(store, dirName(k), s.gDataDir);
    s.gNewData = readBoolean(store, QStringLiteral("gNewData"), true);
    s.gOverwrite = readBoolean(store, QStringLiteral("gOverwrite"), true);
    s.gDateSeigen = readInteger(store, QStringLiteral("gDateSeigen"), 0);
    if (s.gDateSeigen < 0 || s.gDateSeigen > 2)
        s.gDateSeigen = 0;
    s.gParallel = readInteger(store, QStringLiteral("gParallel"), 4);
    if (s.gParallel < 1 || s.gParallel > 8)
        s.gParallel = 4;
    s.gAutoNew = readBoolean(store, QStringLiteral("gAutoNew"), false);
    store.endGroup();

    store.beginGroup(kStartGroup);
    const TStartButtons defaults = DefaultStartButtons();
    for (int i = 0; i < StartButtonCount; ++i)
        buttons[size_t(i)] = readBoolean(store, StartButtonName(i), defaults[size_t(i)]);
    store.endGroup();
}

namespace {
void writeValues(QSettings& store, const TNaviSettings& s, const TWindowPlacement& window,
                 const TStartButtons& buttons)
{
    store.beginGroup(kWindowGroup);
    writeInteger(store, QStringLiteral("Top"), window.Top);
    writeInteger(store, QStringLiteral("Left"), window.Left);
    writeInteger(store, QStringLiteral("Height"), window.Height);
    store.endGroup();

    store.beginGroup(kOptionGroup);
    writeInteger(store, QStringLiteral("gProvider"), s.gProvider);
    writeInteger(store, QStringLiteral("gCourse"), s.gCourse);
    store.setValue(QStringLiteral("gUserName"), s.gUserName);
    store.setValue(QStringLiteral("gPass"), EncryptText(s.gPass, kKeySetMember));
    store.setValue(QStringLiteral("gBitCash"), EncryptText(s.gBitCash, kKeySetMember));
    for (int k = 0; k < DataKindCount; ++k)
        store.setValue(dirName(k), s.Dir(k));
    writeBoolean(store, QStringLiteral("gNewData"), s.gNewData);
    writeBoolean(store, QStringLiteral("gOverwrite"), s.gOverwrite);
    writeInteger(store, QStringLiteral("gDateSeigen"), s.gDateSeigen);
    writeInteger(store, QStringLiteral("gParallel"), s.gParallel);
    writeBoolean(store, QStringLiteral("gAutoNew"), s.gAutoNew);
    store.endGroup();

    store.beginGroup(kStartGroup);
    for (int i = 0; i < StartButtonCount; ++i)
        writeBoolean(store, StartButtonName(i), buttons[size_t(i)]);
    store.endGroup();
}
} // namespace

bool SaveSettings(QSettings& store, const TNaviSettings& s, const TWindowPlacement& window,
                  const TStartButtons& buttons)
{
    if (isFileStore(store))
        return saveFileStore(store, s, window, buttons);
    writeValues(store, s, window, buttons);
    store.sync();
    return store.status() == QSettings::NoError;
}

QString SettingsStoreLocation(const QSettings& store)
{
    return isFileStore(store) ? QDir::toNativeSeparators(store.fileName())
                              : QStringLiteral("HKEY_CURRENT_USER\\Software\\Velmira");
}

TStoreCondition CheckSettingsStore(const QSettings& store)
{
    if (!isFileStore(store))
        return TStoreCondition::Readable;
    const QFileInfo info(store.fileName());
    if (!info.exists() && !info.isSymLink())
        return TStoreCondition::Missing;
    QFile file(info.absoluteFilePath());
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return TStoreCondition::Unreadable;
    // Empty, or with bytes no text file holds: what a crash or a broken disk leaves.
    const QByteArray content = file.readAll();
    if (content.trimmed().isEmpty() || content.contains('\0'))
        return TStoreCondition::Unreadable;
    // Readable means: read without error, with at least one of the program's groups in it. (The
    // store's own status: a second reader of the same file would be served from Qt's cache.)
    if (store.status() != QSettings::NoError)
        return TStoreCondition::Unreadable;
    const QStringList groups = store.childGroups();
    for (const QString& group : {kWindowGroup, kOptionGroup, kStartGroup})
        if (groups.contains(group))
            return TStoreCondition::Readable;
    return TStoreCondition::Unreadable;
}

QString SetStoreAside(const QString& path, const QDateTime& now)
{
    const QString base =
        path + QStringLiteral(".unreadable-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n < 100; ++n) {
        const QString aside = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(aside))
            continue;
        return QFile::rename(path, aside) ? aside : QString();
    }
    return {};
}

void RemoveStaleStoreFiles(const QSettings& store)
{
    if (!isFileStore(store))
        return;
    const QFileInfo target(store.fileName());
    const QString prefix = saveFilePrefix(target.fileName());
    QDirIterator files(target.absolutePath(), {prefix + QLatin1Char('*')},
                       QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (files.hasNext()) {
        const QString file = files.next();
        if (files.fileName().startsWith(prefix))
            QFile::remove(file);
    }
}

QString UnreadableStoreMessage(const QString& path, const QString& aside)
{
    if (aside.isEmpty())
        return QStringLiteral("設定ファイルを読み込めませんでした。\r\n"
                              "設定を保存すると、このファイルは新しい設定で置き換えられます。\r\n"
                              "ファイル: ") +
               QDir::toNativeSeparators(path);
    return QStringLiteral("設定ファイルを読み込めなかったため、設定を初めからやり直します。\r\n"
                          "読み込めなかったファイルは次の名前で残してあります。\r\n") +
           QDir::toNativeSeparators(aside);
}
