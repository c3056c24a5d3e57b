#include "UdevDaemon.h"

#include "StopProcess.h"

#include <QFile>
#include <QTest>
#include <sys/mount.h>

namespace
{

constexpr int startMilliseconds = 30000;

} // namespace

bool UdevDaemon::start()
{
    if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        return false;
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(QStringLiteral("/lib/systemd/systemd-udevd"), QStringList());
    return m_process.waitForStarted(startMilliseconds) &&
           QTest::qWaitFor([] { return QFile::exists(QStringLiteral("/run/udev/control")); },
                           startMilliseconds);
}

void UdevDaemon::stop()
{
    stopProcess(m_process, 10000);
}

bool UdevDaemon::settle()
{
    QProcess settle;
    // Run in a chroot, udevadm settles nothing unless told that is meant.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SYSTEMD_IGNORE_CHROOT"), QStringLiteral("1"));
    settle.setProcessEnvironment(environment);
    settle.setProcessChannelMode(QProcess::ForwardedChannels);
    settle.start(QStringLiteral("udevadm"), {QStringLiteral("settle")});
    return settle.waitForFinished(startMilliseconds) &&
           settle.exitStatus() == QProcess::NormalExit && settle.exitCode() == 0;
}
