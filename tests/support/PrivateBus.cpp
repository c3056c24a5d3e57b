#include "PrivateBus.h"

#include "PrivateFolders.h"
#include "StopProcess.h"

#include <QFile>

bool PrivateBus::start(const QString& listenAddress)
{
    QStringList arguments{QStringLiteral("--session")};
    if (!listenAddress.isEmpty())
        arguments << QStringLiteral("--address=") + listenAddress;
    return run(arguments);
}

bool PrivateBus::startWithServices(const QString& serviceFolder)
{
    const QString path = serviceFolder + QStringLiteral("/bus.conf");
    QFile configuration(path);
    if (!configuration.open(QIODevice::WriteOnly))
        return false;
    // The session configuration's own policy, with the one service folder.
    configuration.write(
        QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <keep_umask/>\n"
            "  <listen>unix:tmpdir=/tmp</listen>\n"
            "  <servicedir>%1</servicedir>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n")
            .arg(serviceFolder.toHtmlEscaped())
            .toUtf8());
    configuration.close();
    return run({QStringLiteral("--config-file=") + path});
}

bool PrivateBus::run(const QStringList& options)
{
    const QStringList arguments =
        options + QStringList{QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                              QStringLiteral("--print-address=1")};
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("dbus-daemon"), arguments);
    if (!m_process.waitForStarted(10000))
        return false;
    m_address = QString::fromLatin1(firstOutputLine(m_process, 10000));
    return !m_address.isEmpty();
}

void PrivateBus::stop()
{
    stopProcess(m_process);
}

void PrivateBus::kill()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}
