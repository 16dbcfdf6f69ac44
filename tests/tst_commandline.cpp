#include "TestMain.h"
#include "app/CommandLine.h"

#include <QtTest>

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void request_data();
    void request();
    void answers();
};

void TestCommandLine::request_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<TCommandLineRequest>("expected");
    const auto row = [](const char* name, QStringList arguments, TCommandLineRequest expected) {
        arguments.prepend(QStringLiteral("velmira"));
        QTest::newRow(name) << arguments << expected;
    };
    using R = TCommandLineRequest;
    row("nothing", {}, R::Run);
    row("--version", {QStringLiteral("--version")}, R::Version);
    row("-v", {QStringLiteral("-v")}, R::Version);
    row("--help", {QStringLiteral("--help")}, R::Help);
    row("-h", {QStringLiteral("-h")}, R::Help);
    row("-?", {QStringLiteral("-?")}, R::Help);
    row("version wins over help", {QStringLiteral("--help"), QStringLiteral("--version")}, R::Version);
    // Qt's and the web engine's own arguments leave the program running as before.
    row("Qt platform", {QStringLiteral("-platform"), QStringLiteral("offscreen")}, R::Run);
    row("Qt -reverse is not -v", {QStringLiteral("-reverse")}, R::Run);
    row("X11 -visual is not -v", {QStringLiteral("-visual"), QStringLiteral("0x21")}, R::Run);
    row("Chromium switch", {QStringLiteral("--disable-gpu")}, R::Run);
    row("unknown word", {QStringLiteral("something")}, R::Run);
    row("version among Qt's",
        {QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("--version")}, R::Version);
    row("after --, a file name", {QStringLiteral("--"), QStringLiteral("--version")}, R::Run);
}

void TestCommandLine::request()
{
    QFETCH(QStringList, arguments);
    QFETCH(TCommandLineRequest, expected);
    QCOMPARE(ReadCommandLine(arguments), expected);
}

void TestCommandLine::answers()
{
    QCOMPARE(CommandLineAnswer(TCommandLineRequest::Version), QStringLiteral("Velmira 2 1.09\n"));
    const QString help = CommandLineAnswer(TCommandLineRequest::Help);
    for (const char* option : {"--version", "--help", "-v,", "-h,"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
    QVERIFY(help.endsWith(QLatin1Char('\n')));
    QVERIFY(CommandLineAnswer(TCommandLineRequest::Run).isEmpty());
}

VELMIRA_TEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
