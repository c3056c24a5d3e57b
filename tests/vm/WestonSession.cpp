#include "WestonSession.h"

#include "DroppedEvents.h"
#include "LocalSocket.h"
#include "StopProcess.h"

#include <QTest>

namespace
{

const QString socketName = QStringLiteral("tolvane-test");
constexpr int startMilliseconds = 60000;

// The major version of the installed Weston, as "weston --version" says it ("weston 10.0.1").
int westonVersion()
{
    QProcess weston;
    weston.start(QStringLiteral("weston"), {QStringLiteral("--version")});
    weston.waitForFinished(startMilliseconds);
    const QList<QByteArray> words = weston.readAllStandardOutput().simplified().split(' ');
    return words.size() == 2 ? words.at(1).split('.').constFirst().toInt() : 0;
}

} // namespace

bool WestonSession::start()
{
    if (!m_runtime.isValid())
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    preloadDropProbe(environment, dropLog());
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // No weston.ini of the machine's, and no idle screen lock in a long test.
    QStringList arguments{QStringLiteral("--socket=") + socketName, QStringLiteral("--no-config"),
                          QStringLiteral("--idle-time=0")};
    QString program = QStringLiteral("weston");
    if (m_backend == Backend::Drm) {
        // The virtual GPU has no 3D, so the renderer is Pixman's.
        arguments << QStringLiteral("--backend=drm-backend.so") << QStringLiteral("--use-pixman");
        if (westonVersion() < 11) {
            // Weston 10 opens the GPU and the input devices itself, as root, on a terminal.
            arguments << QStringLiteral("--tty=1");
        } else {
            // Later ones only take them from a seat's daemon: seatd, for this one run.
            arguments.prepend(program);
            arguments.prepend(QStringLiteral("--"));
            program = QStringLiteral("seatd-launch");
        }
    } else {
        arguments << QStringLiteral("--backend=headless-backend.so");
    }
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(startMilliseconds))
        return false;
    return QTest::qWaitFor(
               [&] { return m_process.state() != QProcess::Running || acceptsClients(); },
               startMilliseconds) &&
           m_process.state() == QProcess::Running;
}

bool WestonSession::acceptsClients() const
{
    LocalSocket client;
    return client.connectTo(m_runtime.filePath(socketName));
}

void WestonSession::stop()
{
    stopProcess(m_process, 10000);
}

QString WestonSession::log()
{
    m_log += QString::fromLocal8Bit(m_process.readAll());
    if (m_process.state() == QProcess::Running)
        return m_log;
    if (m_process.error() == QProcess::FailedToStart)
        return m_log + m_process.errorString();
    return m_log + QStringLiteral("weston exited with status %1").arg(m_process.exitCode());
}

QString WestonSession::dropLog() const
{
    return m_runtime.filePath(QStringLiteral("dropped"));
}

qsizetype WestonSession::droppedEvents(const QByteArray& device) const
{
    return ::droppedEvents(dropLog(), device);
}

QProcessEnvironment WestonSession::clientEnvironment() const
{
    QProcessEnvironment environment;
    // The sanitizers' settings reach the programs under test, as they reach this one.
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString& name : own.keys()) {
        if (name.endsWith(QStringLiteral("SAN_OPTIONS")))
            environment.insert(name, own.value(name));
    }
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName);
    return environment;
}
