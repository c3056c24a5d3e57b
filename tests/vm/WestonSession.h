#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A Wayland session for one test, run as root in the guest, on a socket of its own in a private
// (0700) runtime folder in /tmp. Weston's headless backend needs no GPU and has no seat, so no
// window gets the keyboard focus. On DRM it is a desktop's session: it shows on the guest's GPU
// (guest.sh run --gpu) from the first virtual terminal, and its seat reads every input device
// through libinput (udev must run, and one keyboard be plugged in before it starts); a window it
// shows gets the keyboard focus. Stopped with this object.
class WestonSession
{
public:
    enum class Backend { Headless, Drm };

    explicit WestonSession(Backend backend = Backend::Headless) : m_backend(backend) {}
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
    // How many times the kernel has dropped events of the device named `device` for Weston,
    // which fell that far behind in reading it (DroppedEvents).
    qsizetype droppedEvents(const QByteArray& device) const;

private:
    bool acceptsClients() const;
    // Where the drop probe writes, in the runtime folder.
    QString dropLog() const;

    Backend m_backend;
    QTemporaryDir m_runtime;
    QProcess m_process;
    QString m_log;
};
