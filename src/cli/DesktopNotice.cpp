#include "cli/DesktopNotice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTimer>

#include <memory>

void ShowDesktopNotice(const QString& title, const QString& body, std::function<void()> done)
{
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(service).value()) {
        done();
        return;
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/Notifications"), service, QStringLiteral("Notify"));
    notify << QStringLiteral("Velmira 2") << 0u << QStringLiteral(VELMIRA_APP_ID) << title << body
           << QStringList() << QVariantMap() << -1;
    // Whichever comes first: the service's answer, or the limit.
    auto once = std::make_shared<std::function<void()>>(std::move(done));
    const auto finish = [once] {
        if (*once)
            std::exchange(*once, {})();
    };
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify, 1500), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, finish] {
        watcher->deleteLater();
        finish();
    });
    QTimer::singleShot(1500, QCoreApplication::instance(), finish);
}
