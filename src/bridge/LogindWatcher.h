#pragma once

#include <QDBusConnection>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class QDBusObjectPath;
class QDBusPendingCallWatcher;

// logind's notices on the system bus: the machine going to sleep, and this session stopping
// or starting again to be the active one. Without a system bus or logind there are simply no
// notices. TOLVANE_LOGIND_BUS names another bus address to listen on.
class LogindWatcher : public QObject
{
    Q_OBJECT
public:
    explicit LogindWatcher(QObject* parent = nullptr);

Q_SIGNALS:
    void sleeping();
    void sessionInactive();
    // When this session began, once logind has said so.
    void sessionStarted(const QDateTime& start);
    void sessionActive();

private Q_SLOTS:
    void prepareForSleep(bool start);
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated);

private:
    static QDBusConnection bus();
    void findSession();
    void sessionFound(QDBusPendingCallWatcher* call, bool byProcess);
    void watchSession(const QDBusObjectPath& path);
    void readActive();
    void readStart();
    void announceActive(bool isActive);

    QDBusConnection m_bus;
    QString m_sessionPath;
};
