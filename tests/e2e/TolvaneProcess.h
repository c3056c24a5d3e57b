#pragma once

// The real program as a user starts it, for the tests that run the built binary (TOLVANE_BINARY)
// on their private X server: a home of its own with private XDG folders, the settings file a case
// writes, and the status file the program keeps, read back. Stopped with this object.

#include "PrivateFolders.h"
#include "StopProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace status
{

inline const QString connected = QStringLiteral("accessibility=true eventTap=true ready=true\n");
inline const QString unavailable =
    QStringLiteral("accessibility=true eventTap=false ready=false\n");
inline const QString untrusted = QStringLiteral("accessibility=false eventTap=false ready=false\n");

} // namespace status

class TolvaneProcess
{
public:
    explicit TolvaneProcess(const QString& display)
    {
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, folder] : privateXdgFolders(m_home))
            m_environment.insert(QString::fromLatin1(name), folder);
        m_environment.insert(QStringLiteral("DISPLAY"), display);
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_environment.remove(QStringLiteral("TOLVANE_LOGIND_BUS"));
    }
    ~TolvaneProcess() { stop(); }
    TolvaneProcess(const TolvaneProcess&) = delete;
    TolvaneProcess& operator=(const TolvaneProcess&) = delete;

    bool isValid() const { return m_home.isValid(); }
    // What the program starts with; a case may add to it before the start.
    QProcessEnvironment& environment() { return m_environment; }
    QProcess& process() { return m_process; }

    // Writes the settings file and starts the program, on the display or with none.
    bool start(const QByteArray& settings, bool withDisplay = true)
    {
        const QString folder =
            m_environment.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/tolvane");
        QFile file(folder + QStringLiteral("/settings.json"));
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) ||
            file.write(settings) != settings.size())
            return false;
        file.close();
        QProcessEnvironment environment = m_environment;
        if (!withDisplay) {
            environment.remove(QStringLiteral("DISPLAY"));
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(TOLVANE_BINARY), QStringList{});
        return m_process.waitForStarted(10000);
    }

    void stop() { stopProcess(m_process); }

    QString statusLine() const
    {
        QFile file(m_environment.value(QStringLiteral("XDG_STATE_HOME")) +
                   QStringLiteral("/Tolvane-status.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    bool waitForStatus(const QString& line, int timeout = 10000) const
    {
        return QTest::qWaitFor([&] { return statusLine() == line; }, timeout);
    }

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_process;
};
