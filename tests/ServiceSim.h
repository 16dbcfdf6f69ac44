#pragma once

// Starts the local demo service for a test and points the program's endpoints at it.

#include "catalogue/Endpoints.h"
#include "util/Clock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

// The day the tests live on, for the service and the program alike: a Tuesday, so the latest
// race days are Saturday 2026-12-05 and Sunday 2026-12-06, next month's are in January 2027.
inline const QDate kTestToday(2026, 12, 8);

// What the service generates from a seed (a file's name, or "name:vN" for a later version; see
// tools/servicesim/README.md, "Data files"): SHA-256(seed + 8-byte big-endian counter) for counter
// 0, 1, 2 ... concatenated and cut to the size.
inline QByteArray GeneratedBytes(const QString& seed, qint64 size)
{
    const QByteArray prefix = seed.toUtf8();
    QByteArray out;
    out.reserve(size);
    for (quint64 counter = 0; out.size() < size; ++counter) {
        QByteArray block = prefix;
        for (int shift = 56; shift >= 0; shift -= 8)
            block += char((counter >> shift) & 0xff);
        out += QCryptographicHash::hash(block, QCryptographicHash::Sha256);
    }
    out.truncate(size);
    return out;
}

// What the service is to hold besides its plain HTTP port.
struct TServiceSimOptions
{
    bool Tls = false;      // the same service over TLS, self-signed for 127.0.0.1 (TlsPort)
    bool DeadPort = false; // a port whose connections are never answered (DeadPort)
};

class TServiceSim
{
public:
    // today: the day the service dates its files from; the program's clock is pinned to it too
    explicit TServiceSim(const QDate& today = kTestToday, const TServiceSimOptions& options = {})
        : FEndpoints(FDir.filePath(QStringLiteral("endpoints")))
    {
        Clock::PinToday(today);
        QStringList args{QStringLiteral(VELMIRA_SOURCE_DIR "/tools/servicesim/servicesim.py"),
                         QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--endpoints-file"),
                         FEndpoints};
        args << QStringLiteral("--today") << today.toString(Qt::ISODate);
        if (options.Tls)
            args << QStringLiteral("--tls");
        if (options.DeadPort)
            args << QStringLiteral("--dead-port");
        FProcess.setProcessChannelMode(QProcess::SeparateChannels);
        FProcess.setReadChannel(QProcess::StandardOutput);
        FProcess.setStandardErrorFile(FDir.filePath(QStringLiteral("service.log")));
        // The service keeps the real clock when a test run moves the program's (libfaketime): its
        // dates come from --today, and its timed faults (restarts, rates) need a clock that
        // waits as it reads.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& key : environment.keys())
            if (key.startsWith(QLatin1String("FAKETIME")))
                environment.remove(key);
        if (environment.value(QStringLiteral("LD_PRELOAD")).contains(QLatin1String("faketime")))
            environment.remove(QStringLiteral("LD_PRELOAD"));
        FProcess.setProcessEnvironment(environment);
        FProcess.start(QStringLiteral(VELMIRA_PYTHON), args);
        if (!FProcess.waitForStarted(10000)) {
            FLastError = QStringLiteral("the service did not start: ") + FProcess.errorString();
            return;
        }
        QElapsedTimer timer;
        timer.start();
        QByteArray line;
        while (timer.elapsed() < 15000 && !line.contains('\n') && FProcess.state() == QProcess::Running) {
            FProcess.waitForReadyRead(200);
            line += FProcess.readAllStandardOutput();
        }
        line += FProcess.readAllStandardOutput();
        if (!ReadReadyLine(line.left(line.indexOf('\n')), options)) {
            FLastError =
                QStringLiteral("no good READY line from the service: \"%1\" (see %2)")
                    .arg(QString::fromUtf8(line.trimmed()), FDir.filePath(QStringLiteral("service.log")));
            return;
        }
        qputenv("VELMIRA_ENDPOINTS", FEndpoints.toLocal8Bit());
        ReloadEndpointOverrides();
    }
    explicit TServiceSim(const TServiceSimOptions& options) : TServiceSim(kTestToday, options) {}
    ~TServiceSim()
    {
        qunsetenv("VELMIRA_ENDPOINTS");
        ReloadEndpointOverrides();
        Clock::PinToday({});
        Stop();
    }
    TServiceSim(const TServiceSim&) = delete;
    TServiceSim& operator=(const TServiceSim&) = delete;

    bool IsRunning() const { return FPort > 0 && FProcess.state() == QProcess::Running; }
    // Ends the service ahead of the test, which then sees its ports closed.
    void Stop()
    {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.terminate();
        if (!FProcess.waitForFinished(5000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    int Port() const { return FPort; }
    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }
    // With TServiceSimOptions::Tls, else 0 and "https://127.0.0.1:0".
    int TlsPort() const { return FTlsPort; }
    QString TlsBase() const { return QStringLiteral("https://127.0.0.1:%1").arg(FTlsPort); }
    // With TServiceSimOptions::DeadPort, else 0: connecting there times out.
    int DeadPort() const { return FDeadPort; }
    // What went wrong in the last start, fetch or change; for the failure message.
    QString LastError() const { return FLastError; }

    // A port of 127.0.0.1 that nothing listens on, so a connection there is refused at once.
    static int RefusedPort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        const int port = probe.serverPort();
        probe.close();
        return port;
    }

    // Replaces the service's fault switches.
    bool SetFaults(const QJsonObject& faults) { return Post(QStringLiteral("/_control/faults"), faults); }
    bool Reset() { return Post(QStringLiteral("/_control/reset"), {}); }
    // The requests the service has seen; nothing when the log could not be fetched (see LastError),
    // so a failed fetch never reads as "no requests".
    std::optional<QJsonArray> Log()
    {
        const std::optional<QByteArray> body = Send(QStringLiteral("/_control/log"), nullptr);
        if (!body)
            return std::nullopt;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(*body, &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()) {
            FLastError = QStringLiteral("the service's log is no JSON list: ") + error.errorString();
            return std::nullopt;
        }
        return document.array();
    }

    // The size and SHA-256 (hex) of a generated file: as it is first served, or the version
    // that many changes later (etag_changes). Nothing when the service did not say.
    std::optional<std::pair<qint64, QByteArray>> GeneratedFile(const QString& name, int version = 0)
    {
        const std::optional<QByteArray> body =
            Send(QStringLiteral("/_control/file?name=%1&version=%2")
                     .arg(QString::fromLatin1(QUrl::toPercentEncoding(name)))
                     .arg(version),
                 nullptr);
        if (!body)
            return std::nullopt;
        const QJsonObject info = QJsonDocument::fromJson(*body).object();
        if (!info.contains(QStringLiteral("sha256"))) {
            FLastError = QStringLiteral("no sha256 in ") + QString::fromUtf8(*body);
            return std::nullopt;
        }
        return std::pair{info.value(QStringLiteral("size")).toInteger(),
                         info.value(QStringLiteral("sha256")).toString().toLatin1()};
    }

    // Points one endpoint of the program elsewhere, e.g. ("service-main", TlsBase() +
    // "/service-main"): rewrites that name's line of the endpoints file, keeps the others and
    // has the program read the file again. False when the name is not in the file.
    bool SetEndpoint(const QString& name, const QString& base)
    {
        QFile in(FEndpoints);
        if (!in.open(QIODevice::ReadOnly)) {
            FLastError =
                QStringLiteral("cannot read ") + FEndpoints + QStringLiteral(": ") + in.errorString();
            return false;
        }
        QStringList lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        in.close();
        const QString prefix = name + QLatin1Char('=');
        bool found = false;
        for (QString& line : lines) {
            if (line.startsWith(prefix)) {
                line = prefix + base;
                found = true;
            }
        }
        if (!found) {
            FLastError = QStringLiteral("no endpoint named ") + name;
            return false;
        }
        QSaveFile out(FEndpoints);
        if (!out.open(QIODevice::WriteOnly) ||
            out.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0 || !out.commit()) {
            FLastError =
                QStringLiteral("cannot write ") + FEndpoints + QStringLiteral(": ") + out.errorString();
            return false;
        }
        ReloadEndpointOverrides();
        return true;
    }

private:
    // "READY <port>", then " tls=<port>" and " dead=<port>" where asked for.
    bool ReadReadyLine(const QByteArray& line, const TServiceSimOptions& options)
    {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() < 2 || words[0] != "READY")
            return false;
        bool ok = false;
        const int port = words[1].toInt(&ok);
        if (!ok || port <= 0)
            return false;
        for (qsizetype i = 2; i < words.size(); ++i) {
            const qsizetype eq = words[i].indexOf('=');
            const QByteArray key = words[i].left(eq);
            const int value = eq > 0 ? words[i].mid(eq + 1).toInt(&ok) : 0;
            if (eq <= 0 || !ok || value <= 0)
                return false;
            if (key == "tls")
                FTlsPort = value;
            else if (key == "dead")
                FDeadPort = value;
        }
        if ((options.Tls && FTlsPort == 0) || (options.DeadPort && FDeadPort == 0))
            return false;
        FPort = port;
        return true;
    }

    bool Post(const QString& path, const QJsonObject& body)
    {
        const QByteArray json = QJsonDocument(body).toJson();
        return Send(path, &json).has_value();
    }

    // GET (body null) or POST of JSON to a control address; the answer's body when it came
    // complete with status 200 within the bound.
    std::optional<QByteArray> Send(const QString& path, const QByteArray* body)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request{QUrl(Base() + path)};
        QNetworkReply* reply = nullptr;
        if (body) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            reply = manager.post(request, *body);
        } else {
            reply = manager.get(request);
        }
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!reply->isFinished() && !done.wait(5000)) {
            reply->abort();
            FLastError = path + QStringLiteral(": no answer from the service within 5 s");
            return std::nullopt;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            FLastError = QStringLiteral("%1: %2 (status %3) %4")
                             .arg(path, reply->errorString())
                             .arg(status)
                             .arg(QString::fromUtf8(reply->readAll()));
            return std::nullopt;
        }
        return reply->readAll();
    }

    QTemporaryDir FDir;
    QString FEndpoints;
    QProcess FProcess;
    int FPort = 0;
    int FTlsPort = 0;
    int FDeadPort = 0;
    QString FLastError;
};
