#include "StatusNotifierWatch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace
{

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

StatusNotifierWatch::StatusNotifierWatch(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus),
      m_watcher(new QDBusServiceWatcher(watcherService, bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this))
{
    QObject::connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                     [this](const QString&, const QString&, const QString& owner) {
                         if (owner.isEmpty()) {
                             ++m_asked;
                             setPresent(false);
                         } else {
                             ask();
                         }
                     });
    // A watcher often comes up before the panel that is its host.
    for (const char* change : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        m_bus.connect(watcherService, watcherPath, watcherService, QLatin1String(change), this,
                      SLOT(ask()));
    ask();
}

StatusNotifierWatch::~StatusNotifierWatch() = default;

void StatusNotifierWatch::ask()
{
    QDBusMessage question = QDBusMessage::createMethodCall(
        watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // The question the toolkit asks before it gives an icon to the watcher. Qt 6.4 asks it once,
    // for its first icon, and keeps the answer for the process's life: an icon made while the
    // answer is no would never reach a status notifier tray, so none is made before it is yes.
    question << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const quint64 asked = ++m_asked;
    auto* answer = new QDBusPendingCallWatcher(m_bus.asyncCall(question), this);
    QObject::connect(answer, &QDBusPendingCallWatcher::finished, this,
                     [this, asked](QDBusPendingCallWatcher* call) {
                         call->deleteLater();
                         if (asked != m_asked)
                             return;
                         const QDBusPendingReply<QDBusVariant> reply = *call;
                         setPresent(reply.isValid() && reply.value().variant().toBool());
                     });
}

void StatusNotifierWatch::setPresent(bool present)
{
    if (present == m_present)
        return;
    m_present = present;
    Q_EMIT presentChanged(present);
}
