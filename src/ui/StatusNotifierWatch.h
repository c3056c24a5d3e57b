#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

// Whether the session bus has a tray for status notifier items: the org.kde.StatusNotifierWatcher
// that items register with, saying that a host (the panel or shell extension that shows them) is
// registered with it. The watcher and its host may come after Tolvane (a login's autostart race,
// an extension turned on later), go and come back (a restarted panel): each change is told.
class StatusNotifierWatch : public QObject
{
    Q_OBJECT
public:
    explicit StatusNotifierWatch(const QDBusConnection& bus, QObject* parent = nullptr);
    ~StatusNotifierWatch() override;

    bool present() const { return m_present; }

Q_SIGNALS:
    void presentChanged(bool present);

private Q_SLOTS:
    // Asks the watcher whether a host is registered, without waiting for its answer.
    void ask();

private:
    void setPresent(bool present);

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher;
    // Each question is numbered; only the answer to the latest counts.
    quint64 m_asked = 0;
    bool m_present = false;
};
