// The real program as a member starts it: its own process in a home folder of its own, driven
// from the keyboard of the (virtual) display, and ended the way a desktop ends programs.
#include "TestMain.h"
#include "util/TextCipher.h"

#include <QDirIterator>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <csignal>
#include <dlfcn.h>

namespace {

constexpr int kWait = 20000;

// An X request refused (a window not shown yet cannot take the keyboard) is an answer, not the
// end of the test, as Xlib's own handler would have it.
bool gXRequestRefused = false;
extern "C" int noteXError(void*, void*)
{
    gXRequestRefused = true;
    return 0;
}

// Presses keys on the display as its keyboard would (the XTest extension, which the web engine's
// libraries bring along), and gives a window the keyboard as a window manager would (the test's
// display has none).
class TDisplayKeyboard
{
public:
    TDisplayKeyboard()
    {
        FX11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        FXTest = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!FX11 || !FXTest)
            return;
        const auto symbol = [](void* library, const char* name, auto& function) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            return function != nullptr;
        };
        void* (*openDisplay)(const char*) = nullptr;
        if (!symbol(FX11, "XOpenDisplay", openDisplay) || !symbol(FX11, "XCloseDisplay", FCloseDisplay) ||
            !symbol(FX11, "XKeysymToKeycode", FKeycode) || !symbol(FX11, "XFlush", FFlush) ||
            !symbol(FX11, "XSetInputFocus", FSetFocus) || !symbol(FX11, "XInternAtom", FInternAtom) ||
            !symbol(FX11, "XGetWindowProperty", FGetProperty) || !symbol(FX11, "XFree", FFree) ||
            !symbol(FX11, "XQueryTree", FQueryTree) || !symbol(FX11, "XDefaultRootWindow", FRootWindow) ||
            !symbol(FX11, "XGetGeometry", FGeometry) || !symbol(FX11, "XSync", FSync) ||
            !symbol(FX11, "XSetErrorHandler", FSetErrorHandler) ||
            !symbol(FXTest, "XTestFakeKeyEvent", FFakeKey))
            return;
        FDisplay = openDisplay(nullptr);
        FSetErrorHandler(noteXError);
    }
    ~TDisplayKeyboard()
    {
        if (FDisplay)
            FCloseDisplay(FDisplay);
        if (FXTest)
            ::dlclose(FXTest);
        if (FX11)
            ::dlclose(FX11);
    }
    TDisplayKeyboard(const TDisplayKeyboard&) = delete;
    TDisplayKeyboard& operator=(const TDisplayKeyboard&) = delete;

    bool IsOpen() const { return FDisplay != nullptr; }

    // Presses the keys together and lets them go in the opposite order.
    void Press(std::initializer_list<unsigned long> keysyms)
    {
        for (unsigned long keysym : keysyms)
            FFakeKey(FDisplay, FKeycode(FDisplay, keysym), 1, 0);
        for (auto it = std::rbegin(keysyms); it != std::rend(keysyms); ++it)
            FFakeKey(FDisplay, FKeycode(FDisplay, *it), 0, 0);
        FFlush(FDisplay);
    }

    // Gives the keyboard to the top-level window of that title and at least that size (the splash
    // carries the program's title too); false while there is none.
    bool Focus(const QString& title, const QSize& atLeast)
    {
        unsigned long root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!FQueryTree(FDisplay, FRootWindow(FDisplay), &root, &parent, &children, &count))
            return false;
        unsigned long found = 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            unsigned long geometryRoot = 0;
            int x = 0, y = 0;
            unsigned int width = 0, height = 0, border = 0, depth = 0;
            if (Title(children[i]) == title &&
                FGeometry(FDisplay, children[i], &geometryRoot, &x, &y, &width, &height, &border, &depth) &&
                int(width) >= atLeast.width() && int(height) >= atLeast.height())
                found = children[i];
        }
        if (children)
            FFree(children);
        if (!found)
            return false;
        gXRequestRefused = false;
        FSetFocus(FDisplay, found, 2 /* RevertToParent */, 0 /* CurrentTime */);
        FSync(FDisplay, 0);
        return !gXRequestRefused;
    }

private:
    QString Title(unsigned long window)
    {
        const unsigned long name = FInternAtom(FDisplay, "_NET_WM_NAME", 0);
        const unsigned long utf8 = FInternAtom(FDisplay, "UTF8_STRING", 0);
        unsigned long type = 0, items = 0, after = 0;
        int format = 0;
        unsigned char* data = nullptr;
        if (FGetProperty(FDisplay, window, name, 0, 1024, 0, utf8, &type, &format, &items, &after, &data) !=
                0 ||
            !data)
            return {};
        const QString title = QString::fromUtf8(reinterpret_cast<const char*>(data), int(items));
        FFree(data);
        return title;
    }

    void* FX11 = nullptr;
    void* FXTest = nullptr;
    void* FDisplay = nullptr;
    int (*FCloseDisplay)(void*) = nullptr;
    unsigned char (*FKeycode)(void*, unsigned long) = nullptr;
    int (*FFlush)(void*) = nullptr;
    int (*FSetFocus)(void*, unsigned long, int, unsigned long) = nullptr;
    unsigned long (*FRootWindow)(void*) = nullptr;
    int (*FGeometry)(void*, unsigned long, unsigned long*, int*, int*, unsigned int*, unsigned int*,
                     unsigned int*, unsigned int*) = nullptr;
    unsigned long (*FInternAtom)(void*, const char*, int) = nullptr;
    int (*FGetProperty)(void*, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long*,
                        int*, unsigned long*, unsigned long*, unsigned char**) = nullptr;
    int (*FFree)(void*) = nullptr;
    int (*FQueryTree)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**,
                      unsigned int*) = nullptr;
    int (*FFakeKey)(void*, unsigned int, int, unsigned long) = nullptr;
    int (*FSync)(void*, int) = nullptr;
    void* (*FSetErrorHandler)(int (*)(void*, void*)) = nullptr;
};

// Key symbols of the X keyboard.
constexpr unsigned long kAlt = 0xffe9, kReturn = 0xff0d, kDown = 0xff54;
constexpr unsigned long keyOf(char c)
{
    return static_cast<unsigned char>(c);
}

// The program in a home folder of its own, on the test's display.
class TProgram
{
public:
    TProgram()
    {
        const QString root = FHome.path();
        const auto folder = [&root](const char* sub) {
            const QString path = root + QLatin1Char('/') + QLatin1String(sub);
            QDir().mkpath(path);
            return path;
        };
        FEnvironment = QProcessEnvironment::systemEnvironment();
        FEnvironment.insert(QStringLiteral("HOME"), folder("home"));
        FEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder("home/.config"));
        FEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), folder("home/.local/share"));
        FEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"), folder("home/.cache"));
        FEnvironment.insert(QStringLiteral("XDG_STATE_HOME"), folder("home/.local/state"));
        const QString runtime = folder("run");
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        FEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        FEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        FEnvironment.remove(QStringLiteral("VELMIRA_ENDPOINTS"));
        FProcess.setProcessEnvironment(FEnvironment);
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~TProgram()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }

    QString StorePath() const
    {
        return FEnvironment.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Velmira/Velmira.ini");
    }
    void Preset(const QString& key, const QString& value) const
    {
        QSettings store(StorePath(), QSettings::IniFormat);
        store.setValue(key, value);
    }
    bool Start()
    {
        FProcess.start(QStringLiteral(VELMIRA_EXECUTABLE), {});
        return FProcess.waitForStarted(10000);
    }
    QProcess& Process() { return FProcess; }

private:
    QTemporaryDir FHome;
    QProcessEnvironment FEnvironment;
    QProcess FProcess;
};

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT
private slots:
    void optionsKeptThroughATerminationSignal();
};

// The member confirms new options; the desktop then ends the program with SIGTERM: the options
// were written at the confirmation, the program saves once more and ends by itself, and leaves no
// temporary file beside the settings.
void TestProgram::optionsKeptThroughATerminationSignal()
{
    TDisplayKeyboard keyboard;
    if (!keyboard.IsOpen())
        QSKIP("no display with the XTest extension to type on");
    TProgram program;
    program.Preset(QStringLiteral("frmOption/gProvider"), QStringLiteral("0"));
    program.Preset(QStringLiteral("frmOption/gCourse"), QStringLiteral("1"));
    QVERIFY(program.Start());
    QTRY_VERIFY_WITH_TIMEOUT(keyboard.Focus(QStringLiteral("Velmira 2"), QSize(834, 695)), kWait);

    // ツール(&T) → 設定(&O); the provider list has the keyboard: BIGLOBE becomes @nifty; Enter is OK
    keyboard.Press({kAlt, keyOf('t')});
    keyboard.Press({keyOf('o')});
    QTRY_VERIFY_WITH_TIMEOUT(keyboard.Focus(QStringLiteral("Velmira 2 のオプション"), QSize(584, 493)),
                             kWait);
    keyboard.Press({kDown});
    keyboard.Press({kReturn});
    const auto stored = [&program](const QString& key) {
        return QSettings(program.StorePath(), QSettings::IniFormat).value(key).toString();
    };
    // written at OK
    QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("frmOption/gProvider")), QStringLiteral("1"), kWait);
    QCOMPARE(stored(QStringLiteral("frmOption/gCourse")), QStringLiteral("1"));

    // Whatever is in the file when the signal comes is written again.
    QVERIFY(QFile::remove(program.StorePath()));
    QVERIFY(::kill(pid_t(program.Process().processId()), SIGTERM) == 0);
    QVERIFY(program.Process().waitForFinished(kWait));
    QCOMPARE(program.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.Process().exitCode(), 0);
    QCOMPARE(stored(QStringLiteral("frmOption/gProvider")), QStringLiteral("1"));
    QCOMPARE(stored(QStringLiteral("frmOption/gCourse")), QStringLiteral("1"));
    QCOMPARE(QSettings(program.StorePath(), QSettings::IniFormat).allKeys().size(), 41);
    QCOMPARE(stored(QStringLiteral("frmOption/gPass")), EncryptText(QString(), 1));
    QDirIterator beside(QFileInfo(program.StorePath()).absolutePath(), QDir::Files | QDir::Hidden);
    QStringList files;
    while (beside.hasNext()) {
        beside.next();
        files << beside.fileName();
    }
    QCOMPARE(files, QStringList{QStringLiteral("Velmira.ini")});
}

VELMIRA_TEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
