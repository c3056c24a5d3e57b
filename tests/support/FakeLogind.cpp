#include "FakeLogind.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

namespace
{

const QString connectionName = QStringLiteral("fake-logind");

} // namespace

FakeLogind::FakeLogind(const QString& address, QObject* parent)
    : QObject(parent), m_bus(QDBusConnection::connectToBus(address, connectionName))
{
    m_registered = m_bus.isConnected() &&
                   m_bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                                        QDBusConnection::ExportAllSlots) &&
                   m_bus.registerService(QStringLiteral("org.freedesktop.login1"));
}

FakeLogind::~FakeLogind()
{
    m_bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    QDBusConnection::disconnectFromBus(connectionName);
}

QDBusObjectPath FakeLogind::GetSessionByPID(uint)
{
    ++m_sessionQueries;
    return QDBusObjectPath(sessionPath);
}

void FakeLogind::prepareForSleep(bool start)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << start;
    m_bus.send(signal);
}

void FakeLogind::setSessionActive(bool active)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << QStringLiteral("org.freedesktop.login1.Session")
           << QVariantMap{{QStringLiteral("Active"), active}} << QStringList{};
    m_bus.send(signal);
}
