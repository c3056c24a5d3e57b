#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>

// logind as far as Tolvane asks it: owns org.freedesktop.login1 on a private bus, answers which
// session a process belongs to, and sends the sleep and session signals when the test says so.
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

    void prepareForSleep(bool start);
    void setSessionActive(bool active);

public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint pid);

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    int m_sessionQueries = 0;
};
