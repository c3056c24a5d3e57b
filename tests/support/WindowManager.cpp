#include "WindowManager.h"

#include "StopProcess.h"

#include <QProcessEnvironment>
#include <QTest>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{

// An EWMH window manager names its check window on the root window once it runs.
bool managed(Display* display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &items, &after, &data) == Success &&
        items == 1;
    if (data)
        XFree(data);
    return found;
}

// Whether a window mapped now is shown: a window manager that has just started may still let
// the first requests pass unanswered, so the map is asked for again each time.
bool shows(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
        return true;
    XMapWindow(display, window);
    XSync(display, False);
    return false;
}

} // namespace

bool WindowManager::start(const QString& display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    m_process.setProcessEnvironment(environment);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!m_process.waitForStarted(10000))
        return false;
    Display* connection = XOpenDisplay(display.toLocal8Bit().constData());
    if (!connection)
        return false;
    const Window probe =
        XCreateSimpleWindow(connection, DefaultRootWindow(connection), 0, 0, 10, 10, 0, 0, 0);
    const bool running = QTest::qWaitFor(
        [&] {
            return m_process.state() == QProcess::Running && managed(connection) &&
                   shows(connection, probe);
        },
        10000);
    XCloseDisplay(connection);
    return running;
}

void WindowManager::stop()
{
    stopProcess(m_process);
}
