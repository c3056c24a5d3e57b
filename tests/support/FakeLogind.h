#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <memory>

class QDBusVirtualObject;

// logind as far as Tolvane asks it: owns org.freedesktop.login1 on a private bus, answers which
// session a process belongs to, and sends the sleep and session signals when the test says so.
// It also watches the bus for the match rules its clients add, so a test can wait until one has
// subscribed instead of sending a signal nobody receives yet.
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    static inline const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

    explicit FakeLogind(const QString& address, QObject* parent = nullptr);
    ~FakeLogind() override;

    bool registered() const { return m_registered; }
    int sessionQueries() const { return m_sessionQueries; }
    // Whether a client has asked the bus for PrepareForSleep, and for the session's
    // PropertiesChanged. The bus has taken the rule by then: a signal sent now reaches it.
    bool sleepWatched() const;
    bool sessionWatched() const;

    void prepareForSleep(bool start);
    // Signals the change, and the session's Active property reads so from now on.
    void setSessionActive(bool active);
    // The session's Timestamp property from now on; unset, it reads 0, as logind's unknown.
    void setSessionStart(const QDateTime& start);

public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint pid);

private:
    bool watched(const QString& path, const QString& interface, const QString& member) const;

    QDBusConnection m_bus;
    bool m_registered = false;
    int m_sessionQueries = 0;
    // The rule of every AddMatch on the bus, as a second connection, a monitor, is shown them.
    QStringList m_matchRules;
    QDBusConnection m_monitor;
    std::unique_ptr<QDBusVirtualObject> m_matchRecorder;
    qulonglong m_sessionStart = 0; // microseconds since the epoch
    bool m_sessionActive = true;
    std::unique_ptr<QDBusVirtualObject> m_session;
};
