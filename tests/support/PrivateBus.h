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

    bool start();
    void stop();
    QString address() const { return m_address; }
    // The daemon's process, for a test that stops it to see a bus that does not answer.
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
    QString m_address;
};
