// The libcurl transfer client against the demo service and its fault switches.

#include "ScratchDisk.h"
#include "ScriptedServer.h"
#include "ServiceSim.h"
#include "TestMain.h"
#include "TransferNames.h"

#include "catalogue/Endpoints.h"
#include "catalogue/ProviderCatalogue.h"
#include "download/Transfer.h"
#include "util/TextCipher.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <memory>

#include <unistd.h>

namespace {

// Longer than any wait of a test: a transfer held up this long ends only by what the test does.
constexpr int kPatientMs = 600000;

TTransferRequest Get(const QString& url)
{
    TTransferRequest request;
    request.Url = url;
    return request;
}

TTransferRequest Download(const QString& url, const QString& path, bool retry = false, qint64 maxBytes = 0)
{
    TTransferRequest request;
    request.Url = url;
    request.Path = path;
    request.Retry = retry;
    request.MaxBytes = maxBytes;
    return request;
}

// The context of the requests given to a client through it: it keeps what the client tells of
// each, in the order told.
class TAnswers : public QObject
{
public:
    struct TProgress
    {
        quint64 Id;
        qint64 Received;
        qint64 Announced;
    };

    explicit TAnswers(TTransferClient& client) : FClient(client) {}

    QList<quint64> Started;
    QList<TProgress> Progress;
    QList<TTransferResult> Results;
    int OnNetwork = 0; // started and not answered yet
    int MostAtOnce = 0;

    quint64 Submit(const TTransferRequest& request)
    {
        // The id is known once Submit returns; nothing is told before.
        auto id = std::make_shared<quint64>(0);
        TTransferCalls calls;
        calls.Started = [this, id] {
            Started << *id;
            MostAtOnce = std::max(MostAtOnce, ++OnNetwork);
        };
        calls.Progress = [this, id](qint64 received, qint64 announced) {
            Progress << TProgress{*id, received, announced};
        };
        calls.Done = [this](const TTransferResult& result) {
            OnNetwork -= Started.contains(result.Id);
            Results << result;
        };
        *id = FClient.Submit(request, this, std::move(calls));
        return *id;
    }
    quint64 Get(const QString& url) { return Submit(::Get(url)); }
    quint64 Download(const QString& url, const QString& path, bool retry = false)
    {
        return Submit(::Download(url, path, retry));
    }
    // The answer to request id; a result with Id 0 when it does not come in time.
    TTransferResult Wait(quint64 id, int timeoutMs = 30000)
    {
        TTransferResult found;
        const bool came = QTest::qWaitFor(
            [&] {
                for (const TTransferResult& result : std::as_const(Results))
                    if (result.Id == id)
                        found = result;
                return found.Id == id;
            },
            timeoutMs);
        return came ? found : TTransferResult();
    }

private:
    TTransferClient& FClient;
};

// Gives the request and waits for its answer; a result with Id 0 when it does not come in time.
TTransferResult Finish(TTransferClient& client, const TTransferRequest& request, int timeoutMs = 30000)
{
    TAnswers answers(client);
    return answers.Wait(answers.Submit(request), timeoutMs);
}

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The files of the transfer's temporary pattern in folder.
QStringList TempFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".velmira-*")}, QDir::Files | QDir::Hidden);
}

// The new files of course B as the settings file lists them ([NEW_B]).
QStringList NewFilesOfCourseB(const QByteArray& settingsFile)
{
    QStringList names;
    bool inNewB = false;
    for (QByteArray line : settingsFile.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('['))
            inNewB = line == "[NEW_B]";
        else if (inNewB && line.startsWith("FILE="))
            names << QString::fromLatin1(line.mid(5));
    }
    return names;
}

} // namespace

class TestTransfer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TServiceSim> sim;
    QString user;
    QString password;
    QString settingsUrl;
    QStringList newB; // this month's files of course B, "name" values of [NEW_B]

    QString DataUrl(const QString& name) const
    {
        return sim->Base() + QStringLiteral("/data/rv3/course_b/") + name;
    }

    // A client with the download account and short waits.
    std::unique_ptr<TTransferClient> Client(int stallMs = 3000, QList<int> delays = {50, 50})
    {
        auto client = std::make_unique<TTransferClient>();
        TTransferOptions options;
        options.ConnectTimeoutMs = 3000;
        options.StallTimeoutMs = stallMs;
        options.RetryDelaysMs = delays;
        client->SetOptions(options);
        client->SetCredentials(user, password);
        return client;
    }

    // The generated file's size and SHA-256, as the service reports them.
    QPair<qint64, QByteArray> Expected(TTransferClient& client, const QString& name)
    {
        const auto result = Finish(client, Get(sim->Base() + QStringLiteral("/_control/file?name=") + name));
        const QJsonObject info = QJsonDocument::fromJson(result.Body).object();
        return {info.value(QStringLiteral("size")).toInteger(),
                info.value(QStringLiteral("sha256")).toString().toLatin1()};
    }

    // The requests whose paths contain the fragment; nothing when the log could not be fetched.
    std::optional<QJsonArray> LogFor(const QString& fragment)
    {
        const auto log = sim->Log();
        if (!log)
            return std::nullopt;
        QJsonArray out;
        for (const auto& entry : *log)
            if (entry.toObject().value(QStringLiteral("path")).toString().contains(fragment))
                out.append(entry);
        return out;
    }

private slots:
    void initTestCase()
    {
        TServiceSimOptions options;
        options.Tls = true;
        options.DeadPort = true;
        sim = std::make_unique<TServiceSim>(options);
        QVERIFY(sim->IsRunning());
        TProviderCatalogue catalogue;
        catalogue.InitProviderTables();
        catalogue.SelectProviderCourse(pvWebMoney, 1);
        user = DecryptText(catalogue.gDownloadUser, 2);
        password = DecryptText(catalogue.gDownloadPass, 2);
        settingsUrl = ResolveAddress(DecryptText(catalogue.gSettingsUrl2, 2));
        QVERIFY(settingsUrl.startsWith(sim->Base()));
        // this month's files of course B, for the cases that fetch data files
        auto client = Client();
        const auto list = Finish(*client, Get(settingsUrl));
        QVERIFY2(list.Ok(), qPrintable(list.Detail));
        newB = NewFilesOfCourseB(list.Body);
        QVERIFY(newB.size() >= 6);
    }

    void init() { QVERIFY(sim->Reset()); }

    // The new-format settings file into memory with the built-in download account.
    void settingsFileIntoMemory()
    {
        auto client = Client();
        QCOMPARE(client->UserName(), user);
        TAnswers answers(*client);
        const quint64 id = answers.Get(settingsUrl);
        QVERIFY(client->IsBusy());
        const auto result = answers.Wait(id);
        QCOMPARE(result.Id, id);
        QVERIFY2(result.Ok(), qPrintable(result.Detail));
        QVERIFY(!client->IsBusy());
        QCOMPARE(result.Status, 200);
        QCOMPARE(result.Attempts, 1);
        QVERIFY(result.HeaderText.startsWith("HTTP/1.1 200"));
        QVERIFY(result.HeaderText.contains("\r\nContent-Length: "));
        QVERIFY(!result.HeaderText.endsWith("\r\n\r\n"));
        QVERIFY(result.Body.contains("[SITE_DATA]\r\n"));
        QCOMPARE(NewFilesOfCourseB(result.Body), newB);

        const auto fetched = sim->Log();
        QVERIFY2(fetched, qPrintable(sim->LastError()));
        const QJsonArray& log = *fetched;
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].toObject().value(QStringLiteral("user")).toString(), user);

        // without the account: 401
        client->ClearCredentials();
        QVERIFY(client->UserName().isEmpty());
        const auto refused = Finish(*client, Get(settingsUrl));
        QCOMPARE(refused.Error, TTransferError::HttpStatus);
        QCOMPARE(refused.Status, 401);
        QCOMPARE(refused.Detail, QStringLiteral("HTTP 401"));
        QVERIFY(refused.Body.isEmpty());
    }

    void dataFileDownloaded()
    {
        QVERIFY(!newB.isEmpty());
        auto client = Client();
        QTemporaryDir dir;
        const QString name = QStringLiteral("rv3_fket.lzh"); // 2 to 4 MiB
        const auto [size, sha] = Expected(*client, name);
        QVERIFY(size > 2 * 1024 * 1024);
        const QString target = dir.filePath(name);
        WriteFile(target, "an earlier, shorter file");

        TAnswers answers(*client);
        const quint64 id = answers.Download(DataUrl(name), target);
        const auto result = answers.Wait(id);
        QVERIFY2(result.Ok(), qPrintable(result.Detail));
        QCOMPARE(result.Path, target);
        QVERIFY(result.Body.isEmpty());
        const QByteArray bytes = FileBytes(target);
        QCOMPARE(bytes.size(), size);
        QCOMPARE(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(), sha);
        QCOMPARE(TempFiles(dir.path()), QStringList());

        QVERIFY(!answers.Progress.isEmpty());
        const auto last = answers.Progress.last();
        QCOMPARE(last.Id, id);
        QCOMPARE(last.Received, size);
        QCOMPARE(last.Announced, size);
        for (const auto& report : std::as_const(answers.Progress))
            QCOMPARE(report.Announced, size);
    }

    // Failures leave an earlier file as it was and no temporary file.
    void failureKeepsEarlierFile_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<bool>("wrongPassword");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::newRow("404") << R"({"status": {"F": 404}})" << false << int(TTransferError::HttpStatus)
                             << 404;
        QTest::newRow("401 fault") << R"({"status": {"F": 401}})" << false << int(TTransferError::HttpStatus)
                                   << 401;
        QTest::newRow("wrong password") << "{}" << true << int(TTransferError::HttpStatus) << 401;
        QTest::newRow("500") << R"({"status": {"F": 500}})" << false << int(TTransferError::HttpStatus)
                             << 500;
        QTest::newRow("drop") << R"({"drop": ["F"]})" << false << int(TTransferError::ConnectionLost) << 200;
        QTest::newRow("stall") << R"({"stall": ["F"]})" << false << int(TTransferError::Timeout) << 200;
    }

    void failureKeepsEarlierFile()
    {
        QFETCH(QString, faults);
        QFETCH(bool, wrongPassword);
        QFETCH(int, error);
        QFETCH(int, status);
        QVERIFY(newB.size() >= 2);
        const QString name = newB[1];
        QVERIFY(sim->SetFaults(
            QJsonDocument::fromJson(
                faults.replace(QStringLiteral("\"F\""), QLatin1Char('"') + name + QLatin1Char('"')).toUtf8())
                .object()));
        auto client = Client(1000);
        if (wrongPassword)
            client->SetCredentials(user, QStringLiteral("wrong"));
        QTemporaryDir dir;
        const QString target = dir.filePath(name);
        WriteFile(target, "the earlier complete file");

        const auto result = Finish(*client, Download(DataUrl(name), target));
        QCOMPARE(TransferErrorName(result.Error), TransferErrorName(TTransferError(error)));
        QCOMPARE(result.Status, status);
        QCOMPARE(result.Attempts, 1);
        QVERIFY(!result.Detail.isEmpty());
        QCOMPARE(FileBytes(target), QByteArray("the earlier complete file"));
        QCOMPARE(TempFiles(dir.path()), QStringList());
    }

    // Faults that fail only the first requests of a file: tried again, then done; 4xx never.
    void retries_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("attempts");
        QTest::newRow("503 twice") << R"([2, 503])" << true << int(TTransferError::None) << 3;
        QTest::newRow("drop once") << R"([1, "drop"])" << true << int(TTransferError::None) << 2;
        QTest::newRow("500 three times") << R"([3, 500])" << true << int(TTransferError::HttpStatus) << 3;
        QTest::newRow("404 not again") << R"([1, 404])" << true << int(TTransferError::HttpStatus) << 1;
        QTest::newRow("503 without retry") << R"([1, 503])" << false << int(TTransferError::HttpStatus) << 1;
    }

    void retries()
    {
        QFETCH(QString, rule);
        QFETCH(bool, retry);
        QFETCH(int, error);
        QFETCH(int, attempts);
        const QString name = newB.value(2);
        QVERIFY(!name.isEmpty());
        const QJsonObject faults{
            {QStringLiteral("fail_first"),
             QJsonObject{{name, QJsonDocument::fromJson(QStringLiteral("{\"r\": %1}").arg(rule).toUtf8())
                                    .object()
                                    .value(QStringLiteral("r"))}}}};
        QVERIFY(sim->SetFaults(faults));
        auto client = Client();
        QTemporaryDir dir;
        const QString target = dir.filePath(name);
        const auto result = Finish(*client, Download(DataUrl(name), target, retry));
        QCOMPARE(TransferErrorName(result.Error), TransferErrorName(TTransferError(error)));
        QCOMPARE(result.Attempts, attempts);
        const auto log = LogFor(name);
        QVERIFY2(log, qPrintable(sim->LastError()));
        QCOMPARE(log->size(), attempts);
        QCOMPARE(TempFiles(dir.path()), QStringList());
        if (result.Ok())
            QCOMPARE(FileBytes(target), GeneratedBytes(name, FileBytes(target).size()));
        else
            QVERIFY(!QFile::exists(target));
    }

    // Abort ends a stalled transfer and a wait for a retry at once.
    void abortDuringStall()
    {
        const QString name = newB.value(0);
        QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{name}}}));
        auto client = Client(kPatientMs); // only the abort can end it within the wait below
        QTemporaryDir dir;
        const QString target = dir.filePath(name);
        WriteFile(target, "earlier");
        TAnswers answers(*client);
        const quint64 id = answers.Download(DataUrl(name), target, true);
        QTRY_VERIFY_WITH_TIMEOUT(!answers.Progress.isEmpty() && answers.Progress.last().Received > 0, 10000);
        QVERIFY(!TempFiles(dir.path()).isEmpty());
        client->Abort();
        const auto result = answers.Wait(id, 10000);
        QCOMPARE(result.Id, id);
        QCOMPARE(result.Error, TTransferError::Aborted);
        QCOMPARE(FileBytes(target), QByteArray("earlier"));
        QCOMPARE(TempFiles(dir.path()), QStringList());
    }

    void abortDuringRetryWait()
    {
        const QString name = newB.value(0);
        QVERIFY(sim->SetFaults({{QStringLiteral("status"), QJsonObject{{name, 503}}}}));
        auto client = Client(3000, {kPatientMs});
        QTemporaryDir dir;
        TAnswers answers(*client);
        const quint64 id = answers.Download(DataUrl(name), dir.filePath(name), true);
        // the service has answered the first try (the client has the 503 long before this look-up
        // comes back); an abort a little earlier ends the same way
        const auto firstStatus = [&] {
            const auto log = LogFor(name);
            return !log || log->isEmpty() ? 0 : log->at(0).toObject().value(QStringLiteral("status")).toInt();
        };
        QTRY_COMPARE_WITH_TIMEOUT(firstStatus(), 503, 10000);
        client->Abort();
        const auto result = answers.Wait(id, 10000);
        QCOMPARE(result.Error, TTransferError::Aborted);
        QCOMPARE(result.Attempts, 1);
        QCOMPARE(TempFiles(dir.path()), QStringList());
    }

    // Abort also ends what is queued; each request is answered once, in order.
    void abortEndsQueue()
    {
        const QString name = newB.value(0);
        QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{name}}}));
        auto client = Client(30000);
        TAnswers answers(*client);
        QTemporaryDir dir;
        const quint64 first = answers.Download(DataUrl(name), dir.filePath(name));
        const quint64 second = answers.Get(settingsUrl);
        QVERIFY(answers.Results.isEmpty());
        const auto asked = [&] {
            const auto log = LogFor(name);
            return log && !log->isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(asked(), 10000);
        client->Abort();
        QTRY_COMPARE_WITH_TIMEOUT(answers.Results.size(), 2, 5000);
        QCOMPARE(answers.Results[0].Id, first);
        QCOMPARE(answers.Results[0].Error, TTransferError::Aborted);
        QCOMPARE(answers.Results[1].Id, second);
        QCOMPARE(answers.Results[1].Error, TTransferError::Aborted);
        QVERIFY(!client->IsBusy());
        // a request after the abort runs; the aborted ones are not answered again before it
        const auto after = Finish(*client, Get(settingsUrl));
        QVERIFY(after.Ok());
        QCOMPARE(answers.Results.size(), 2);
    }

    // Destroying the client during a stall ends the worker at once and leaves no file.
    void destroyDuringStall()
    {
        const QString name = newB.value(0);
        QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{name}}}));
        auto client = Client(kPatientMs);
        QTemporaryDir dir;
        TAnswers answers(*client);
        answers.Download(DataUrl(name), dir.filePath(name));
        QTRY_VERIFY_WITH_TIMEOUT(!TempFiles(dir.path()).isEmpty(), 10000);
        client.reset(); // joins the worker: a worker that waited for the stall would hang the test
        QCOMPARE(TempFiles(dir.path()), QStringList());
    }

    void redirectToOtherOriginGetsNoCredentials()
    {
        const QString name = newB.value(3);
        QVERIFY(sim->SetFaults({{QStringLiteral("redirect_foreign"), QJsonArray{name}}}));
        auto client = Client();
        QTemporaryDir dir;
        const auto result = Finish(*client, Download(DataUrl(name), dir.filePath(name)));
        QVERIFY2(result.Ok(), qPrintable(result.Detail));
        const auto fetched = LogFor(name);
        QVERIFY2(fetched, qPrintable(sim->LastError()));
        const QJsonArray& log = *fetched;
        QCOMPARE(log.size(), 2);
        QVERIFY(log[0]
                    .toObject()
                    .value(QStringLiteral("host"))
                    .toString()
                    .startsWith(QStringLiteral("127.0.0.1")));
        QVERIFY(log[0].toObject().value(QStringLiteral("auth")).toBool());
        QCOMPARE(log[0].toObject().value(QStringLiteral("status")).toInt(), 302);
        QVERIFY(log[1]
                    .toObject()
                    .value(QStringLiteral("host"))
                    .toString()
                    .startsWith(QStringLiteral("localhost")));
        QVERIFY(!log[1].toObject().value(QStringLiteral("auth")).toBool());
        QCOMPARE(log[1].toObject().value(QStringLiteral("status")).toInt(), 200);
    }

    // Credentials cleared (as an Abort does) go with no later request.
    void clearedCredentialsAreNotSent()
    {
        const QString name = newB.value(3);
        auto client = Client();
        client->ClearCredentials();
        QVERIFY(client->UserName().isEmpty());
        QTemporaryDir dir;
        const auto result = Finish(*client, Download(DataUrl(name), dir.filePath(name)));
        QCOMPARE(result.Status, 401);
        const auto log = LogFor(name);
        QVERIFY2(log, qPrintable(sim->LastError()));
        QCOMPARE(log->size(), 1);
        QVERIFY(!log->at(0).toObject().value(QStringLiteral("auth")).toBool());
    }

    void redirects_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("requests");
        QTest::newRow("5 hops") << "redirect_chain" << QJsonValue(5) << int(TTransferError::None) << 6;
        QTest::newRow("6 hops") << "redirect_chain" << QJsonValue(6) << int(TTransferError::Redirect) << 6;
        QTest::newRow("to ftp") << "redirect_to" << QJsonValue(QStringLiteral("ftp://127.0.0.1/x.lzh"))
                                << int(TTransferError::Redirect) << 1;
        QTest::newRow("to file") << "redirect_to" << QJsonValue(QStringLiteral("file:///etc/passwd"))
                                 << int(TTransferError::Redirect) << 1;
    }

    void redirects()
    {
        QFETCH(QString, fault);
        QFETCH(QJsonValue, value);
        QFETCH(int, error);
        QFETCH(int, requests);
        const QString name = newB.value(4);
        QVERIFY(sim->SetFaults({{fault, QJsonObject{{name, value}}}}));
        auto client = Client();
        QTemporaryDir dir;
        const QString target = dir.filePath(name);
        const auto result = Finish(*client, Download(DataUrl(name), target));
        QCOMPARE(TransferErrorName(result.Error), TransferErrorName(TTransferError(error)));
        QCOMPARE(result.Status, result.Ok() ? 200 : 302);
        const auto fetched = LogFor(name);
        QVERIFY2(fetched, qPrintable(sim->LastError()));
        const QJsonArray& log = *fetched;
        QCOMPARE(log.size(), requests);
        for (const auto& entry : log) // the same origin: the credentials on every hop
            QCOMPARE(entry.toObject().value(QStringLiteral("user")).toString(), user);
        QCOMPARE(QFile::exists(target), result.Ok());
        QCOMPARE(TempFiles(dir.path()), QStringList());
    }

    // Addresses go out as percent-encoded Shift_JIS; the service reads them as such.
    void namesWithSpaceAndJapanese_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("wirePath");
        QTest::newRow("space") << QStringLiteral("space name.lzh") << QByteArray("space%20name.lzh");
        QTest::newRow("Japanese") << QStringLiteral("出馬表～①.lzh")
                                  << QByteArray("%8Fo%94n%95%5C%81%60%87@.lzh");
    }

    void namesWithSpaceAndJapanese()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, wirePath);
        const QString path = QStringLiteral("/data/rv3/course_b/") + name;
        QVERIFY(sim->SetFaults({{QStringLiteral("extra_files"), QJsonObject{{path, 70000}}}}));
        auto client = Client();
        QTemporaryDir dir;
        const QString target = dir.filePath(name);
        const auto result = Finish(*client, Download(sim->Base() + path, target));
        QVERIFY2(result.Ok(), qPrintable(result.Detail));
        QCOMPARE(FileBytes(target), GeneratedBytes(name, 70000));
        const auto fetched = sim->Log();
        QVERIFY2(fetched, qPrintable(sim->LastError()));
        const QJsonArray& log = *fetched;
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].toObject().value(QStringLiteral("path")).toString(),
                 QStringLiteral("/data/rv3/course_b/") + QString::fromLatin1(wirePath));
    }

    void bodyCaps()
    {
        const QString name = newB.value(0);
        auto client = Client();
        TTransferOptions options;
        options.MaxMemoryBody = 1000;
        client->SetOptions(options);
        // announced length over the cap
        auto result = Finish(*client, Get(DataUrl(name)));
        QCOMPARE(result.Error, TTransferError::TooLarge);
        QVERIFY(result.Body.isEmpty());
        // no length announced: stopped by the bytes so far
        QVERIFY(sim->SetFaults({{QStringLiteral("chunked"), QJsonArray{name}}}));
        result = Finish(*client, Get(DataUrl(name)));
        QCOMPARE(result.Error, TTransferError::TooLarge);
        // under a large cap the same answer arrives whole, its length unknown to the progress
        options.MaxMemoryBody = 8 * 1024 * 1024;
        client->SetOptions(options);
        TAnswers answers(*client);
        const quint64 id = answers.Get(DataUrl(name));
        result = answers.Wait(id);
        QVERIFY2(result.Ok(), qPrintable(result.Detail));
        QVERIFY(!result.HeaderText.contains("Content-Length"));
        QCOMPARE(result.Body, GeneratedBytes(name, result.Body.size()));
        QVERIFY(!answers.Progress.isEmpty());
        QCOMPARE(answers.Progress.last().Id, id);
        QCOMPARE(answers.Progress.last().Received, result.Body.size());
        QCOMPARE(answers.Progress.last().Announced, -1);

        // Download's cap
        QTemporaryDir dir;
        const QString target = dir.filePath(name);
        WriteFile(target, "earlier");
        result = Finish(*client, Download(DataUrl(name), target, false, 1000));
        QCOMPARE(result.Error, TTransferError::TooLarge);
        QCOMPARE(FileBytes(target), QByteArray("earlier"));
        QCOMPARE(TempFiles(dir.path()), QStringList());
    }

    void unwritableTarget()
    {
        auto client = Client();
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("no such folder/x.lzh"));
        const auto result = Finish(*client, Download(DataUrl(newB.value(0)), target));
        QCOMPARE(result.Error, TTransferError::Write);
        QVERIFY2(result.Detail.contains(target), qPrintable(result.Detail));
        const auto log = sim->Log();
        QVERIFY2(log, qPrintable(sim->LastError()));
        QCOMPARE(log->size(), 0); // nothing was asked for
    }

    // A target that is there and cannot be replaced fails before anything is asked for, and the
    // earlier file stays as it was.
    void targetsThatCannotBeReplaced_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("error");
        QTest::newRow("folder in its place") << "folder" << EISDIR;
        QTest::newRow("read-only file") << "read-only" << EACCES;
    }

    void targetsThatCannotBeReplaced()
    {
        QFETCH(QString, what);
        QFETCH(int, error);
        auto client = Client();
        QTemporaryDir dir;
        const QString name = newB.value(0);
        const QString target = dir.filePath(name);
        if (what == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
        } else {
            WriteFile(target, "keep me");
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        TAnswers answers(*client);
        const auto result = answers.Wait(answers.Download(DataUrl(name), target, true));
        QCOMPARE(TransferErrorName(result.Error), QStringLiteral("Write"));
        QCOMPARE(result.SystemError, error);
        QVERIFY(!result.OnWire);
        QVERIFY(answers.Started.isEmpty());
        const auto log = sim->Log();
        QVERIFY2(log, qPrintable(sim->LastError()));
        QCOMPARE(log->size(), 0);
        if (what == QLatin1String("folder"))
            QVERIFY(QFileInfo(target + QStringLiteral("/inside")).isDir());
        else
            QCOMPARE(FileBytes(target), QByteArray("keep me"));
        QCOMPARE(TempFiles(dir.path()), QStringList());
    }

    // A folder that takes no files: the failure names the system's reason.
    void readOnlyFolder()
    {
        auto client = Client();
        const QString name = newB.value(0);
        std::unique_ptr<TScratchDisk> disk;
        QTemporaryDir dir;
        QString folder = dir.path();
        if (geteuid() == 0) {
            // root writes into any folder: a file system mounted read-only refuses even root
            disk = std::make_unique<TScratchDisk>(64 * 1024, true);
            if (!disk->IsMounted())
                QSKIP("running as root without the right to mount a read-only file system");
            folder = disk->Path();
        } else {
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
        const auto result = Finish(*client, Download(DataUrl(name), folder + QLatin1Char('/') + name));
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(TransferErrorName(result.Error), QStringLiteral("Write"));
        QVERIFY2(result.SystemError == EACCES || result.SystemError == EROFS, qPrintable(result.Detail));
    }

    // A full disk: its own failure, the partial file gone, the earlier file of the folder intact.
    void diskFull()
    {
        TScratchDisk disk(256 * 1024);
        if (!disk.IsMounted())
            QSKIP("mounting a small file system needs root");
        auto client = Client();
        WriteFile(disk.FilePath(QStringLiteral("earlier.lzh")), "an earlier file");
        const QString name = QStringLiteral("rv3_fket.lzh"); // 2 to 4 MiB
        const auto result = Finish(*client, Download(DataUrl(name), disk.FilePath(name), true));
        QCOMPARE(TransferErrorName(result.Error), QStringLiteral("DiskFull"));
        QCOMPARE(result.SystemError, ENOSPC);
        QCOMPARE(result.Attempts, 1); // a full disk is not tried again
        QVERIFY(!QFileInfo::exists(disk.FilePath(name)));
        QCOMPARE(TempFiles(disk.Path()), QStringList());
        QCOMPARE(FileBytes(disk.FilePath(QStringLiteral("earlier.lzh"))), QByteArray("an earlier file"));
    }

    // The checks the worker makes before the network: a folder that cannot be made, a file that
    // is already there.
    void checksBeforeTheNetwork()
    {
        auto client = Client();
        QTemporaryDir dir;
        WriteFile(dir.filePath(QStringLiteral("blocker")), "a file where a folder should be");
        WriteFile(dir.filePath(QStringLiteral("there.lzh")), "already here");
        TAnswers answers(*client);

        TTransferRequest noFolder;
        noFolder.Url = DataUrl(newB.value(0));
        noFolder.Path = dir.filePath(QStringLiteral("blocker/sub/x.lzh"));
        noFolder.MakeFolder = true;
        const auto refused = answers.Wait(answers.Submit(noFolder));
        QCOMPARE(TransferErrorName(refused.Error), QStringLiteral("NoFolder"));

        TTransferRequest skip;
        skip.Url = DataUrl(newB.value(0));
        skip.Path = dir.filePath(QStringLiteral("there.lzh"));
        skip.SkipIfExists = true;
        const auto skipped = answers.Wait(answers.Submit(skip));
        QVERIFY(skipped.Ok());
        QVERIFY(skipped.Skipped);
        QCOMPARE(FileBytes(skip.Path), QByteArray("already here"));

        TTransferRequest made;
        made.Url = DataUrl(newB.value(0));
        made.Path = dir.filePath(QStringLiteral("new/deeper/x.lzh"));
        made.MakeFolder = true;
        made.SkipIfExists = true;
        const auto fetched = answers.Wait(answers.Submit(made));
        QVERIFY2(fetched.Ok() && !fetched.Skipped, qPrintable(fetched.Detail));
        QVERIFY(QFileInfo(made.Path).isFile());

        QCOMPARE(answers.Started.size(), 1); // only the last went to the network
        const auto log = sim->Log();
        QVERIFY2(log, qPrintable(sim->LastError()));
        QCOMPARE(log->size(), 1);
    }

    // Every request is answered once, in the order the answers happen: a refused address waits
    // its turn behind the file before it; only what goes to the network is started.
    void answersComeOnceInOrder()
    {
        auto client = Client();
        QTemporaryDir dir;
        TAnswers answers(*client);
        const quint64 file = answers.Download(DataUrl(newB.value(0)), dir.filePath(newB.value(0)));
        const quint64 bad = answers.Get(QStringLiteral("ftp://127.0.0.1/x"));
        const quint64 list = answers.Get(settingsUrl);
        QTRY_COMPARE_WITH_TIMEOUT(answers.Results.size(), 3, 20000);
        QList<quint64> order;
        for (const auto& result : std::as_const(answers.Results))
            order << result.Id;
        QCOMPARE(order, (QList<quint64>{file, bad, list}));
        QCOMPARE(answers.Results[1].Error, TTransferError::BadAddress);
        QVERIFY(!answers.Results[1].OnWire);
        QCOMPARE(answers.Started, (QList<quint64>{file, list}));
        QVERIFY(!client->IsBusy());
    }

    // A request's calls go to the context given with it, never from inside Submit, Cancel or
    // Abort, in the order things happen, each request's progress before its answer. A context
    // that is gone hears nothing more, even of what was on its way to it, and its requests still
    // count as answered; a context on another thread hears there.
    void callsGoToTheirContext()
    {
        auto client = Client(kPatientMs);
        QTemporaryDir dir;
        QSignalSpy idle(client.get(), &TTransferClient::idle);
        QStringList heard; // "<request> <what>", from every context, in order
        bool inside = false;
        int heardInside = 0;
        const auto calls = [&](const QString& name) {
            TTransferCalls c;
            c.Started = [&, name] {
                heardInside += inside;
                heard << name + QStringLiteral(" started");
            };
            c.Progress = [&, name](qint64, qint64) {
                heardInside += inside;
                if (heard.isEmpty() || heard.last() != name + QStringLiteral(" progress"))
                    heard << name + QStringLiteral(" progress");
            };
            c.Done = [&, name](const TTransferResult& result) {
                heardInside += inside;
                heard << name + QStringLiteral(" done ") + TransferErrorName(result.Error);
            };
            return c;
        };
        const auto submit = [&](const TTransferRequest& request, QObject* context, TTransferCalls c) {
            inside = true;
            const quint64 id = client->Submit(request, context, std::move(c));
            inside = false;
            return id;
        };

        QObject one;
        QObject other;
        auto* goneAtOnce = new QObject;
        QPointer<QObject> goneOnTheWay = new QObject;
        TTransferCalls file = calls(QStringLiteral("file"));
        // Ends the context of a request whose start may be on its way already.
        file.Done = [&, done = file.Done](const TTransferResult& result) {
            done(result);
            delete goneOnTheWay;
        };
        submit(Download(DataUrl(newB[0]), dir.filePath(newB[0])), &one, file);
        submit(Get(QStringLiteral("ftp://127.0.0.1/x")), &other, calls(QStringLiteral("bad")));
        submit(Get(settingsUrl), goneAtOnce, calls(QStringLiteral("gone")));
        submit(Get(settingsUrl), goneOnTheWay, calls(QStringLiteral("gone")));
        submit(Get(settingsUrl), &one, calls(QStringLiteral("list")));
        delete goneAtOnce;
        QTRY_COMPARE_WITH_TIMEOUT(idle.size(), 1, 20000);
        QVERIFY(!client->IsBusy());
        QCOMPARE(heard, QStringLiteral("file started|file progress|file done None|bad done BadAddress|"
                                       "list started|list progress|list done None")
                            .split(QLatin1Char('|')));
        QVERIFY(!goneOnTheWay);
        const auto log = sim->Log();
        QVERIFY2(log, qPrintable(sim->LastError()));
        QCOMPARE(log->size(), 4); // the requests of the contexts gone ran all the same

        // Answers that the worker gives at once, to requests cancelled before it took them.
        QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{newB[0]}}}));
        heard.clear();
        inside = true;
        client->Cancel(client->Submit(Download(DataUrl(newB[0]), dir.filePath(QStringLiteral("c"))), &one,
                                      calls(QStringLiteral("cancelled"))));
        client->Submit(Download(DataUrl(newB[0]), dir.filePath(QStringLiteral("a"))), &other,
                       calls(QStringLiteral("aborted")));
        client->Abort();
        inside = false;
        QVERIFY(heard.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(idle.size(), 2, 10000);
        QCOMPARE(heard.filter(QStringLiteral(" done ")),
                 QStringLiteral("cancelled done Aborted|aborted done Aborted").split(QLatin1Char('|')));
        QCOMPARE(heardInside, 0);

        QThread thread;
        auto* elsewhere = new QObject;
        elsewhere->moveToThread(&thread);
        connect(&thread, &QThread::finished, elsewhere, &QObject::deleteLater);
        thread.start();
        std::atomic<QThread*> answeredOn = nullptr;
        client->Submit(Get(settingsUrl), elsewhere,
                       [&](const TTransferResult&) { answeredOn = QThread::currentThread(); });
        QTRY_VERIFY_WITH_TIMEOUT(answeredOn.load() != nullptr, 10000);
        QCOMPARE(answeredOn.load(), &thread);
        thread.quit();
        QVERIFY(thread.wait(10000));
    }

    // Cancel ends one request wherever it is; the others go on; a second cancel, or one of an
    // answered request, changes nothing.
    // Requests cancelled together: the end of the one on the network makes no room for the next.
    void cancelTogetherStartsNothing()
    {
        QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{newB[0]}}}));
        auto client = Client(kPatientMs);
        TAnswers answers(*client);
        QTemporaryDir dir;
        QList<quint64> ids;
        for (int i = 0; i < 3; ++i)
            ids << answers.Download(DataUrl(newB[i]), dir.filePath(newB[i]), true);
        QTRY_VERIFY_WITH_TIMEOUT(!answers.Started.isEmpty(), 10000);
        client->Cancel(ids);
        QTRY_COMPARE_WITH_TIMEOUT(answers.Results.size(), 3, 10000);
        QCOMPARE(answers.Started.size(), 1);
        for (const auto& result : std::as_const(answers.Results)) {
            QCOMPARE(result.Error, TTransferError::Aborted);
            QCOMPARE(result.OnWire, result.Id == ids[0]);
        }
    }

    void cancelIsPerRequest()
    {
        const QString stalled = newB.value(0);
        QVERIFY(sim->SetFaults({{QStringLiteral("stall"), QJsonArray{stalled}}}));
        auto client = Client(kPatientMs);
        QTemporaryDir dir;
        TAnswers answers(*client);
        const quint64 onNetwork = answers.Download(DataUrl(stalled), dir.filePath(stalled), true);
        const quint64 queued = answers.Download(DataUrl(newB.value(1)), dir.filePath(newB.value(1)));
        const quint64 after = answers.Download(DataUrl(newB.value(2)), dir.filePath(newB.value(2)));
        QTRY_VERIFY_WITH_TIMEOUT(!TempFiles(dir.path()).isEmpty(), 10000);
        client->Cancel(queued);
        client->Cancel(queued);
        QTRY_COMPARE_WITH_TIMEOUT(answers.Results.size(), 1, 10000);
        const auto first = answers.Results[0];
        QCOMPARE(first.Id, queued);
        QCOMPARE(first.Error, TTransferError::Aborted);
        QVERIFY(!first.OnWire);
        client->Cancel(onNetwork);
        QTRY_COMPARE_WITH_TIMEOUT(answers.Results.size(), 3, 20000);
        const auto cut = answers.Results[1];
        QCOMPARE(cut.Id, onNetwork);
        QCOMPARE(cut.Error, TTransferError::Aborted);
        QVERIFY(cut.OnWire);
        const auto done = answers.Results[2];
        QCOMPARE(done.Id, after);
        QVERIFY2(done.Ok(), qPrintable(done.Detail));
        client->Cancel(after);  // answered already
        client->Cancel(999999); // never given
        // answers come in order: anything those cancels caused would come before this one
        const quint64 probe = answers.Get(settingsUrl);
        QTRY_COMPARE_WITH_TIMEOUT(answers.Results.size(), 4, 20000);
        QCOMPARE(answers.Results[3].Id, probe);
        QCOMPARE(answers.Started.size(), 3);
        QVERIFY(!QFileInfo::exists(dir.filePath(stalled)));
        QVERIFY(!QFileInfo::exists(dir.filePath(newB.value(1))));
        QVERIFY(QFileInfo::exists(dir.filePath(newB.value(2))));
    }

    // A file already complete and in place when the cancel comes is answered as done.
    void doneBeforeTheCancelIsDone()
    {
        auto client = Client();
        QTemporaryDir dir;
        const QString target = dir.filePath(newB.value(0));
        TAnswers answers(*client);
        const quint64 id = answers.Download(DataUrl(newB.value(0)), target);
        // The answer waits in this thread's queue while the worker puts the file in place.
        QDeadlineTimer deadline(20000);
        while (!QFileInfo::exists(target) && !deadline.hasExpired())
            QThread::msleep(5);
        QVERIFY(QFileInfo::exists(target));
        client->Cancel(id);
        client->Abort();
        const auto result = answers.Wait(id);
        QVERIFY2(result.Ok(), qPrintable(result.Detail));
        QVERIFY(QFileInfo::exists(target));
    }

    // A server whose certificate is not trusted: its own failure, tried once, and the client
    // never gives in (no option turns verification off).
    void certificateNotTrusted()
    {
        auto client = Client();
        QTemporaryDir dir;
        const QString name = newB.value(0);
        const auto result =
            Finish(*client, Download(sim->TlsBase() + QStringLiteral("/data/rv3/course_b/") + name,
                                     dir.filePath(name), true));
        QCOMPARE(TransferErrorName(result.Error), QStringLiteral("Certificate"));
        QCOMPARE(result.Attempts, 1);
        QVERIFY(!QFileInfo::exists(dir.filePath(name)));
        // the service notes the refused handshake once its own side of it has ended
        std::optional<QJsonArray> log;
        QTRY_VERIFY_WITH_TIMEOUT((log = sim->Log()) && !log->isEmpty(), 10000);
        QCOMPARE(log->size(), 1); // one handshake, refused by the client
        QCOMPARE(log->at(0).toObject().value(QStringLiteral("path")).toString(),
                 QStringLiteral("<tls handshake failed>"));
    }

    // Answers the client refuses are told apart from a cut connection.
    void answersTheClientRefuses_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("1 MiB of headers") << "huge_headers"
                                          << "Protocol";
        QTest::newRow("announced longer than sent") << "lying_length"
                                                    << "ConnectionLost";
        QTest::newRow("not HTTP at all") << "not_http"
                                         << "Protocol";
        QTest::newRow("a broken chunk") << "broken_chunk"
                                        << "Protocol";
    }

    void answersTheClientRefuses()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        const QString name = newB.value(1);
        QVERIFY(sim->SetFaults(fault == QLatin1String("lying_length")
                                   ? QJsonObject{{fault, QJsonObject{{name, 50 * 1024 * 1024}}}}
                                   : QJsonObject{{fault, QJsonArray{name}}}));
        auto client = Client();
        QTemporaryDir dir;
        const QString target = dir.filePath(name);
        WriteFile(target, "earlier");
        const auto result = Finish(*client, Download(DataUrl(name), target, true));
        QVERIFY2(TransferErrorName(result.Error) == error, qPrintable(result.Detail));
        if (error == QLatin1String("Protocol"))
            QCOMPARE(result.Attempts, 1); // an answer the client refuses is not asked for again
        QCOMPARE(FileBytes(target), QByteArray("earlier"));
        QCOMPARE(TempFiles(dir.path()), QStringList());
    }

    // A long file broken off continues where it stopped, guarded by its validator; a file that
    // changed in between, or a short part, starts over. Either way the file is whole.
    void resumeAfterADrop_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("changes");
        QTest::addColumn<QString>("second"); // what the service notes of the second request
        QTest::newRow("long part continues") << "rv3_fket.lzh" << false << "range from";
        QTest::newRow("file changed: starts over") << "rv3_fket.lzh" << true << "range ignored";
        QTest::newRow("short part starts over") << QString() << false << "";
    }

    // A server that ignores If-Range sends a part of the changed file: that part does not fit
    // (another validator), so the file starts over and comes whole in its newest version.
    void changedPartIsThrownAway()
    {
        const QString name = QStringLiteral("rv3_fket.lzh");
        QVERIFY(sim->SetFaults(
            {{QStringLiteral("fail_first"), QJsonObject{{name, QJsonArray{1, QStringLiteral("drop")}}}},
             {QStringLiteral("etag_changes"), QJsonArray{name}},
             {QStringLiteral("ignore_if_range"), QJsonArray{name}}}));
        const auto newest = sim->GeneratedFile(name, 2);
        QVERIFY2(newest, qPrintable(sim->LastError()));
        auto client = Client();
        QTemporaryDir dir;
        const QString target = dir.filePath(name);
        const auto result = Finish(*client, Download(DataUrl(name), target, true));
        QVERIFY2(result.Ok(), qPrintable(result.Detail));
        const QByteArray bytes = FileBytes(target);
        QCOMPARE(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(), newest->second);
        QCOMPARE(result.Bytes, bytes.size());
        const auto log = LogFor(name);
        QVERIFY(log);
        QCOMPARE(log->size(), 3);
        // the second try asked for the rest and got a part of the changed file, cut off at once
        QCOMPARE(log->at(1).toObject().value(QStringLiteral("status")).toInt(), 206);
        QCOMPARE(log->at(2).toObject().value(QStringLiteral("status")).toInt(), 200);
        QCOMPARE(TempFiles(dir.path()), QStringList());
    }

    // The low-speed limit is the line's: eight files sharing a slow line each get their share and
    // none times out; a file too slow for its share lowers the pace, once.
    void lowSpeedLimitIsTheLines()
    {
        QStringList names;
        QJsonObject extra;
        for (int i = 0; i < 8; ++i) {
            names << QStringLiteral("line_%1.lzh").arg(i);
            extra.insert(QStringLiteral("/data/rv3/course_b/") + names.last(), 6 * 1024);
        }
        QVERIFY(sim->SetFaults(
            {{QStringLiteral("extra_files"), extra}, {QStringLiteral("line_rate"), 16 * 1024}}));
        auto client = Client();
        TTransferOptions options = client->Options();
        client->SetParallel(8);
        options.LowSpeedBytesPerSecond = 6 * 1024; // more than a file's share of the line
        options.LowSpeedWindowMs = 700;
        options.RetryDelaysMs = {};
        client->SetOptions(options);
        TAnswers answers(*client);
        QSignalSpy lowered(client.get(), &TTransferClient::paceLowered);
        QTemporaryDir dir;
        for (const QString& name : names)
            answers.Download(DataUrl(name), dir.filePath(name), true);
        QTRY_COMPARE_WITH_TIMEOUT(answers.Results.size(), 8, 30000);
        for (const auto& result : std::as_const(answers.Results))
            QVERIFY2(result.Ok(), qPrintable(result.Detail));
        QVERIFY(lowered.isEmpty());

        // one file far too slow beside quick ones: one timeout, one change of pace
        const QString name = newB.value(0);
        QVERIFY(sim->SetFaults({{QStringLiteral("trickle"), QJsonObject{{name, 0.05}}}}));
        client->ResetPace();
        client->SetParallel(4);
        options.LowSpeedBytesPerSecond = 4096;
        options.LowSpeedWindowMs = 400;
        client->SetOptions(options);
        const quint64 slow = answers.Download(DataUrl(name), dir.filePath(QStringLiteral("slow")), true);
        for (int i = 1; i < 4; ++i)
            answers.Download(DataUrl(newB.value(i)), dir.filePath(newB.value(i)), true);
        const auto result = answers.Wait(slow);
        QCOMPARE(TransferErrorName(result.Error), QStringLiteral("Timeout"));
        QTRY_COMPARE(lowered.size(), 1);
        QCOMPARE(lowered[0].at(0).toInt(), 2);
    }

    void resumeAfterADrop()
    {
        QFETCH(QString, name);
        QFETCH(bool, changes);
        QFETCH(QString, second);
        if (name.isEmpty())
            name = newB.value(0); // a few KiB: half of it is far from worth a range
        QJsonObject faults{
            {QStringLiteral("fail_first"), QJsonObject{{name, QJsonArray{1, QStringLiteral("drop")}}}}};
        if (changes)
            faults.insert(QStringLiteral("etag_changes"), QJsonArray{name});
        auto client = Client();
        // a changed file comes whole in its second version, the one the second request gets
        const auto expected = sim->GeneratedFile(name, changes ? 1 : 0);
        QVERIFY2(expected, qPrintable(sim->LastError()));
        const auto [size, sha] = *expected;
        QVERIFY(sim->SetFaults(faults));
        QTemporaryDir dir;
        const QString target = dir.filePath(name);
        const auto result = Finish(*client, Download(DataUrl(name), target, true));
        QVERIFY2(result.Ok(), qPrintable(result.Detail));
        QCOMPARE(result.Attempts, 2);
        const QByteArray bytes = FileBytes(target);
        QCOMPARE(bytes.size(), size);
        QCOMPARE(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(), sha);
        const auto log = LogFor(name);
        QVERIFY(log);
        QCOMPARE(log->size(), 2);
        const QString note = log->at(1).toObject().value(QStringLiteral("note")).toString();
        if (second.isEmpty())
            QVERIFY2(!note.contains(QStringLiteral("range")), qPrintable(note));
        else
            QVERIFY2(note.startsWith(second), qPrintable(note));
        QCOMPARE(TempFiles(dir.path()), QStringList());
    }

    // Several files at once over kept connections; a 503 halves them for the rest of the run.
    void parallelFilesAndSlowingDown()
    {
        auto client = Client();
        TTransferOptions options = client->Options();
        client->SetParallel(4);
        options.RetryDelaysMs = {20, 50};
        client->SetOptions(options);
        TAnswers answers(*client);
        QSignalSpy lowered(client.get(), &TTransferClient::paceLowered);
        QTemporaryDir dir;
        // the first files come slowly, so the others have to run beside them
        QJsonObject slow;
        for (int i = 0; i < 3; ++i)
            slow.insert(newB[i], 40000);
        QVERIFY(sim->SetFaults({{QStringLiteral("slow"), slow}}));
        QList<quint64> ids;
        for (int i = 0; i < 6; ++i)
            ids << answers.Download(DataUrl(newB[i]), dir.filePath(newB[i]));
        QTRY_COMPARE_WITH_TIMEOUT(answers.Results.size(), 6, 60000);
        QCOMPARE(answers.MostAtOnce, 4); // four at once, never more
        QCOMPARE(answers.Started, ids);  // started in list order
        for (const auto& result : std::as_const(answers.Results))
            QVERIFY2(result.Ok(), qPrintable(result.Detail));
        QVERIFY(lowered.isEmpty());

        // a server that says it is busy: half as many files from then on, down to one
        QVERIFY(sim->SetFaults({{QStringLiteral("fail_first"), QJsonObject{{newB[0], QJsonArray{1, 503}}}},
                                {QStringLiteral("retry_after"), 1}}));
        QElapsedTimer clock;
        clock.start();
        const auto busy =
            Finish(*client, Download(DataUrl(newB[0]), dir.filePath(QStringLiteral("again")), true));
        QVERIFY(busy.Ok());
        QCOMPARE(busy.Attempts, 2);
        QVERIFY(clock.elapsed() >= 1000); // the server's Retry-After, over the 20 ms of the options
        QCOMPARE(lowered.size(), 1);
        QCOMPARE(lowered[0].at(0).toInt(), 2);
        client->ResetPace();
    }

    // A server that takes no connection: the connect limit ends each try; once it has not been
    // reached for a while (and twice), it is given up, and the next file of that server is not
    // tried again.
    void deadServer()
    {
        auto client = std::make_unique<TTransferClient>();
        TTransferOptions options;
        options.ConnectTimeoutMs = 300;
        options.RetryDelaysMs = {20, 50};
        options.ConnectRetryDelaysMs = {20};
        options.UnreachableAfterMs = 500;
        client->SetOptions(options);
        QTemporaryDir dir;
        const QString url = QStringLiteral("http://127.0.0.1:%1/x.lzh").arg(sim->DeadPort());
        const auto first = Finish(*client, Download(url, dir.filePath(QStringLiteral("a")), true));
        QCOMPARE(TransferErrorName(first.Error), QStringLiteral("Connect"));
        QCOMPARE(first.Attempts, 2);
        const auto second = Finish(*client, Download(url, dir.filePath(QStringLiteral("b")), true));
        QCOMPARE(TransferErrorName(second.Error), QStringLiteral("Connect"));
        QCOMPARE(second.Attempts, 1);
    }

    // A server that sends a byte now and then never stalls, but is slower than the low-speed
    // limit: it ends with a timeout, and a bounded request ends within its total limit.
    void slowServersEnd_data()
    {
        QTest::addColumn<bool>("bounded");
        QTest::newRow("low-speed limit") << false;
        QTest::newRow("total limit") << true;
    }

    void slowServersEnd()
    {
        QFETCH(bool, bounded);
        const QString name = newB.value(0);
        // a byte every 20 ms: never a stall, 50 bytes a second
        QVERIFY(sim->SetFaults({{QStringLiteral("trickle"), QJsonObject{{name, 0.02}}}}));
        auto client = std::make_unique<TTransferClient>();
        TTransferOptions options;
        options.StallTimeoutMs = kPatientMs; // bytes keep coming: never a stall
        options.LowSpeedBytesPerSecond = bounded ? 0 : 100000;
        options.LowSpeedWindowMs = 400;
        options.TotalTimeoutMs = bounded ? 600 : kPatientMs;
        client->SetOptions(options);
        client->SetCredentials(user, password);
        QTemporaryDir dir;
        TTransferRequest request;
        request.Url = DataUrl(name);
        request.Path = dir.filePath(name);
        request.Retry = true;
        request.Bounded = bounded;
        QElapsedTimer clock;
        clock.start();
        const auto result = Finish(*client, request);
        QCOMPARE(TransferErrorName(result.Error), QStringLiteral("Timeout"));
        QVERIFY(clock.elapsed() >= (bounded ? 600 : 400)); // by the limit, not by a refusal
        QCOMPARE(result.Attempts, bounded ? 1 : 3);        // a bounded request is not tried again
        QVERIFY(!QFileInfo::exists(request.Path));
        QCOMPARE(TempFiles(dir.path()), QStringList());
    }

    void badAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x");
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
        QTest::newRow("no scheme") << QStringLiteral("127.0.0.1/x");
        QTest::newRow("empty") << QString();
        QTest::newRow("no host") << QStringLiteral("http://");
        QTest::newRow("port only") << QStringLiteral("http://:80/x");
        QTest::newRow("mailto") << QStringLiteral("mailto:a@b");
    }

    void badAddress()
    {
        QFETCH(QString, url);
        auto client = Client();
        TAnswers answers(*client);
        const quint64 id = answers.Get(url);
        QVERIFY(answers.Results.isEmpty()); // queued, never from inside Submit()
        QVERIFY(client->IsBusy());
        const auto result = answers.Wait(id, 5000);
        QCOMPARE(result.Id, id);
        QCOMPARE(result.Error, TTransferError::BadAddress);
        QVERIFY(!client->IsBusy());
    }

    void connectRefused()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        auto client = Client();
        TTransferOptions options = client->Options();
        options.ConnectRetryDelaysMs = {20, 40, 80};
        options.UnreachableAfterMs = 300;
        client->SetOptions(options);
        QTemporaryDir dir;
        const QString url = QStringLiteral("http://127.0.0.1:%1/x").arg(port);
        // A failed connect is tried again at growing waits until the server has not been
        // reached for a while ...
        QElapsedTimer clock;
        clock.start();
        const auto first = Finish(*client, Download(url, dir.filePath(QStringLiteral("x")), true));
        QCOMPARE(first.Error, TTransferError::Connect);
        QVERIFY(clock.elapsed() >= 300);
        QVERIFY2(first.Attempts >= 5, qPrintable(QString::number(first.Attempts))); // 20, 40, 80, 80, ...
        QCOMPARE(first.Status, 0);
        QVERIFY(first.OnWire);
        // ... and not again while the server still cannot be reached
        const auto second = Finish(*client, Download(url, dir.filePath(QStringLiteral("y")), true));
        QCOMPARE(second.Error, TTransferError::Connect);
        QCOMPARE(second.Attempts, 1);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // Sequential files go over one connection.
    void connectionReused()
    {
        auto client = Client();
        QTemporaryDir dir;
        for (const QString& name : newB) {
            const auto result = Finish(*client, Download(DataUrl(name), dir.filePath(name)));
            QVERIFY2(result.Ok(), qPrintable(result.Detail));
        }
        const auto fetched = sim->Log();
        QVERIFY2(fetched, qPrintable(sim->LastError()));
        const QJsonArray& log = *fetched;
        QCOMPARE(log.size(), newB.size());
        for (const auto& entry : log)
            QCOMPARE(entry.toObject().value(QStringLiteral("client_port")),
                     log[0].toObject().value(QStringLiteral("client_port")));
    }

    // One connection streams while the port refuses new ones: the server is there, so a file
    // that cannot connect meanwhile keeps trying instead of giving the server up.
    void outageEndsWithAnyByte()
    {
        const QByteArray small = "a small file";
        TScriptedServer server([&](int index, const QByteArray&, QTcpSocket* socket) {
            if (index > 0) {
                socket->write(
                    TScriptedServer::Head(
                        200, {"Content-Length: " + QByteArray::number(small.size()), "Connection: close"}) +
                    small);
                socket->disconnectFromHost();
                return;
            }
            // 40 pieces of 100 bytes, one every 50 ms
            socket->write(TScriptedServer::Head(200, {"Content-Length: 4000", "Connection: close"}));
            auto* timer = new QTimer(socket);
            auto sent = std::make_shared<int>(0);
            connect(timer, &QTimer::timeout, socket, [socket, timer, sent] {
                socket->write(QByteArray(100, 'a'));
                if (++*sent == 40) {
                    timer->stop();
                    socket->disconnectFromHost();
                }
            });
            timer->start(50);
        });
        QVERIFY(server.Listen());
        auto client = std::make_unique<TTransferClient>();
        TTransferOptions options;
        client->SetParallel(4); // the refusals halve it: room for both
        options.ConnectRetryDelaysMs = {50, 100};
        options.UnreachableAfterMs = 500;
        client->SetOptions(options);
        QTemporaryDir dir;
        TAnswers answers(*client);
        const quint64 stream =
            answers.Download(server.Url(QStringLiteral("stream")), dir.filePath(QStringLiteral("s")), true);
        QTRY_COMPARE(server.Heads().size(), 1);
        // refused for three times as long as a server is waited for
        server.StopListening();
        const quint16 port = server.Port();
        QTimer::singleShot(1500, &server, [&server, port] { QVERIFY(server.Listen(port)); });
        const quint64 other =
            answers.Download(server.Url(QStringLiteral("other")), dir.filePath(QStringLiteral("o")), true);
        QTRY_COMPARE_WITH_TIMEOUT(answers.Results.size(), 2, 30000);
        for (const auto& result : std::as_const(answers.Results)) {
            QVERIFY2(result.Ok(),
                     qPrintable(TransferErrorName(result.Error) + QLatin1Char(' ') + result.Detail));
            if (result.Id == other)
                QVERIFY2(result.Attempts > 2, qPrintable(QString::number(result.Attempts)));
            else
                QCOMPARE(result.Id, stream);
        }
        QCOMPARE(FileBytes(dir.filePath(QStringLiteral("o"))), small);
        QCOMPARE(FileBytes(dir.filePath(QStringLiteral("s"))).size(), 4000);
    }

    // Parts that are not the rest of the file begun (a server that ignores If-Range while the
    // file changes), twice: the file starts over each time while it has tries left, and what is
    // saved is one version whole.
    void mismatchedPartsStartOverWhileTriesLast_data()
    {
        QTest::addColumn<int>("files");
        QTest::newRow("one file") << 1;
        QTest::newRow("three files at once") << 3;
    }

    void mismatchedPartsStartOverWhileTriesLast()
    {
        QFETCH(int, files);
        constexpr qint64 size = 2 * 1024 * 1024;
        constexpr qint64 cut = 1536 * 1024;
        const auto version = [](int v) { return QByteArray(size, char('a' + v)); };
        QHash<QByteArray, QList<QByteArray>> heads; // by the address asked for
        TScriptedServer server([&](int, const QByteArray& head, QTcpSocket* socket) {
            QList<QByteArray>& tries = heads[head.left(head.indexOf('\r')).split(' ').value(1)];
            tries << head;
            const int index = int(tries.size()) - 1; // this file's try
            const QByteArray etag = "ETag: \"v" + QByteArray::number(index) + '"';
            const QByteArray body = version(index);
            if (!TScriptedServer::Field(head, "range").isEmpty()) {
                socket->write(
                    TScriptedServer::Head(
                        206, {etag, "Connection: close", "Content-Length: " + QByteArray::number(size - cut),
                              "Content-Range: bytes " + QByteArray::number(cut) + '-' +
                                  QByteArray::number(size - 1) + '/' + QByteArray::number(size)}) +
                    body.mid(cut));
            } else {
                // cut off after 1.5 MiB, but the last one
                socket->write(TScriptedServer::Head(200, {etag, "Connection: close",
                                                          "Content-Length: " + QByteArray::number(size)}) +
                              (index == 4 ? body : body.left(cut)));
            }
            socket->disconnectFromHost();
        });
        QVERIFY(server.Listen());
        auto client = std::make_unique<TTransferClient>();
        TTransferOptions options;
        client->SetParallel(4);
        options.RetryDelaysMs = {20, 20, 20, 20};
        client->SetOptions(options);
        QTemporaryDir dir;
        TAnswers answers(*client);
        for (int f = 0; f < files; ++f)
            answers.Download(server.Url(QStringLiteral("f%1").arg(f)),
                             dir.filePath(QStringLiteral("f%1").arg(f)), true);
        QTRY_COMPARE_WITH_TIMEOUT(answers.Results.size(), files, 30000);
        for (const auto& result : std::as_const(answers.Results)) {
            QVERIFY2(result.Ok(),
                     qPrintable(TransferErrorName(result.Error) + QLatin1Char(' ') + result.Detail));
        }
        QCOMPARE(heads.size(), files);
        for (auto it = heads.constBegin(); it != heads.constEnd(); ++it) {
            QCOMPARE(it->size(), 5); // cut, a wrong part, cut, a wrong part, whole
            for (int i = 0; i < 5; ++i)
                QCOMPARE(TScriptedServer::Field(it->at(i), "range").isEmpty(), i % 2 == 0);
        }
        for (int f = 0; f < files; ++f)
            QVERIFY(FileBytes(dir.filePath(QStringLiteral("f%1").arg(f))) == version(4));
        QCOMPARE(TempFiles(dir.path()), QStringList());
    }

    void resumeNeedsAStrongValidator_data()
    {
        QTest::addColumn<QByteArray>("validators"); // of the first answer
        QTest::addColumn<QByteArray>("ifRange");    // what the second try sends; empty: it starts over
        const QByteArray date = "Date: Tue, 01 Jul 2025 12:00:00 GMT";
        QTest::newRow("strong ETag") << QByteArray("ETag: \"v1\"") << QByteArray("\"v1\"");
        QTest::newRow("modified the day before") << "Last-Modified: Mon, 30 Jun 2025 12:00:00 GMT\n" + date
                                                 << QByteArray("Mon, 30 Jun 2025 12:00:00 GMT");
        QTest::newRow("modified in the answer's second")
            << "Last-Modified: Tue, 01 Jul 2025 12:00:00 GMT\n" + date << QByteArray();
        QTest::newRow("modified, no Date")
            << QByteArray("Last-Modified: Mon, 30 Jun 2025 12:00:00 GMT") << QByteArray();
        QTest::newRow("weak ETag, modified in the answer's second")
            << "ETag: W/\"v1\"\nLast-Modified: Tue, 01 Jul 2025 11:59:30 GMT\n" + date << QByteArray();
    }

    // A body cut short of its announced length is tried again, and resumed only on a validator
    // that proves the rest belongs to the same file.
    void resumeNeedsAStrongValidator()
    {
        QFETCH(QByteArray, validators);
        QFETCH(QByteArray, ifRange);
        constexpr qint64 size = 2 * 1024 * 1024;
        constexpr qint64 cut = 1536 * 1024;
        const QByteArray body(size, 'x');
        TScriptedServer server([&](int index, const QByteArray& head, QTcpSocket* socket) {
            QList<QByteArray> fields = validators.split('\n');
            fields << "Connection: close";
            if (!TScriptedServer::Field(head, "range").isEmpty()) {
                fields << "Content-Length: " + QByteArray::number(size - cut)
                       << "Content-Range: bytes " + QByteArray::number(cut) + '-' +
                              QByteArray::number(size - 1) + '/' + QByteArray::number(size);
                socket->write(TScriptedServer::Head(206, fields) + body.mid(cut));
            } else {
                fields << "Content-Length: " + QByteArray::number(size);
                socket->write(TScriptedServer::Head(200, fields) + (index == 0 ? body.left(cut) : body));
            }
            socket->disconnectFromHost();
        });
        QVERIFY(server.Listen());
        auto client = std::make_unique<TTransferClient>();
        TTransferOptions options;
        options.RetryDelaysMs = {20, 20};
        client->SetOptions(options);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("f"));
        const auto result = Finish(*client, Download(server.Url(QStringLiteral("f")), target, true));
        QVERIFY2(result.Ok(), qPrintable(TransferErrorName(result.Error) + QLatin1Char(' ') + result.Detail));
        QCOMPARE(result.Attempts, 2);
        QCOMPARE(server.Heads().size(), 2);
        QCOMPARE(TScriptedServer::Field(server.Heads()[1], "if-range"), ifRange);
        QCOMPARE(TScriptedServer::Field(server.Heads()[1], "range").isEmpty(), ifRange.isEmpty());
        QVERIFY(FileBytes(target) == body);
    }

    // Each server has its own pace: a busy one is slowed down, another one beside it is not;
    // clean completions bring the busy one back to the client's number.
    void paceIsEachServersAndComesBack()
    {
        auto client = Client();
        TTransferOptions options = client->Options();
        client->SetParallel(4);
        options.RetryDelaysMs = {20, 50};
        options.PaceRaiseAfterFiles = 1000; // not yet
        options.PaceRaiseAfterMs = kPatientMs;
        client->SetOptions(options);
        QSignalSpy lowered(client.get(), &TTransferClient::paceLowered);
        QSignalSpy raised(client.get(), &TTransferClient::paceRaised);
        QTemporaryDir dir;
        QJsonObject busy;
        for (int i = 0; i < 4; ++i)
            busy.insert(newB[i], QJsonArray{1, 503});
        QVERIFY(sim->SetFaults({{QStringLiteral("fail_first"), busy}}));
        TAnswers answers(*client);
        for (int i = 0; i < 4; ++i)
            answers.Download(DataUrl(newB[i]), dir.filePath(newB[i]), true);
        QTRY_COMPARE_WITH_TIMEOUT(answers.Results.size(), 4, 30000);
        for (const auto& result : std::as_const(answers.Results))
            QVERIFY(result.Ok());
        QCOMPARE(lowered.size(), 1);
        QCOMPARE(lowered[0].at(0).toInt(), 2);
        // The most files at once on the wire, for four slow files of a server.
        const auto mostAtOnce = [&](const QString& base) {
            QJsonObject slow; // each about a quarter of a second
            for (int i = 0; i < 4; ++i) {
                const auto info = sim->GeneratedFile(newB[i]);
                if (!info)
                    return -1;
                slow.insert(newB[i], std::max<qint64>(4096, info->first * 4));
            }
            if (!sim->SetFaults({{QStringLiteral("slow"), slow}}))
                return -1;
            TAnswers answers(*client);
            for (int i = 0; i < 4; ++i)
                answers.Download(base + QStringLiteral("/data/rv3/course_b/") + newB[i],
                                 dir.filePath(QStringLiteral("again_") + newB[i]), true);
            bool ok = QTest::qWaitFor([&] { return answers.Results.size() == 4; }, 30000);
            for (const auto& result : std::as_const(answers.Results)) {
                if (!result.Ok())
                    qWarning() << base << TransferErrorName(result.Error) << result.Detail;
                ok = ok && result.Ok();
            }
            return ok ? answers.MostAtOnce : -1;
        };
        // the same service under another name is another server
        QCOMPARE(mostAtOnce(QStringLiteral("http://localhost:%1").arg(QUrl(sim->Base()).port())), 4);
        QCOMPARE(mostAtOnce(sim->Base()), 2);
        QVERIFY(raised.isEmpty());
        // a stretch of clean files raises the busy one a step
        options.PaceRaiseAfterFiles = 2;
        client->SetOptions(options);
        QVERIFY(sim->SetFaults({}));
        for (int i = 4; i < 6; ++i)
            QVERIFY(Finish(*client, Download(DataUrl(newB[i]), dir.filePath(newB[i]), true)).Ok());
        QCOMPARE(raised.size(), 1);
        QCOMPARE(mostAtOnce(sim->Base()), 4);
        QCOMPARE(raised.size(), 1);
        QCOMPARE(raised[0].at(0).toInt(), 4);
        QCOMPARE(lowered.size(), 1);
    }

    void removeStaleTransferFiles()
    {
        QTemporaryDir dir;
        const QStringList ours{QStringLiteral(".velmira-0123abcd.part"),
                               QStringLiteral(".velmira-ffffffff.part")};
        const QStringList others{
            QStringLiteral(".velmira-0123ABCD.part"),   QStringLiteral(".velmira-0123abc.part"),
            QStringLiteral(".velmira-0123abcd.part.x"), QStringLiteral("velmira-0123abcd.part"),
            QStringLiteral(".velmira-0123abcde.part"),  QStringLiteral("x.part")};
        for (const QString& name : ours + others)
            WriteFile(dir.filePath(name), "x");
        QCOMPARE(RemoveStaleTransferFiles(dir.path()), 2);
        QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        QStringList want = others;
        left.sort();
        want.sort();
        QCOMPARE(left, want);
        QCOMPARE(RemoveStaleTransferFiles(dir.filePath(QStringLiteral("missing"))), 0);
        // a part being written is never taken for a stale one
        for (const QString& name : ours)
            WriteFile(dir.filePath(name), "x");
        QCOMPARE(RemoveStaleTransferFiles(dir.path(), {ours[1]}), 1);
        QVERIFY(QFileInfo::exists(dir.filePath(ours[1])));
    }
};

VELMIRA_TEST_GUILESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
