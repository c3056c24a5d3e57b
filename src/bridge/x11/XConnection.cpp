#include "XConnection.h"

#include <QAbstractEventDispatcher>
#include <QList>
#include <QSocketNotifier>
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <cstdlib>
#include <xcb/xcb.h>

namespace
{

// Xlib's error handlers are process wide and Qt installs its own for its connection: errors and
// breaks of Tolvane's connections are handled here, everything else goes to the handler that
// was in place before.
QList<XConnection*> connections;
XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIOErrorHandler = nullptr;

XConnection* connectionOf(Display* display)
{
    for (XConnection* connection : connections) {
        if (connection->display() == display)
            return connection;
    }
    return nullptr;
}

bool hasExtensions(Display* display, int& xinputOpcode, int& xkbEventBase)
{
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
        return false;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    int opcode = 0;
    if (!XkbQueryExtension(display, &opcode, &xkbEventBase, &error, &major, &minor))
        return false;
    if (!XQueryExtension(display, "XInputExtension", &xinputOpcode, &event, &error))
        return false;
    // 2.2 so that raw key events keep coming while another client holds a grab.
    major = 2;
    minor = 2;
    return XIQueryVersion(display, &major, &minor) == Success && major >= 2;
}

} // namespace

struct XlibHandlers {
    static int recordError(Display* display, XErrorEvent* error)
    {
        if (XConnection* connection = connectionOf(display)) {
            ++connection->m_errors;
            return 0;
        }
        return previousErrorHandler ? previousErrorHandler(display, error) : 0;
    }

    static int ignoreIOError(Display* display)
    {
        if (!connectionOf(display) && previousIOErrorHandler)
            return previousIOErrorHandler(display);
        // Returning goes on to the connection's exit handler, which keeps the process alive.
        return 0;
    }

    static void connectionBroke(Display* display, void*)
    {
        if (XConnection* connection = connectionOf(display))
            connection->broke();
    }
};

std::unique_ptr<XConnection> XConnection::open()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    // Before any event can come: from now on only XCB reads them.
    XSetEventQueueOwner(display, XCBOwnsEventQueue);
    int xinputOpcode = 0;
    int xkbEventBase = 0;
    if (!hasExtensions(display, xinputOpcode, xkbEventBase)) {
        XCloseDisplay(display);
        return nullptr;
    }
    std::unique_ptr<XConnection> connection(new XConnection(display));
    connection->m_xinputOpcode = xinputOpcode;
    connection->m_xkbEventBase = xkbEventBase;
    return connection;
}

XConnection::XConnection(Display* display)
    : m_display(display), m_xcb(XGetXCBConnection(display)), m_root(DefaultRootWindow(display))
{
    if (connections.isEmpty()) {
        previousErrorHandler = XSetErrorHandler(XlibHandlers::recordError);
        previousIOErrorHandler = XSetIOErrorHandler(XlibHandlers::ignoreIOError);
    }
    connections.append(this);
    XSetIOErrorExitHandler(display, XlibHandlers::connectionBroke, nullptr);

    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, &XConnection::drain);
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                         &XConnection::drainQueued);
}

XConnection::~XConnection()
{
    delete m_notifier;
    for (xcb_generic_event_t* event : m_pending)
        std::free(event);
    // After a break Xlib only frees its side; it sends nothing more.
    XCloseDisplay(m_display);
    connections.removeOne(this);
    if (connections.isEmpty()) {
        XSetErrorHandler(previousErrorHandler);
        XSetIOErrorHandler(previousIOErrorHandler);
    }
}

int XConnection::sync()
{
    if (m_broken)
        return 0;
    const int before = m_errors;
    XSync(m_display, False);
    // A refused request without a reply comes back among the events, which are kept for their
    // turn.
    keepEvents(false);
    return m_errors - before;
}

void XConnection::keepEvents(bool read)
{
    if (m_broken)
        return;
    while (xcb_generic_event_t* event =
               read ? xcb_poll_for_event(m_xcb) : xcb_poll_for_queued_event(m_xcb)) {
        if (event->response_type == 0) {
            ++m_errors;
            std::free(event);
        } else {
            m_pending.push_back(event);
        }
    }
    if (xcb_connection_has_error(m_xcb))
        broke();
}

void XConnection::catchUp()
{
    handleEvents(true);
}

void XConnection::peekUnhandled(const std::function<void(const xcb_generic_event_t&)>& look)
{
    keepEvents(true);
    for (const xcb_generic_event_t* event : m_pending)
        look(*event);
}

void XConnection::drain()
{
    handleEvents(true);
}

// Runs before every sleep of the event loop, so it only looks at what has been read already.
void XConnection::drainQueued()
{
    handleEvents(false);
}

void XConnection::handleEvents(bool read)
{
    // A handler may make round trips that read more events; the loop below takes them too.
    if (m_draining || m_broken)
        return;
    m_draining = true;
    while (!m_broken) {
        xcb_generic_event_t* event = nextEvent(read);
        // The socket is read once; whatever arrives after that wakes the event loop again.
        read = false;
        if (!event)
            break;
        if (event->response_type == 0) {
            ++m_errors;
        } else if (onEvent) {
            onEvent(*event);
            // What a handler asks of the server (the grabs, the raw events it wants)
            // goes out at once; with nothing to send this costs nothing.
            if (!m_broken)
                XFlush(m_display);
        }
        std::free(event);
    }
    if (!m_broken && xcb_connection_has_error(m_xcb))
        broke();
    m_draining = false;
}

xcb_generic_event_t* XConnection::nextEvent(bool read)
{
    if (!m_pending.empty()) {
        xcb_generic_event_t* event = m_pending.front();
        m_pending.pop_front();
        return event;
    }
    return read ? xcb_poll_for_event(m_xcb) : xcb_poll_for_queued_event(m_xcb);
}

void XConnection::broke()
{
    if (m_broken)
        return;
    m_broken = true;
    // Called from inside an Xlib call or an event handler: the report waits for the event loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_notifier->setEnabled(false);
            Q_EMIT lost();
        },
        Qt::QueuedConnection);
}
