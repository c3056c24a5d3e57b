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
    // Run in a chroot, udevd from systemd 257 on passes no device plugged in later on to
    // libinput's monitors unless told that the chroot is meant, as udevadm must be.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SYSTEMD_IGNORE_CHROOT"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    m_process.start(QStringLiteral("/lib/systemd/systemd-udevd"), QStringList());
    return m_process.waitForStarted(startMilliseconds) &&
           QTest::qWaitFor([] { return QFile::exists(QStringLiteral("/run/udev/control")); },
                           startMilliseconds);
}

void UdevDaemon::stop()
{
    stopProcess(m_process, 10000);
}

bool UdevDaemon::runUdevadm(const QStringList& arguments)
{
    QProcess udevadm;
    // Run in a chroot, udevadm does nothing unless told that is meant.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SYSTEMD_IGNORE_CHROOT"), QStringLiteral("1"));
    udevadm.setProcessEnvironment(environment);
    udevadm.setProcessChannelMode(QProcess::ForwardedChannels);
    udevadm.start(QStringLiteral("udevadm"), arguments);
    return udevadm.waitForFinished(startMilliseconds) &&
           udevadm.exitStatus() == QProcess::NormalExit && udevadm.exitCode() == 0;
}

bool UdevDaemon::settle()
{
    return runUdevadm({QStringLiteral("settle")});
}

bool UdevDaemon::coldplug()
{
    return runUdevadm({QStringLiteral("trigger"), QStringLiteral("--action=add")}) && settle();
}
