#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>

class TrayWatcherService;

// A desktop's tray as far as an application asks it: owns org.kde.StatusNotifierWatcher on a
// private bus, with a host registered or one to come, and keeps every item that registers. It
// answers from a thread of its own, since Qt asks it with blocking calls from the thread of the
// application's window, which may be the test's own. It ends as a panel that crashes does: its
// connection to the bus drops, and the bus lets its name go.
class FakeTrayWatcher
{
public:
    // Whether the panel that shows the items has registered as their host yet.
    enum class Host { Registered, Later };

    explicit FakeTrayWatcher(const QString& address, Host host = Host::Registered);
    ~FakeTrayWatcher();
    FakeTrayWatcher(const FakeTrayWatcher&) = delete;
    FakeTrayWatcher& operator=(const FakeTrayWatcher&) = delete;

    bool registered() const { return m_registered; }
    // The host registers, as a panel does once it is up: the watcher says so on the bus.
    void registerHost();

    // An item as RegisterStatusNotifierItem named it: its bus name and object path.
    struct Item {
        QString service;
        QString path;
    };
    QList<Item> items() const;

private:
    QDBusConnection m_bus;
    QThread m_thread;
    std::unique_ptr<TrayWatcherService> m_service;
    bool m_registered = false;
};
