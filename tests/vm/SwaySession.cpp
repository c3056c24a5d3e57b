#include "SwaySession.h"

#include "DroppedEvents.h"
#include "StopProcess.h"
#include "TolvaneStatus.h"
#include "Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <functional>
#include <unistd.h>

namespace
{

constexpr int startMilliseconds = 60000;

// No Xwayland, no bars or borders; the pointer never moves the focus, and a key is never
// repeated by sway's clients on their own, so a slow guest sees only the keys it was sent.
const QByteArray configuration = "xwayland disable\n"
                                 "default_border none\n"
                                 "focus_follows_mouse no\n"
                                 "mouse_warping none\n"
                                 "focus_on_window_activation none\n"
                                 "input * repeat_rate 0\n"
                                 "output * resolution 1920x1080\n";

// The first node of sway's tree (get_tree) for which `matches` holds.
QJsonObject findNode(const QJsonObject& node,
                     const std::function<bool(const QJsonObject&)>& matches)
{
    if (matches(node))
        return node;
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray()) {
            const QJsonObject found = findNode(child.toObject(), matches);
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

} // namespace

bool SwaySession::start(const QByteArray& layout)
{
    if (!m_runtime.isValid() || !m_clientRuntime.isValid())
        return false;
    if (::chown(QFile::encodeName(m_runtime.path()).constData(), nobody, nobody) != 0)
        return false;
    QFile config(m_runtime.filePath(QStringLiteral("config")));
    if (!config.open(QIODevice::WriteOnly) || config.write(configuration + layout) < 0)
        return false;
    config.close();

    // seatd runs as root and opens the devices for the seat's user; no VT in the guest.
    QProcessEnvironment seatEnvironment = QProcessEnvironment::systemEnvironment();
    seatEnvironment.insert(QStringLiteral("SEATD_VTBOUND"), QStringLiteral("0"));
    m_seatd.setProcessEnvironment(seatEnvironment);
    m_seatd.setProcessChannelMode(QProcess::MergedChannels);
    m_seatd.start(QStringLiteral("seatd"), {QStringLiteral("-u"), QStringLiteral("nobody")});
    if (!m_seatd.waitForStarted(startMilliseconds) ||
        !QTest::qWaitFor([] { return QFile::exists(QStringLiteral("/run/seatd.sock")); },
                         startMilliseconds))
        return false;

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), m_runtime.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("LIBSEAT_BACKEND"), QStringLiteral("seatd"));
    // A screen of memory drawn by the CPU, and the guest's real input devices through libinput.
    // wlroots reads the devices there are at its start only when it needs one to start (without
    // WLR_LIBINPUT_NO_DEVICES); later ones come as udev announces them.
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless,libinput"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    environment.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QStringLiteral("1"));
    preloadDropProbe(environment, dropLog());
    m_sway.setProcessEnvironment(environment);
    m_sway.setProcessChannelMode(QProcess::MergedChannels);
    startAsNobody(m_sway, QStringLiteral("sway"), {QStringLiteral("--config"), config.fileName()});
    if (!m_sway.waitForStarted(startMilliseconds))
        return false;
    return QTest::qWaitFor(
               [&] {
                   return m_sway.state() != QProcess::Running ||
                          message({QStringLiteral("-t"), QStringLiteral("get_version")});
               },
               startMilliseconds) &&
           m_sway.state() == QProcess::Running && dropProbeLoaded(m_sway.processId());
}

void SwaySession::stop()
{
    stopProcess(m_sway, 10000);
    stopProcess(m_seatd, 10000);
}

QString SwaySession::log()
{
    m_log += QString::fromLocal8Bit(m_seatd.readAll() + m_sway.readAll());
    return m_log;
}

// sway picks the first free name itself (wayland-1 where there is no other).
QString SwaySession::socket() const
{
    const QStringList sockets =
        QDir(m_runtime.path()).entryList({QStringLiteral("wayland-*")}, QDir::System);
    return sockets.isEmpty() ? QString() : m_runtime.filePath(sockets.first());
}

QString SwaySession::dropLog() const
{
    return m_runtime.filePath(QStringLiteral("dropped"));
}

qsizetype SwaySession::droppedEvents(const QByteArray& device) const
{
    return ::droppedEvents(dropLog(), device);
}

QProcessEnvironment SwaySession::clientEnvironment() const
{
    QProcessEnvironment environment;
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString& name : own.keys()) {
        if (name.endsWith(QStringLiteral("SAN_OPTIONS")))
            environment.insert(name, own.value(name));
    }
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_clientRuntime.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket());
    return environment;
}

bool SwaySession::message(const QStringList& arguments, QString* reply)
{
    // sway names its IPC socket after its own process; it is the only one in the folder.
    const QStringList sockets =
        QDir(m_runtime.path()).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
    if (sockets.isEmpty())
        return false;
    QProcess swaymsg;
    swaymsg.setProcessChannelMode(QProcess::MergedChannels);
    swaymsg.start(QStringLiteral("swaymsg"),
                  QStringList{QStringLiteral("--socket"), m_runtime.filePath(sockets.first())} +
                      arguments);
    const bool taken = swaymsg.waitForFinished(startMilliseconds) &&
                       swaymsg.exitStatus() == QProcess::NormalExit && swaymsg.exitCode() == 0;
    if (reply)
        *reply = QString::fromUtf8(swaymsg.readAll());
    return taken;
}

bool SwaySession::hasInput(const QString& value, const QString& field)
{
    QString reply;
    if (!message({QStringLiteral("-t"), QStringLiteral("get_inputs")}, &reply))
        return false;
    const QJsonArray inputs = QJsonDocument::fromJson(reply.toUtf8()).array();
    return std::any_of(inputs.begin(), inputs.end(), [&](const QJsonValue& input) {
        return input.toObject().value(field).toString() == value;
    });
}

QJsonObject SwaySession::windowNode(qint64 pid)
{
    QString reply;
    if (!message({QStringLiteral("-t"), QStringLiteral("get_tree")}, &reply)) {
        return {};
    }
    return findNode(QJsonDocument::fromJson(reply.toUtf8()).object(),
                    [pid](const QJsonObject& node) {
                        return node.value(QLatin1String("pid")).toInteger() == pid;
                    });
}

QRect SwaySession::windowOf(qint64 pid)
{
    const QJsonObject rect = windowNode(pid).value(QLatin1String("rect")).toObject();
    return QRect(rect.value(QLatin1String("x")).toInt(), rect.value(QLatin1String("y")).toInt(),
                 rect.value(QLatin1String("width")).toInt(),
                 rect.value(QLatin1String("height")).toInt());
}

bool SwaySession::focus(qint64 pid)
{
    QJsonObject window;
    return QTest::qWaitFor(
               [&] {
                   window = windowNode(pid);
                   return !window.isEmpty();
               },
               startMilliseconds) &&
           message(
               {QStringLiteral("[con_id=%1]").arg(window.value(QLatin1String("id")).toInteger()),
                QStringLiteral("focus")});
}

// The window may be missing from the tree for a moment, as a new window is laid out beside it on
// a loaded machine.
bool SwaySession::pointAt(qint64 pid)
{
    QRect window;
    return QTest::qWaitFor(
               [&] {
                   window = windowOf(pid);
                   return !window.isEmpty();
               },
               startMilliseconds) &&
           pointAt(window.center());
}

bool SwaySession::pointAt(const QPoint& point)
{
    return message({QStringLiteral("seat - cursor set %1 %2").arg(point.x()).arg(point.y())});
}

bool SwaySession::startTolvane(QProcess& process, const QString& home, const QByteArray& settings)
{
    // A runtime folder of its own; the compositor's socket is reached by its path.
    QDir().mkpath(home + QStringLiteral("/config/tolvane"));
    QDir().mkpath(home + QStringLiteral("/runtime"));
    QFile file(home + QStringLiteral("/config/tolvane/settings.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(settings) < 0)
        return false;
    file.close();
    QProcess::execute(QStringLiteral("chown"),
                      {QStringLiteral("-R"), QString::number(nobody), home});
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = clientEnvironment();
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    startAsNobodyInGroup(process, QStringLiteral("input"), QStringLiteral(TOLVANE_BINARY));
    if (!process.waitForStarted(startMilliseconds))
        return false;
    return waitForTolvaneStatus(home, connectedStatus, startMilliseconds);
}
