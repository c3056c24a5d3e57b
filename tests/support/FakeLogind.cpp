#include "FakeLogind.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QVariantMap>
#include <algorithm>

namespace
{

const QString connectionName = QStringLiteral("fake-logind");
const QString monitorName = QStringLiteral("fake-logind-monitor");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");

// Receives the calls a monitoring connection is shown, which are addressed to the bus itself,
// and keeps the rule of every AddMatch. It never answers: a monitor may send nothing.
class MatchRecorder : public QDBusVirtualObject
{
public:
    explicit MatchRecorder(QStringList& rules) : m_rules(rules) {}

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        if (message.member() == QLatin1String("AddMatch") && !message.arguments().isEmpty())
            m_rules.append(message.arguments().constFirst().toString());
        return true;
    }

private:
    QStringList& m_rules;
};

// The session object's properties as far as they are read: Timestamp and Active.
class SessionProperties : public QDBusVirtualObject
{
public:
    SessionProperties(const qulonglong& start, const bool& active)
        : m_start(start), m_active(active)
    {
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override
    {
        const QVariantList arguments = message.arguments();
        const QString property = arguments.size() == 2 ? arguments.at(1).toString() : QString();
        if (message.interface() != QLatin1String("org.freedesktop.DBus.Properties") ||
            message.member() != QLatin1String("Get") ||
            (property != QLatin1String("Timestamp") && property != QLatin1String("Active")))
            return bus.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), QString()));
        const QVariant value =
            property == QLatin1String("Active") ? QVariant(m_active) : QVariant(m_start);
        return bus.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
    }

private:
    const qulonglong& m_start;
    const bool& m_active;
};

// The value of one key of a match rule such as "type='signal',member='PrepareForSleep'".
QString ruleValue(const QString& rule, const QString& key)
{
    const QString start = key + QStringLiteral("='");
    for (const QString& part : rule.split(QLatin1Char(','))) {
        if (part.startsWith(start) && part.endsWith(QLatin1Char('\'')))
            return part.mid(start.size(), part.size() - start.size() - 1);
    }
    return {};
}

} // namespace

FakeLogind::FakeLogind(const QString& address, QObject* parent)
    : QObject(parent), m_bus(QDBusConnection::connectToBus(address, connectionName)),
      m_monitor(QDBusConnection::connectToBus(address, monitorName)),
      m_matchRecorder(std::make_unique<MatchRecorder>(m_matchRules)),
      m_session(std::make_unique<SessionProperties>(m_sessionStart, m_sessionActive))
{
    QDBusMessage becomeMonitor = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), busPath,
        QStringLiteral("org.freedesktop.DBus.Monitoring"), QStringLiteral("BecomeMonitor"));
    becomeMonitor << QStringList{QStringLiteral(
                         "type='method_call',interface='org.freedesktop.DBus',member='AddMatch'")}
                  << 0u;
    const bool monitoring = m_monitor.registerVirtualObject(busPath, m_matchRecorder.get()) &&
                            m_monitor.call(becomeMonitor).type() == QDBusMessage::ReplyMessage;
    m_registered = monitoring && m_bus.isConnected() &&
                   m_bus.registerObject(managerPath, this, QDBusConnection::ExportAllSlots) &&
                   m_bus.registerVirtualObject(sessionPath, m_session.get()) &&
                   m_bus.registerService(QStringLiteral("org.freedesktop.login1"));
}

FakeLogind::~FakeLogind()
{
    m_bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
    m_bus.unregisterObject(managerPath);
    m_bus.unregisterObject(sessionPath);
    QDBusConnection::disconnectFromBus(connectionName);
    m_monitor.unregisterObject(busPath);
    QDBusConnection::disconnectFromBus(monitorName);
}

bool FakeLogind::sleepWatched() const
{
    return watched(managerPath, QStringLiteral("org.freedesktop.login1.Manager"),
                   QStringLiteral("PrepareForSleep"));
}

bool FakeLogind::sessionWatched() const
{
    return watched(sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                   QStringLiteral("PropertiesChanged"));
}

bool FakeLogind::watched(const QString& path, const QString& interface, const QString& member) const
{
    // The bus handles one message at a time: a rule it has shown the monitor is in place for
    // every signal sent after.
    return std::any_of(m_matchRules.cbegin(), m_matchRules.cend(), [&](const QString& rule) {
        return ruleValue(rule, QStringLiteral("type")) == QLatin1String("signal") &&
               ruleValue(rule, QStringLiteral("path")) == path &&
               ruleValue(rule, QStringLiteral("interface")) == interface &&
               ruleValue(rule, QStringLiteral("member")) == member;
    });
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
    m_sessionActive = active;
    QDBusMessage signal =
        QDBusMessage::createSignal(sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << QStringLiteral("org.freedesktop.login1.Session")
           << QVariantMap{{QStringLiteral("Active"), active}} << QStringList{};
    m_bus.send(signal);
}

void FakeLogind::setSessionStart(const QDateTime& start)
{
    m_sessionStart = static_cast<qulonglong>(start.toMSecsSinceEpoch()) * 1000;
}
