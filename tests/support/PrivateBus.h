#pragma once

#include <QProcess>
#include <QString>

// A D-Bus daemon of the test's own, stopped with this object.
class PrivateBus
{
public:
    PrivateBus() = default;
    ~PrivateBus() { stop(); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Listening where the daemon's session configuration says, or at `listenAddress` (a D-Bus
    // server address such as unix:path=...) when one is given.
    bool start(const QString& listenAddress = {});
    // A session bus that starts the services described in `serviceFolder` (a session bus's
    // .service files) for calls to a name nobody owns, as the desktop's bus does. Its
    // configuration is written into that folder too.
    bool startWithServices(const QString& serviceFolder);
    void stop();
    // Ends the daemon at once, as a crash would: every connection to it breaks.
    void kill();
    QString address() const { return m_address; }
    // The daemon's process, for a test that stops it to see a bus that does not answer.
    qint64 processId() const { return m_process.processId(); }

private:
    bool run(const QStringList& arguments);

    QProcess m_process;
    QString m_address;
};
