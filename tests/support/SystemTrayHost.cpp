#include "SystemTrayHost.h"

#include "StopProcess.h"

#include <QProcessEnvironment>
#include <QTest>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{

// Windows come and go while the tree is read: a request about one that is gone is no fault.
int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

SystemTrayHost::SystemTrayHost(const QString& display)
    : m_name(display), m_display(XOpenDisplay(display.toLocal8Bit().constData()))
{
    if (m_display)
        m_selection = XInternAtom(m_display, "_NET_SYSTEM_TRAY_S0", False);
}

SystemTrayHost::~SystemTrayHost()
{
    stop();
    if (m_display)
        XCloseDisplay(m_display);
}

bool SystemTrayHost::start()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_name);
    m_process.setProcessEnvironment(environment);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    // A plain strip along the top of the screen, wide enough for a few icons.
    m_process.start(QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("right"), QStringLiteral("--widthtype"),
                     QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"),
                     QStringLiteral("--height"), QStringLiteral("32"),
                     QStringLiteral("--SetDockType"), QStringLiteral("false"),
                     QStringLiteral("--SetPartialStrut"), QStringLiteral("false")});
    return m_process.waitForStarted(10000) && QTest::qWaitFor([this] { return owned(); }, 10000);
}

bool SystemTrayHost::kill()
{
    m_process.kill();
    m_process.waitForFinished(10000);
    return QTest::qWaitFor([this] { return !owned(); }, 10000);
}

void SystemTrayHost::stop()
{
    stopProcess(m_process);
}

bool SystemTrayHost::owned()
{
    return m_display && XGetSelectionOwner(m_display, m_selection) != None;
}

unsigned long SystemTrayHost::dockedWindow(qint64 pid)
{
    if (!m_display || m_process.state() != QProcess::Running)
        return 0;
    XSync(m_display, False);
    const XErrorHandler previous = XSetErrorHandler(ignoreError);
    const unsigned long found = findBelow(DefaultRootWindow(m_display), pid, false);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return found;
}

// The tray's own window may sit in a window manager's frame: the whole tree is searched, and a
// window of the process counts once the search is inside one of the tray's.
unsigned long SystemTrayHost::findBelow(unsigned long window, qint64 pid, bool inTray)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(m_display, window, &root, &parent, &children, &count))
        return 0;
    unsigned long found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        const qint64 owner = pidOf(children[i]);
        if (inTray && owner == pid)
            found = children[i];
        else
            found = findBelow(children[i], pid, inTray || owner == m_process.processId());
    }
    if (children)
        XFree(children);
    return found;
}

qint64 SystemTrayHost::pidOf(unsigned long window)
{
    const Atom property = XInternAtom(m_display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    qint64 pid = 0;
    if (XGetWindowProperty(m_display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        items == 1 && format == 32)
        pid = static_cast<qint64>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

QPoint SystemTrayHost::centre(unsigned long window)
{
    XWindowAttributes attributes;
    int x = 0;
    int y = 0;
    Window child = 0;
    const XErrorHandler previous = XSetErrorHandler(ignoreError);
    const bool found = XGetWindowAttributes(m_display, window, &attributes) &&
                       XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0,
                                             &x, &y, &child);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    if (!found)
        return {};
    return {x + attributes.width / 2, y + attributes.height / 2};
}
