#pragma once

#include <QProcess>
#include <QString>

// A private X server for one test run: Xvfb on the first free display, stopped with this object.
class XvfbServer
{
public:
    XvfbServer() = default;
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool start();
    void stop();
    // ":N", once started.
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};
