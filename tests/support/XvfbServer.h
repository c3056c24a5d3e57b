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

    // OPTIONS are Xvfb's own, besides the display and the screen. By default the server never
    // resets, which Xvfb (as Xorg) otherwise does each time its last client leaves.
    bool start(const QStringList& options = {QStringLiteral("-noreset")});
    // Where the server's own messages go from the next start on; nowhere by default.
    void setLogFile(const QString& path) { m_logFile = path; }
    void stop();
    // ":N", once started.
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
    QString m_logFile;
};
