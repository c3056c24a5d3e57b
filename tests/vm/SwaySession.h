#pragma once

#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A sway session for one test, as a user's desktop would be but with no screen: sway's headless
// output and its libinput backend, which reads the guest's real input devices, through seatd
// (which opens them for it); it starts only once there is an input device (the user's
// keyboard). sway refuses to run as root, so it and seatd's seat are nobody's;
// its runtime folder is nobody's own. Needs udev running (GuestUdev), whose /run holds seatd's
// socket. Stopped with this object.
class SwaySession
{
public:
    SwaySession() = default;
    ~SwaySession() { stop(); }
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    // True once sway answers on its IPC socket; `layout` is sway configuration (for_window
    // rules) added to the session's own. The output is 1920 x 1080.
    bool start(const QByteArray& layout = {});
    void stop();
    // What seatd and sway said, for a failure's message.
    QString log();

    // WAYLAND_DISPLAY (the socket's full path) and a runtime folder of root's for a client run
    // as root, and the sanitizers' settings of this process.
    QProcessEnvironment clientEnvironment() const;
    // The compositor's socket, a path.
    QString socket() const;
    // How many times the kernel has dropped events of the device named `device` for sway, which
    // fell that far behind in reading it (DroppedEvents).
    qsizetype droppedEvents(const QByteArray& device) const;

    // Runs swaymsg with `arguments`; true when sway took the command. `reply` gets its answer.
    bool message(const QStringList& arguments, QString* reply = nullptr);
    // Whether sway has an input device whose `field` in get_inputs is `value`; by name, whether
    // libinput has taken the device named `value`.
    bool hasInput(const QString& value, const QString& field = QStringLiteral("name"));
    // The window of the client process `pid` in layout coordinates, empty while it has none.
    QRect windowOf(qint64 pid);
    // Gives the window of `pid` the keyboard focus.
    bool focus(qint64 pid);
    // Moves the pointer to the middle of the window of `pid`, or to `point`.
    bool pointAt(qint64 pid);
    bool pointAt(const QPoint& point);

    // Starts the real tolvane as the session's user (nobody, a member of the input group, as
    // an administrator makes one to read the keyboards) would: as a client of this session,
    // with `home` as its home and XDG folders there and `settings` as its saved settings. True
    // once it says it is connected.
    bool startTolvane(QProcess& process, const QString& home, const QByteArray& settings);

private:
    // Where the drop probe writes, in sway's runtime folder.
    QString dropLog() const;
    // The window of `pid` in sway's tree, empty when it has none.
    QJsonObject windowNode(qint64 pid);

    QTemporaryDir m_runtime;
    QTemporaryDir m_clientRuntime;
    QProcess m_seatd;
    QProcess m_sway;
    QString m_log;
};
