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

private:
    QProcess m_process;
    QString m_address;
};
