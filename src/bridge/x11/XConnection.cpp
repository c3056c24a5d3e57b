#include "XConnection.h"

#include <cstdlib>
#include <xcb/xinput.h>
#include <xcb/xtest.h>
// xkb.h is C and names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace
{

const xcb_query_extension_reply_t* extension(xcb_connection_t* connection, xcb_extension_t* id)
{
    const xcb_query_extension_reply_t* reply = xcb_get_extension_data(connection, id);
    return reply && reply->present ? reply : nullptr;
}

bool hasXkb(xcb_connection_t* connection)
{
    // Every other XKB request on this connection is refused until this one is answered.
    xcb_xkb_use_extension_reply_t* reply = xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
        nullptr);
    const bool supported = reply && reply->supported;
    std::free(reply);
    return supported;
}

// 2.2 so that raw key events keep coming while another client holds a grab.
bool hasXInput2(xcb_connection_t* connection)
{
    xcb_input_xi_query_version_reply_t* reply = xcb_input_xi_query_version_reply(
        connection, xcb_input_xi_query_version(connection, 2, 2), nullptr);
    const bool supported = reply && reply->major_version >= 2;
    std::free(reply);
    return supported;
}

} // namespace

std::unique_ptr<XConnection> XConnection::open()
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screen.rem > 0; ++i)
        xcb_screen_next(&screen);
    for (xcb_extension_t* id : {&xcb_test_id, &xcb_xkb_id, &xcb_input_id})
        xcb_prefetch_extension_data(connection, id);
    const xcb_query_extension_reply_t* xkb = extension(connection, &xcb_xkb_id);
    const xcb_query_extension_reply_t* xinput = extension(connection, &xcb_input_id);
    if (screen.rem == 0 || !extension(connection, &xcb_test_id) || !xkb || !xinput ||
        !hasXkb(connection) || !hasXInput2(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    std::unique_ptr<XConnection> opened(new XConnection(connection, screen.data->root));
    opened->m_xinputOpcode = xinput->major_opcode;
    opened->m_xkbEventBase = xkb->first_event;
    return opened;
}

XConnection::XConnection(xcb_connection_t* connection, xcb_window_t root)
    : m_xcb(connection), m_root(root)
{
}

XConnection::~XConnection()
{
    for (xcb_generic_event_t* event : m_pending)
        std::free(event);
    // After a break XCB only frees its side; it sends nothing more.
    xcb_disconnect(m_xcb);
}

void XConnection::flush()
{
    if (!m_broken && xcb_flush(m_xcb) <= 0)
        broke();
}

void XConnection::sync()
{
    if (m_broken)
        return;
    std::free(xcb_get_input_focus_reply(m_xcb, xcb_get_input_focus(m_xcb), nullptr));
    checkBroken();
}

bool XConnection::refused(xcb_void_cookie_t cookie)
{
    if (m_broken)
        return true;
    xcb_generic_error_t* error = xcb_request_check(m_xcb, cookie);
    const bool refusal = error != nullptr;
    std::free(error);
    // A request the server never answered was not granted either.
    return checkBroken() || refusal;
}

void XConnection::handleReadable()
{
    handleEvents(true);
}

void XConnection::handleQueued()
{
    handleEvents(false);
}

bool XConnection::queued()
{
    keepEvents(false);
    return !m_pending.empty();
}

void XConnection::peekUnhandled(const std::function<void(const xcb_generic_event_t&)>& look)
{
    keepEvents(true);
    for (const xcb_generic_event_t* event : m_pending)
        look(*event);
}

void XConnection::keepEvents(bool read)
{
    if (m_broken)
        return;
    while (xcb_generic_event_t* event =
               read ? xcb_poll_for_event(m_xcb) : xcb_poll_for_queued_event(m_xcb)) {
        // The refusal of a request nobody asks about.
        if (event->response_type == 0)
            std::free(event);
        else
            m_pending.push_back(event);
    }
    checkBroken();
}

void XConnection::handleEvents(bool read)
{
    // A handler may make round trips that read more events; the loop below takes them too.
    if (m_handling || m_broken)
        return;
    m_handling = true;
    while (!m_broken) {
        xcb_generic_event_t* event = nextEvent(read);
        // The socket is read once; whatever arrives after that wakes the loop again.
        read = false;
        if (!event)
            break;
        if (event->response_type != 0 && onEvent) {
            onEvent(*event);
            // What a handler asks of the server (the grabs, the raw events it wants) goes out
            // at once; with nothing to send this costs nothing.
            flush();
        }
        std::free(event);
    }
    checkBroken();
    m_handling = false;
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

bool XConnection::checkBroken()
{
    if (!m_broken && xcb_connection_has_error(m_xcb))
        broke();
    return m_broken;
}

void XConnection::broke()
{
    if (m_broken)
        return;
    m_broken = true;
    // Called from inside a request or an event handler: the report waits for the event loop.
    QMetaObject::invokeMethod(this, &XConnection::lost, Qt::QueuedConnection);
}
