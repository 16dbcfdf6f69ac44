#pragma once

// Every test program runs in a home of its own: configuration, data, cache, documents and the
// runtime folder point into a temporary folder that goes away with the program, so no test
// reads or writes the real home and parallel or repeated runs never meet. The service manager
// is a command that is not there: a daily fetch scheduled by mistake finds no manager and
// touches nothing of the machine's (a test that schedules records the commands instead).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TTestHome
{
public:
    TTestHome()
    {
        const QString root = FDir.path();
        const auto point = [&root](const char* variable, const char* sub) {
            const QString path = root + QLatin1Char('/') + QLatin1String(sub);
            QDir().mkpath(path);
            qputenv(variable, QFile::encodeName(path));
        };
        point("HOME", "home");
        point("XDG_CONFIG_HOME", "home/.config");
        point("XDG_DATA_HOME", "home/.local/share");
        point("XDG_CACHE_HOME", "home/.cache");
        point("XDG_STATE_HOME", "home/.local/state");
        point("XDG_RUNTIME_DIR", "run");
        qputenv("VELMIRA_SYSTEMCTL", QFile::encodeName(root + QStringLiteral("/no-systemctl")));
        QFile::setPermissions(root + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString Path() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
};

// Gives an environment variable back its value when the test that changed it ends, so no later
// test follows it to a folder that is gone (and re-creates it there).
class TEnvGuard
{
public:
    explicit TEnvGuard(const char* name)
        : FName(name), FWasSet(qEnvironmentVariableIsSet(name)), FValue(qgetenv(name))
    {
    }
    ~TEnvGuard()
    {
        if (FWasSet)
            qputenv(FName, FValue);
        else
            qunsetenv(FName);
    }
    TEnvGuard(const TEnvGuard&) = delete;
    TEnvGuard& operator=(const TEnvGuard&) = delete;

private:
    const char* FName;
    bool FWasSet;
    QByteArray FValue;
};

// QTEST_MAIN and QTEST_GUILESS_MAIN, each in a home of its own.
#define VELMIRA_TEST_MAIN(TestObject) QTEST_MAIN_WRAPPER(TestObject, TTestHome home; QTEST_MAIN_SETUP())
#define VELMIRA_TEST_GUILESS_MAIN(TestObject)                                                                \
    QTEST_MAIN_WRAPPER(TestObject, TTestHome home; QTEST_QAPP_SETUP(QCoreApplication))
