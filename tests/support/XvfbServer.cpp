#include "XvfbServer.h"

#include "PrivateFolders.h"
#include "StopProcess.h"

bool XvfbServer::start(const QStringList& options)
{
    // -displayfd makes Xvfb pick a free display and write its number to our end of stdout.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardErrorFile(m_logFile.isEmpty() ? QProcess::nullDevice() : m_logFile);
    const QString geometry = QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height());
    m_process.start(QStringLiteral("Xvfb"),
                    QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                QStringLiteral("-screen"), QStringLiteral("0"), geometry} +
                        options);
    if (!m_process.waitForStarted(10000))
        return false;
    const QByteArray number = firstOutputLine(m_process, 15000);
    if (number.isEmpty())
        return false;
    m_display = QStringLiteral(":") + QString::fromLatin1(number);
    return true;
}

void XvfbServer::stop()
{
    stopProcess(m_process);
}
