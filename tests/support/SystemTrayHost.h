#pragma once

#include <QPoint>
#include <QProcess>
#include <QString>

typedef struct _XDisplay Display;

// An X11 system tray on the test's server, as a desktop without a status notifier host has one:
// trayer, a real tray that owns the screen's _NET_SYSTEM_TRAY_S0 selection and docks the icons
// that ask it. Stopped with this object; kill() ends it as a crash does.
class SystemTrayHost
{
public:
    explicit SystemTrayHost(const QString& display);
    ~SystemTrayHost();
    SystemTrayHost(const SystemTrayHost&) = delete;
    SystemTrayHost& operator=(const SystemTrayHost&) = delete;

    bool connected() const { return m_display != nullptr; }
    // Starts the tray and waits until it owns the selection.
    bool start();
    // Kills it with SIGKILL and waits until the selection is free.
    bool kill();
    void stop();

    // A shown window of the process with this id docked in the tray, or 0.
    unsigned long dockedWindow(qint64 pid);
    // The middle of a window on the screen.
    QPoint centre(unsigned long window);

private:
    bool owned();
    unsigned long findBelow(unsigned long window, qint64 pid, bool inTray);
    qint64 pidOf(unsigned long window);

    QString m_name;
    QProcess m_process;
    Display* m_display = nullptr;
    unsigned long m_selection = 0;
};
