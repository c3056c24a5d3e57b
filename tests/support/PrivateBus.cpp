#include "PrivateBus.h"

#include "PrivateFolders.h"
#include "StopProcess.h"

bool PrivateBus::start()
{
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!m_process.waitForStarted(10000))
        return false;
    m_address = QString::fromLatin1(firstOutputLine(m_process, 10000));
    return !m_address.isEmpty();
}

void PrivateBus::stop()
{
    stopProcess(m_process);
}
