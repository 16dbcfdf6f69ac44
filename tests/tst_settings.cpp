/*
 * Tests how the program's settings are loaded from and saved to an INI store, using a fresh
 * temporary folder and QSettings for each test. Loading goes through LoadSettings with a fixed
 * screen and window size, so defaults, clamped values and the centred window position can be
 * predicted exactly. Saving is checked for text-only values, enciphered secrets, owner-only
 * permissions, keeping other groups and leaving the old file untouched when the write fails. Other
 * tests cover the store's condition check, setting an unreadable store aside, the working paths
 * and the sweep of stale save files. Cases that need a small mounted file system skip themselves
 * when it cannot be mounted.
 */
#include "ScratchDisk.h"
#include "TestMain.h"
#include "settings/NaviSettings.h"
#include "settings/SettingsStore.h"
#include "util/Messages.h"
#include "util/TextCipher.h"

#include <QDir>
#include <QDirIterator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {
// Every load uses this screen and window size. With nothing stored, the window is centred: Top =
// 1080/2 - 695/2 = 540 - 347 = 193 and Left = 960 - 417 = 543 in integer division.
const QSize kScreen(1920, 1080);
const QSize kWindow(834, 695);

// The three outputs LoadSettings fills. The buttons are value-initialised, so each one starts
// false before the load.
struct Loaded
{
    TNaviSettings settings;
    TWindowPlacement window;
    TStartButtons buttons{};
};

// Every file in the folder, hidden ones too, by name.
QStringList filesIn(const QString& folder)
{
    // Hidden and system entries are listed as well, so a leftover dot-file or socket shows up. The
    // names are sorted so they can be compared with a sorted expected list.
    QStringList names;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (files.hasNext()) {
        files.next();
        names << files.fileName();
    }
    names.sort();
    return names;
}

// A missing or unreadable file gives an empty array, the same as an empty file.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY in a void helper returns from the helper only; the failure is recorded, but the calling
// test keeps running.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// Fixed values for the save tests; otherGroupsAreKept expects this user name after the save.
TNaviSettings someSettings()
{
    TNaviSettings s;
    s.gDataDir = QStringLiteral("/data/");
    s.gProvider = 2;
    s.gCourse = 1;
    s.gUserName = QStringLiteral("member01");
    s.gPass = QStringLiteral("secret");
    return s;
}

// gDataDir is preset because each data kind's folder falls back to it. The "folder as list"
// reading row expects exactly this path.
Loaded load(QSettings& store)
{
    Loaded l;
    l.settings.gDataDir = QStringLiteral("/home/member/Documents/My VelmData/");
    LoadSettings(store, l.settings, l.window, l.buttons, kScreen, kWindow);
    return l;
}
} // namespace

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void emptyStoreGivesDefaults();
    void roundTripStoresEveryValueAsText();
    void storeIsReadableByItsOwnerOnly_data();
    void storeIsReadableByItsOwnerOnly();
    void readingRules_data();
    void readingRules();
    void startGroupNeedsItsFullStop();
    void startButtonsSetInOrder();
    void memberStoreIsTheConfigFoldersIniFile();
    void workingPaths();
    void workFolderFailureIsReported();
    void storeCondition_data();
    void storeCondition();
    void unreadableStoreSetAside();
    void otherGroupsAreKept();
    void failedSaveKeepsTheOldFile_data();
    void failedSaveKeepsTheOldFile();
    void staleSaveFilesGo();

private:
    // Owns the temporary folder that holds the store; init replaces it for each test.
    std::unique_ptr<QTemporaryDir> dir;
    // The store under test, pointing at an INI file inside dir.
    std::unique_ptr<QSettings> store;
};

void TestSettings::init()
{
    // The old store goes first: destroyed after its folder, it would write the folder back.
    store.reset();
    // A new folder for each test, so no file from an earlier test can affect this one.
    dir = std::make_unique<QTemporaryDir>();
    store = std::make_unique<QSettings>(dir->filePath(QStringLiteral("Velmira.ini")), QSettings::IniFormat);
}

void TestSettings::emptyStoreGivesDefaults()
{
    const Loaded l = load(*store);
    QCOMPARE(l.settings.gProvider, -1);
    QCOMPARE(l.settings.gCourse, -1);
    QVERIFY(l.settings.gUserName.isEmpty());
    QVERIFY(l.settings.gPass.isEmpty());
    QVERIFY(l.settings.gBitCash.isEmpty());
    // With no folders stored, every data kind's folder equals gDataDir.
    for (int k = 0; k < DataKindCount; ++k)
        QCOMPARE(l.settings.Dir(k), l.settings.gDataDir);
    QCOMPARE(l.settings.gNewData, true);
    QCOMPARE(l.settings.gOverwrite, true);
    QCOMPARE(l.settings.gDateSeigen, 0);
    QCOMPARE(l.settings.gAutoNew, false);
    QCOMPARE(l.buttons, DefaultStartButtons());
    QCOMPARE(l.buttons[0], true);
    // 193 and 543, from the centring worked out at kScreen.
    QCOMPARE(l.window.Top, 1080 / 2 - 695 / 2);
    QCOMPARE(l.window.Left, 1920 / 2 - 834 / 2);
    QVERIFY(store->allKeys().isEmpty()); // reading writes nothing
}

void TestSettings::roundTripStoresEveryValueAsText()
{
    TNaviSettings s;
    s.gDataDir = QStringLiteral("/data/");
    s.gProvider = 5;
    s.gCourse = 2;
    s.gUserName = QStringLiteral("member01");
    s.gPass = QStringLiteral("p@ss, word");
    s.gBitCash = QStringLiteral("あいうえ;かきくけ;さしすせ;たちつて");
    for (int k = 0; k < DataKindCount; ++k)
        s.Dir(k) = QStringLiteral("/data/kind %1/").arg(k);
    s.gNewData = false;
    s.gOverwrite = false;
    s.gDateSeigen = 2;
    s.gParallel = 7;
    s.gAutoNew = true;
    TStartButtons buttons{};
    buttons[1] = true;
    buttons[2] = buttons[14] = true;
    // The placement's third value is stored as frmVelmira/Height, which is checked as "740" below.
    QVERIFY(SaveSettings(*store, s, TWindowPlacement{12, -30, 740}, buttons));

    QSettings raw(store->fileName(), QSettings::IniFormat);
    const QStringList groups = raw.childGroups();
    QCOMPARE(QSet<QString>(groups.begin(), groups.end()),
             (QSet<QString>{QStringLiteral("frmVelmira"), QStringLiteral("frmOption"),
                            QStringLiteral("fraStart1.")}));
    // frmVelmira holds Top, Left and Height. fraStart1. holds one key per start button, 15 in all,
    // as startButtonsSetInOrder lists them.
    const std::pair<const char*, int> counts[] = {{"frmVelmira", 3}, {"frmOption", 23}, {"fraStart1.", 15}};
    for (const auto& [group, count] : counts) {
        raw.beginGroup(QLatin1String(group));
        QCOMPARE(raw.childKeys().size(), count);
        for (const QString& key : raw.childKeys())
            QCOMPARE(raw.value(key).typeId(), int(QMetaType::QString));
        raw.endGroup();
    }
    QCOMPARE(raw.value(QStringLiteral("frmVelmira/Height")).toString(), QStringLiteral("740"));
    QCOMPARE(raw.value(QStringLiteral("frmOption/gProvider")).toString(), QStringLiteral("5"));
    QCOMPARE(raw.value(QStringLiteral("frmOption/gNewData")).toString(), QStringLiteral("0"));
    QCOMPARE(raw.value(QStringLiteral("frmOption/gAutoNew")).toString(), QStringLiteral("1"));
    // buttons[1] is radSelect and was set; buttons[3] is chk_hz and was left false.
    QCOMPARE(raw.value(QStringLiteral("fraStart1./radSelect")).toString(), QStringLiteral("1"));
    QCOMPARE(raw.value(QStringLiteral("fraStart1./chk_hz")).toString(), QStringLiteral("0"));
    const QString storedPass = raw.value(QStringLiteral("frmOption/gPass")).toString();
    // Secrets are stored enciphered with key 1, so the raw file must not contain the plain
    // password or the plain BitCash text.
    QCOMPARE(storedPass, EncryptText(s.gPass, 1));
    QCOMPARE(raw.value(QStringLiteral("frmOption/gBitCash")).toString(), EncryptText(s.gBitCash, 1));
    QFile file(store->fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(!text.contains("p@ss"));
    QVERIFY(!text.contains(s.gBitCash.toUtf8()));

    // A fresh QSettings reads from the file rather than from the saving object's cache. A
    // different gDataDir proves the folders come from the file and not from the fallback.
    QSettings reread(store->fileName(), QSettings::IniFormat);
    Loaded l;
    l.settings.gDataDir = QStringLiteral("/elsewhere/");
    LoadSettings(reread, l.settings, l.window, l.buttons, kScreen, kWindow);
    QCOMPARE(l.window.Top, 12);
    QCOMPARE(l.window.Left, -30);
    QCOMPARE(l.settings.gProvider, 5);
    QCOMPARE(l.settings.gCourse, 2);
    QCOMPARE(l.settings.gUserName, s.gUserName);
    QCOMPARE(l.settings.gPass, s.gPass);
    QCOMPARE(l.settings.gBitCash, s.gBitCash);
    for (int k = 0; k < DataKindCount; ++k)
        QCOMPARE(l.settings.Dir(k), s.Dir(k));
    QCOMPARE(l.settings.gNewData, false);
    QCOMPARE(l.settings.gOverwrite, false);
    QCOMPARE(l.settings.gDateSeigen, 2);
    QCOMPARE(l.settings.gParallel, 7);
    QCOMPARE(l.settings.gAutoNew, true);
    QCOMPARE(l.buttons, buttons);

    // empty secrets pass through the cipher and come back empty
    s.gPass.clear();
    s.gBitCash.clear();
    QVERIFY(SaveSettings(*store, s, TWindowPlacement{}, buttons));
    // An empty password is stored as empty text, not as an enciphered form of nothing.
    QCOMPARE(store->value(QStringLiteral("frmOption/gPass")).toString(), QString());
    QVERIFY(load(*store).settings.gPass.isEmpty());
}

// The store holds the enciphered secrets whose key is in the program: group and others get nothing,
// even with a umask that gives everyone everything, and a file an older version left open is closed.
void TestSettings::storeIsReadableByItsOwnerOnly_data()
{
    QTest::addColumn<QString>("file");
    // The file's permission bits before the save; 0 leaves no file, and the second row also leaves
    // its folder missing.
    QTest::addColumn<int>("existingMode"); // 0: no file yet
    QTest::newRow("first save") << QStringLiteral("Velmira.ini") << 0;
    QTest::newRow("first save, folder missing") << QStringLiteral("Velmira/Velmira.ini") << 0;
    QTest::newRow("left readable by an older run") << QStringLiteral("Velmira.ini") << 0644;
    QTest::newRow("left writable by all") << QStringLiteral("Velmira.ini") << 0666;
}

void TestSettings::storeIsReadableByItsOwnerOnly()
{
#ifndef Q_OS_UNIX
    QSKIP("file permissions are a Unix matter; elsewhere the store is the user's own registry");
#else
    QFETCH(QString, file);
    QFETCH(int, existingMode);
    const QString path = dir->filePath(file);
    // An older store is written first and then given the row's wider mode, which the save must
    // narrow.
    if (existingMode != 0) {
        QSettings older(path, QSettings::IniFormat);
        older.setValue(QStringLiteral("frmOption/gUserName"), QStringLiteral("older"));
        older.sync();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)) == 0);
    }
    // With a zero umask, only the save itself can narrow the mode. The scope guard restores the
    // mask even when a QVERIFY returns early.
    const mode_t oldMask = ::umask(0);
    const auto restoreMask = qScopeGuard([oldMask] { ::umask(oldMask); });

    QSettings owned(path, QSettings::IniFormat);
    TNaviSettings s;
    s.gDataDir = QStringLiteral("/data/");
    s.gUserName = QStringLiteral("member01");
    s.gPass = QStringLiteral("secret");
    QVERIFY(SaveSettings(owned, s, TWindowPlacement{}, DefaultStartButtons()));

    struct stat info
    {
    };
    QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
    // Only the permission bits are compared: read and write for the owner, nothing for group or
    // others.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QSettings reread(path, QSettings::IniFormat);
    QCOMPARE(reread.value(QStringLiteral("frmOption/gUserName")).toString(), s.gUserName);
    QCOMPARE(DecryptText(reread.value(QStringLiteral("frmOption/gPass")).toString(), 1), s.gPass);
#endif
}

// What a stored text reads as, one value at a time, everything else missing.
void TestSettings::readingRules_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    // The expected text is read as UTF-8 because the user-name row expects non-ASCII text.
    const auto row = [](const char* name, const char* key, QVariant stored, const char* field,
                        const char* expected) {
        QTest::newRow(name) << QString::fromLatin1(key) << stored << QString::fromLatin1(field)
                            << QString::fromUtf8(expected);
    };
    // The rows show the reading rules: text that is not a number gives the field's default, and a
    // number outside the field's range does too. Course keeps 0 to 2, provider -1 to 7, and
    // parallel 1 to 8 with 4 as the fallback.
    row("course not a number", "frmOption/gCourse", QStringLiteral("abc"), "gCourse", "-1");
    row("course number", "frmOption/gCourse", QStringLiteral("1"), "gCourse", "1");
    row("course above 2", "frmOption/gCourse", QStringLiteral("3"), "gCourse", "-1");
    row("provider above 7", "frmOption/gProvider", QStringLiteral("8"), "gProvider", "-1");
    row("provider below -1", "frmOption/gProvider", QStringLiteral("-5"), "gProvider", "-1");
    row("provider with spaces", "frmOption/gProvider", QStringLiteral(" 7 "), "gProvider", "7");
    // A flag reads as set for any non-zero number. For gNewData, non-numeric text falls back to
    // its default of 1.
    row("new data 2", "frmOption/gNewData", QStringLiteral("2"), "gNewData", "1");
    row("new data empty", "frmOption/gNewData", QString(), "gNewData", "1");
    row("new data 0", "frmOption/gNewData", QStringLiteral("0"), "gNewData", "0");
    row("new data text", "frmOption/gNewData", QStringLiteral("yes"), "gNewData", "1");
    row("overwrite 0", "frmOption/gOverwrite", QStringLiteral("0"), "gOverwrite", "0");
    row("overwrite -1", "frmOption/gOverwrite", QStringLiteral("-1"), "gOverwrite", "1");
    row("date limit empty", "frmOption/gDateSeigen", QString(), "gDateSeigen", "0");
    row("date limit 1", "frmOption/gDateSeigen", QStringLiteral("1"), "gDateSeigen", "1");
    row("date limit 9", "frmOption/gDateSeigen", QStringLiteral("9"), "gDateSeigen", "0");
    row("parallel missing", "frmOption/gParallel", QString(), "gParallel", "4");
    row("parallel 1", "frmOption/gParallel", QStringLiteral("1"), "gParallel", "1");
    row("parallel 8", "frmOption/gParallel", QStringLiteral("8"), "gParallel", "8");
    row("parallel 0", "frmOption/gParallel", QStringLiteral("0"), "gParallel", "4");
    row("parallel 99", "frmOption/gParallel", QStringLiteral("99"), "gParallel", "4");
    row("auto new missing", "frmOption/gAutoNew", QString(), "gAutoNew", "0");
    row("auto new 1", "frmOption/gAutoNew", QStringLiteral("1"), "gAutoNew", "1");
    row("auto new 0", "frmOption/gAutoNew", QStringLiteral("0"), "gAutoNew", "0");
    row("auto new 2", "frmOption/gAutoNew", QStringLiteral("2"), "gAutoNew", "1");
    // Non-numeric text falls back to the field's default, which is 0 for gAutoNew, so "true" reads
    // as 0 here while "yes" reads as 1 for gNewData.
    row("auto new text", "frmOption/gAutoNew", QStringLiteral("true"), "gAutoNew", "0");
    // A value stored as a list is not text, so it also gives the default.
    row("auto new as list is not text", "frmOption/gAutoNew",
        QStringList{QStringLiteral("1"), QStringLiteral("1")}, "gAutoNew", "0");
    row("folder empty stays empty", "frmOption/gDir_hb", QString(), "gDir_hb", "");
    row("folder as list is not text", "frmOption/gDir_kd",
        QStringList{QStringLiteral("a"), QStringLiteral("b")}, "gDir_kd",
        "/home/member/Documents/My VelmData/");
    row("user name", "frmOption/gUserName", QStringLiteral("ユーザー"), "gUserName", "ユーザー");
    row("password garbage", "frmOption/gPass", QStringLiteral("%%"), "gPass", "");
    // The fallback is the centred Top of 193 worked out at kScreen.
    row("top not a number", "frmVelmira/Top", QStringLiteral("x"), "Top", "193");
    row("left stored", "frmVelmira/Left", QStringLiteral("-20"), "Left", "-20");
    row("radAll 0", "fraStart1./radAll", QStringLiteral("0"), "radAll", "0");
    row("chk_lb 5", "fraStart1./chk_lb", QStringLiteral("5"), "chk_lb", "1");
    row("chk_hb junk", "fraStart1./chk_hb", QStringLiteral("junk"), "chk_hb", "0");
}

void TestSettings::readingRules()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    // The single value is written and synced, then read through a fresh QSettings, so the text
    // parsed is the text in the file.
    store->setValue(key, stored);
    store->sync();
    QSettings reread(store->fileName(), QSettings::IniFormat);
    const Loaded l = load(reread);
    const TNaviSettings& s = l.settings;
    // Each field becomes text so that one string column can describe any field. The password is
    // reduced to empty or "?", because only its emptiness is compared.
    const QMap<QString, QString> fields = {
        {QStringLiteral("gCourse"), QString::number(s.gCourse)},
        {QStringLiteral("gProvider"), QString::number(s.gProvider)},
        {QStringLiteral("gNewData"), QString::number(s.gNewData)},
        {QStringLiteral("gOverwrite"), QString::number(s.gOverwrite)},
        {QStringLiteral("gDateSeigen"), QString::number(s.gDateSeigen)},
        {QStringLiteral("gParallel"), QString::number(s.gParallel)},
        {QStringLiteral("gAutoNew"), QString::number(s.gAutoNew)},
        {QStringLiteral("gDir_hb"), s.gDir_hb},
        {QStringLiteral("gDir_kd"), s.gDir_kd},
        {QStringLiteral("gUserName"), s.gUserName},
        {QStringLiteral("gPass"), s.gPass.isEmpty() ? QString() : QStringLiteral("?")},
        {QStringLiteral("Top"), QString::number(l.window.Top)},
        {QStringLiteral("Left"), QString::number(l.window.Left)},
        {QStringLiteral("radAll"), QString::number(l.buttons[0])},
        {QStringLiteral("chk_hb"), QString::number(l.buttons[2])},
        {QStringLiteral("chk_lb"), QString::number(l.buttons[14])},
    };
    QVERIFY(fields.contains(field));
    if (field == QLatin1String("gPass")) // garbage deciphers to some text, never to an error
        QCOMPARE(fields[field].isEmpty(), expected.isEmpty());
    else
        QCOMPARE(fields[field], expected);
}

void TestSettings::startGroupNeedsItsFullStop()
{
    // Keys under the group name without its trailing full stop are ignored; the buttons keep their
    // defaults.
    store->setValue(QStringLiteral("fraStart1/radAll"), QStringLiteral("0"));
    store->setValue(QStringLiteral("fraStart1/radSelect"), QStringLiteral("1"));
    store->setValue(QStringLiteral("fraStart1/chk_kd"), QStringLiteral("1"));
    store->sync();
    QCOMPARE(load(*store).buttons, DefaultStartButtons());

    // The same QSettings object is loaded again, so the new key is seen without a sync.
    store->setValue(QStringLiteral("fraStart1./chk_kd"), QStringLiteral("1"));
    // The check boxes start at index 2, after radAll and radSelect, and go in data-kind order.
    QCOMPARE(load(*store).buttons[size_t(2 + DataKindIndex(QStringLiteral("kd")))], true);
}

void TestSettings::startButtonsSetInOrder()
{
    QStringList names;
    for (int i = 0; i < StartButtonCount; ++i)
        names << StartButtonName(i);
    QCOMPARE(
        names.join(QLatin1Char(',')),
        QStringLiteral("radAll,radSelect,chk_hb,chk_hz,chk_dkis,chk_ekyu,chk_fket,chk_fket5,chk_gsyu,chk_nd,"
                       "chk_jb,chk_mb,chk_ib,chk_kd,chk_lb"));
}

void TestSettings::memberStoreIsTheConfigFoldersIniFile()
{
    // Where the README and the manual page send the member (Windows keeps the registry key,
    // compiled on every system in the same function).
    const std::unique_ptr<QSettings> member = OpenSettingsStore();
    QCOMPARE(member->format(), QSettings::IniFormat);
    QCOMPARE(member->fileName(),
             qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Velmira/Velmira.ini"));
}

void TestSettings::workingPaths()
{
    // Taken before the qputenv calls below, which change both variables for the rest of this test.
    const TEnvGuard configGuard("XDG_CONFIG_HOME");
    const TEnvGuard dataGuard("XDG_DATA_HOME");
    QTemporaryDir home;
    const QString docs = home.filePath(QStringLiteral("Docs"));
    QVERIFY(QDir().mkpath(docs));
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("config"))));
    QFile dirs(home.filePath(QStringLiteral("config/user-dirs.dirs")));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    // The documents folder is written with a trailing separator. The expected gDataDir has a
    // single separator before the data folder, so the computation must not double it.
    dirs.write("XDG_DOCUMENTS_DIR=\"" + docs.toUtf8() + "/\"\n"); // ends in a separator
    dirs.close();
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("share")).toUtf8());

    TNaviSettings s;
    // The application folder gains a trailing separator; none is given here.
    ComputeWorkingPaths(s, QStringLiteral("/opt/velmira"));
    QCOMPARE(s.gAppDir, QStringLiteral("/opt/velmira/"));
    QCOMPARE(s.gDataDir, docs + QStringLiteral("/My VelmData/"));
    QCOMPARE(s.gWorkDir, home.filePath(QStringLiteral("share")) + QStringLiteral("/Velmira 2/"));
    QVERIFY(!QFileInfo::exists(s.gWorkDir));
    // An empty string means the folder was made; otherwise the message to show is returned.
    QCOMPARE(EnsureWorkDir(s), QString());
    QVERIFY(QFileInfo(s.gWorkDir).isDir());
    QVERIFY(!QFileInfo::exists(s.gDataDir)); // the data root is made only when a file is saved
}

void TestSettings::workFolderFailureIsReported()
{
    // A plain file stands where a parent folder is needed, so making the work folder must fail.
    QFile blocker(dir->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TNaviSettings s;
    s.gWorkDir = dir->filePath(QStringLiteral("file/Velmira 2/"));
    QCOMPARE(EnsureWorkDir(s), QStringLiteral("データフォルダの作成に失敗しました。"));
    QCOMPARE(s.gWorkDir, dir->filePath(QStringLiteral("file/Velmira 2/"))); // the path stays as computed
}

void TestSettings::storeCondition_data()
{
    // Two marker contents that are not written as data: one leaves no file, the other makes a
    // folder at the store's path.
    QTest::addColumn<QByteArray>("content"); // "<none>": no file; "<folder>": a folder in its place
    QTest::addColumn<int>("condition");
    const int missing = int(TStoreCondition::Missing), readable = int(TStoreCondition::Readable),
              unreadable = int(TStoreCondition::Unreadable);
    QTest::newRow("first start") << QByteArray("<none>") << missing;
    // Any one of the three known groups is enough for the store to count as readable.
    QTest::newRow("as saved") << QByteArray("[frmOption]\ngProvider=2\ngCourse=1\n") << readable;
    QTest::newRow("the window's place only") << QByteArray("[frmVelmira]\nTop=10\n") << readable;
    QTest::newRow("the start page only") << QByteArray("[fraStart1.]\nradAll=1\n") << readable;
    QTest::newRow("empty") << QByteArray() << unreadable;
    QTest::newRow("blank lines") << QByteArray("\n \r\n\t\n") << unreadable;
    // The length is given explicitly because the bytes contain NULs, which would otherwise end the
    // literal early.
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe = [x]", 26) << unreadable;
    QTest::newRow("a line broken in the middle")
        << QByteArray("[frmOption]\ngProvider=2\n\xff\xfe\x00garb\n", 32) << unreadable;
    QTest::newRow("a section header cut off") << QByteArray("[frmOption\ngProvider=2\n") << unreadable;
    // A well-formed INI without any of the program's groups counts as unreadable.
    QTest::newRow("someone else's file") << QByteArray("[General]\nvolume=3\n") << unreadable;
    QTest::newRow("a folder in its place") << QByteArray("<folder>") << unreadable;
}

void TestSettings::storeCondition()
{
    QFETCH(QByteArray, content);
    QFETCH(int, condition);
    const QString path = store->fileName();
    if (content == "<folder>")
        QVERIFY(QDir().mkpath(path));
    else if (content != "<none>")
        writeFile(path, content);
    QCOMPARE(int(CheckSettingsStore(QSettings(path, QSettings::IniFormat))), condition);
}

void TestSettings::unreadableStoreSetAside()
{
    const QString path = store->fileName();
    const QByteArray garbled("\x01\x02 not settings \xff");
    writeFile(path, garbled);
    const QDateTime when(QDate(2026, 12, 8), QTime(15, 30, 0));
    // The file is renamed with a suffix built from the given time and no longer exists at its old
    // path.
    const QString aside = SetStoreAside(path, when);
    QCOMPARE(aside, path + QStringLiteral(".unreadable-20261208-153000"));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(contentOf(aside), garbled);
    // a second one in the same second does not take the first one's place
    writeFile(path, "second");
    const QString again = SetStoreAside(path, when);
    // When that name is already taken, "-2" is appended, so the first file set aside is kept.
    QCOMPARE(again, aside + QStringLiteral("-2"));
    QCOMPARE(contentOf(aside), garbled);
    QCOMPARE(contentOf(again), QByteArray("second"));
    // nothing to move
    QCOMPARE(SetStoreAside(path, when), QString());
}

// The file is written anew at every save; what else is in it stays.
void TestSettings::otherGroupsAreKept()
{
    {
        // The block ends before the sync below, so this second QSettings is destroyed and has
        // written its values to the file first.
        QSettings other(store->fileName(), QSettings::IniFormat);
        other.setValue(QStringLiteral("Notes/remember"), QStringLiteral("水曜日に確認"));
        other.setValue(QStringLiteral("frmOption/gUserName"), QStringLiteral("older"));
    }
    // The sync makes the store under test read what the other object wrote, so the save works on
    // the file's current contents.
    store->sync();
    QVERIFY(SaveSettings(*store, someSettings(), TWindowPlacement{}, DefaultStartButtons()));
    QSettings raw(store->fileName(), QSettings::IniFormat);
    QCOMPARE(raw.value(QStringLiteral("Notes/remember")).toString(), QStringLiteral("水曜日に確認"));
    QCOMPARE(raw.value(QStringLiteral("frmOption/gUserName")).toString(), QStringLiteral("member01"));
    QCOMPARE(store->value(QStringLiteral("frmOption/gUserName")).toString(), QStringLiteral("member01"));
    // The rewrite leaves no temporary or backup file beside the store.
    QCOMPARE(filesIn(dir->path()), QStringList{QStringLiteral("Velmira.ini")});
}

void TestSettings::failedSaveKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("file made read-only") << QStringLiteral("read-only file");
    QTest::newRow("disk full") << QStringLiteral("full");
    QTest::newRow("disk mounted read-only") << QStringLiteral("read-only disk");
}

// A save that cannot be written says so and leaves the file as it was, with nothing beside it.
void TestSettings::failedSaveKeepsTheOldFile()
{
    QFETCH(QString, cause);
    // A scratch file system is needed only for the full and read-only disk cases; the read-only
    // file case uses the test folder.
    std::unique_ptr<TScratchDisk> disk;
    QString folder = dir->path();
    if (cause != QLatin1String("read-only file")) {
        disk = std::make_unique<TScratchDisk>(64 * 1024);
        if (!disk->IsMounted())
            QSKIP("a small file system of its own needs root (mount)");
        folder = disk->Path();
    }
    const QString path = folder + QStringLiteral("/Velmira.ini");
    {
        QSettings first(path, QSettings::IniFormat);
        TNaviSettings old = someSettings();
        old.gUserName = QStringLiteral("before");
        QVERIFY(SaveSettings(first, old, TWindowPlacement{}, DefaultStartButtons()));
    }
    const QByteArray before = contentOf(path);
    QVERIFY(before.contains("before"));
    if (cause == QLatin1String("read-only file")) {
        // Owner and group may read the file but nobody may write it.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    } else if (cause == QLatin1String("full")) {
        QFile filler(folder + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // Writing stops at the first short write or failed flush, when the small file system is
        // full.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
    } else {
        // Remounts the scratch file system read-only; the test fails if mount does not exit with
        // 0.
        QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                                   {QStringLiteral("-o"), QStringLiteral("remount,ro"), folder}),
                 0);
    }
    QSettings again(path, QSettings::IniFormat);
    // The save must report failure by returning false.
    QVERIFY(!SaveSettings(again, someSettings(), TWindowPlacement{}, DefaultStartButtons()));
    QCOMPARE(contentOf(path), before);
    QStringList expected{QStringLiteral("Velmira.ini")};
    if (cause == QLatin1String("full"))
        expected << QStringLiteral("filler");
    expected.sort();
    // Only the old store is left, plus the filler in the full-disk case.
    QCOMPARE(filesIn(folder), expected);
}

void TestSettings::staleSaveFilesGo()
{
    const QString folder = dir->path();
    // Names shaped like the save's own temporary files, including a further-suffixed one and a
    // lock file.
    const QStringList ours{QStringLiteral(".Velmira.ini.velmira-save-k2j4x9"),
                           QStringLiteral(".Velmira.ini.velmira-save-k2j4x9.aB3dE6"),
                           QStringLiteral(".Velmira.ini.velmira-save-k2j4x9.lock")};
    // Similar names that belong to the user; the sweep must leave all of them alone.
    const QStringList members{QStringLiteral("Velmira.ini"), QStringLiteral("Velmira.ini.backup"),
                              QStringLiteral(".Velmira.ini.swp"), QStringLiteral("velmira-save-notes.txt")};
    for (const QString& name : ours + members)
        writeFile(dir->filePath(name), "[frmOption]\ngPass=x\n");
    // The sweep works from the store's file name, looking in the folder that holds it.
    RemoveStaleStoreFiles(*store);
    QStringList left = members;
    left.sort();
    QCOMPARE(filesIn(folder), left);
}

VELMIRA_TEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
