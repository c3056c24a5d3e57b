#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A Wayland session for one test: Weston's headless backend, run as root in the guest, on a
// socket of its own in a private (0700) runtime folder in /tmp. It needs no GPU and has no seat,
// so no window gets the keyboard focus. Stopped with this object.
class WestonSession
{
public:
    WestonSession() = default;
    ~WestonSession() { stop(); }
    WestonSession(const WestonSession&) = delete;
    WestonSession& operator=(const WestonSession&) = delete;

    // True once the compositor accepts clients.
    bool start();
    void stop();
    // What Weston said, for a failure's message.
    QString log();
    // XDG_RUNTIME_DIR and WAYLAND_DISPLAY as a client of this session has them, and the
    // sanitizers' settings of this process.
    QProcessEnvironment clientEnvironment() const;

private:
    bool acceptsClients() const;

    QTemporaryDir m_runtime;
    QProcess m_process;
    QString m_log;
};
