#include "LogindWatcher.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <unistd.h>

namespace
{

const QString service = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString active = QStringLiteral("Active");
const QString timestamp = QStringLiteral("Timestamp");

} // namespace

LogindWatcher::LogindWatcher(QObject* parent) : QObject(parent), m_bus(bus())
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(service, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                  SLOT(prepareForSleep(bool)));
    findSession();
}

QDBusConnection LogindWatcher::bus()
{
    const QString address = qEnvironmentVariable("TOLVANE_LOGIND_BUS");
    if (address.isEmpty())
        return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(address, QStringLiteral("tolvane-logind"));
}

// The session of this process, or else the one the environment names. Asked without waiting,
// so a slow bus never holds up the launch.
void LogindWatcher::findSession()
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, managerPath, managerInterface,
                                                       QStringLiteral("GetSessionByPID"));
    call << static_cast<quint32>(getpid());
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this](QDBusPendingCallWatcher* finished) { sessionFound(finished, true); });
}

void LogindWatcher::sessionFound(QDBusPendingCallWatcher* call, bool byProcess)
{
    call->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    if (reply.isValid()) {
        watchSession(reply.value());
        return;
    }
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    if (!byProcess || id.isEmpty())
        return;
    QDBusMessage byId = QDBusMessage::createMethodCall(service, managerPath, managerInterface,
                                                       QStringLiteral("GetSession"));
    byId << id;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(byId), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this](QDBusPendingCallWatcher* finished) { sessionFound(finished, false); });
}

void LogindWatcher::watchSession(const QDBusObjectPath& path)
{
    m_sessionPath = path.path();
    m_bus.connect(service, m_sessionPath, propertiesInterface, QStringLiteral("PropertiesChanged"),
                  this, SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    // A program started in a session that is not the active one must know it from the start.
    readActive();
    readStart();
}

void LogindWatcher::prepareForSleep(bool start)
{
    if (start)
        Q_EMIT sleeping();
}

void LogindWatcher::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                             const QStringList& invalidated)
{
    if (interface != sessionInterface)
        return;
    if (changed.contains(active)) {
        announceActive(changed.value(active).toBool());
    } else if (invalidated.contains(active)) {
        readActive();
    }
}

void LogindWatcher::readActive()
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, m_sessionPath, propertiesInterface,
                                                      QStringLiteral("Get"));
    get << sessionInterface << active;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *finished;
                         if (reply.isValid())
                             announceActive(reply.value().variant().toBool());
                     });
}

// logind's Timestamp is the session's start in microseconds of the realtime clock; 0 is unknown.
void LogindWatcher::readStart()
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, m_sessionPath, propertiesInterface,
                                                      QStringLiteral("Get"));
    get << sessionInterface << timestamp;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *finished;
                         if (!reply.isValid())
                             return;
                         const qulonglong microseconds = reply.value().variant().toULongLong();
                         if (microseconds > 0)
                             Q_EMIT sessionStarted(QDateTime::fromMSecsSinceEpoch(
                                 static_cast<qint64>(microseconds / 1000)));
                     });
}

void LogindWatcher::announceActive(bool isActive)
{
    if (isActive)
        Q_EMIT sessionActive();
    else
        Q_EMIT sessionInactive();
}
