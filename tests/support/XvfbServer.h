#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

// A private X server for one test run: Xvfb on the first free display, stopped with this object.
// XvfbTestMain.h runs a whole test on one.
class XvfbServer
{
public:
    // The size of its one screen.
    static constexpr QSize screen{1024, 768};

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
