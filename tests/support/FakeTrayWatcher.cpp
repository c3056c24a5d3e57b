#include "FakeTrayWatcher.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QMutex>
#include <QMutexLocker>
#include <atomic>

namespace
{

const QString connectionName = QStringLiteral("fake-tray-watcher");
const QString serviceName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemPath = QStringLiteral("/StatusNotifierItem");

} // namespace

class TrayWatcherService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

public:
    explicit TrayWatcherService(bool host) : m_host(host) {}

    bool isHostRegistered() const { return m_host; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const
    {
        QStringList names;
        for (const FakeTrayWatcher::Item& item : items())
            names << item.service + item.path;
        return names;
    }

    QList<FakeTrayWatcher::Item> items() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items;
    }

    void registerHost() { m_host = true; }

public Q_SLOTS:
    // The item names itself by its bus name, or by its object path on the caller's connection.
    void RegisterStatusNotifierItem(const QString& serviceOrPath)
    {
        const bool isPath = serviceOrPath.startsWith(QLatin1Char('/'));
        const FakeTrayWatcher::Item item{isPath ? message().service() : serviceOrPath,
                                         isPath ? serviceOrPath : itemPath};
        QMutexLocker lock(&m_mutex);
        m_items.append(item);
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    std::atomic<bool> m_host;
    mutable QMutex m_mutex;
    QList<FakeTrayWatcher::Item> m_items;
};

FakeTrayWatcher::FakeTrayWatcher(const QString& address, Host host)
    : m_bus(QDBusConnection::connectToBus(address, connectionName)),
      m_service(std::make_unique<TrayWatcherService>(host == Host::Registered))
{
    m_thread.start();
    m_service->moveToThread(&m_thread);
    m_registered = m_bus.isConnected() &&
                   m_bus.registerObject(watcherPath, m_service.get(),
                                        QDBusConnection::ExportAllSlots |
                                            QDBusConnection::ExportAllProperties) &&
                   m_bus.registerService(serviceName);
}

FakeTrayWatcher::~FakeTrayWatcher()
{
    // Nothing is unregistered first: the connection closes, as a crashed panel's does.
    m_bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(connectionName);
    m_thread.quit();
    m_thread.wait();
}

void FakeTrayWatcher::registerHost()
{
    m_service->registerHost();
    m_bus.send(QDBusMessage::createSignal(watcherPath, serviceName,
                                          QStringLiteral("StatusNotifierHostRegistered")));
}

QList<FakeTrayWatcher::Item> FakeTrayWatcher::items() const
{
    return m_service->items();
}

#include "FakeTrayWatcher.moc"
