#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>

class TrayWatcherService;

// A desktop's tray as far as an application asks it: owns org.kde.StatusNotifierWatcher on a
// private bus, with a host registered, and keeps every item that registers. It answers from a
// thread of its own, since Qt asks it with blocking calls from the thread of the application's
// window, which may be the test's own.
class FakeTrayWatcher
{
public:
    explicit FakeTrayWatcher(const QString& address);
    ~FakeTrayWatcher();
    FakeTrayWatcher(const FakeTrayWatcher&) = delete;
    FakeTrayWatcher& operator=(const FakeTrayWatcher&) = delete;

    bool registered() const { return m_registered; }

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
