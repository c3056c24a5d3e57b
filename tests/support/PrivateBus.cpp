#include "PrivateBus.h"

#include "PrivateFolders.h"
#include "StopProcess.h"

bool PrivateBus::start(const QString& listenAddress)
{
    QStringList arguments{QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")};
    if (!listenAddress.isEmpty())
        arguments << QStringLiteral("--address=") + listenAddress;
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
