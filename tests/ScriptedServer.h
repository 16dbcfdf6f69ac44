#pragma once

// A web server of a few lines for the cases the demo service cannot play: each connection's
// request is handed to a script that answers it by hand (a part of the body, a close, a stream,
// a refusal of new connections). It runs on the test's thread; the transfer client's worker
// talks to it from its own.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

class TScriptedServer : public QObject
{
public:
    // The request (its head) and the connection it came on; the script answers on it.
    using TScript = std::function<void(int index, const QByteArray& head, QTcpSocket* socket)>;

    explicit TScriptedServer(TScript script) : FScript(std::move(script))
    {
        connect(&FListener, &QTcpServer::newConnection, this, [this] { Accept(); });
    }

    bool Listen(quint16 port = 0) { return FListener.listen(QHostAddress::LocalHost, port); }
    // New connections are refused until Listen(Port()) again; those taken go on.
    void StopListening() { FListener.close(); }
    quint16 Port() const { return FPort ? FPort : FListener.serverPort(); }
    QString Url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(Port()).arg(path);
    }
    const QList<QByteArray>& Heads() const { return FHeads; }

    // A 200 or 206 head with the given fields (each "Name: value").
    static QByteArray Head(int status, const QList<QByteArray>& fields)
    {
        QByteArray head = status == 206 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        for (const QByteArray& field : fields)
            head += field + "\r\n";
        return head + "\r\n";
    }
    // The value of a request's header field (name in lower case), or nothing.
    static QByteArray Field(const QByteArray& head, const QByteArray& name)
    {
        for (const QByteArray& line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }

private:
    void Accept()
    {
        FPort = FListener.serverPort();
        while (QTcpSocket* socket = FListener.nextPendingConnection()) {
            socket->setParent(this);
            auto* head = new QByteArray;
            connect(socket, &QObject::destroyed, this, [head] { delete head; });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, head] {
                if (head->endsWith("\r\n\r\n"))
                    return; // answered: one request per connection
                *head += socket->readAll();
                if (!head->endsWith("\r\n\r\n"))
                    return;
                FHeads << *head;
                FScript(int(FHeads.size()) - 1, *head, socket);
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    TScript FScript;
    QTcpServer FListener;
    quint16 FPort = 0;
    QList<QByteArray> FHeads;
};
