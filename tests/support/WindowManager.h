#pragma once

#include <QProcess>
#include <QString>

// A window manager on the test's X server, as a desktop has one: openbox with its default
// configuration, stopped with this object.
class WindowManager
{
public:
    WindowManager() = default;
    ~WindowManager() { stop(); }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Starts it on this display and waits until it manages the screen.
    bool start(const QString& display);
    void stop();

private:
    QProcess m_process;
};
