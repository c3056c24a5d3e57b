#include "X11Desktop.h"

#include "XAtom.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace
{

xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const xcb_window_t root = reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return root;
}

// The startup notification protocol's message: the text and its closing NUL, 20 bytes to a
// client message, the first of type _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO. The
// window field names the sender, so receivers keep messages from several senders apart.
void sendStartupMessage(xcb_connection_t* connection, xcb_window_t sender,
                        const QByteArray& message)
{
    const xcb_window_t root = rootOf(connection, sender);
    const xcb_atom_t begin = internAtom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = internAtom(connection, "_NET_STARTUP_INFO");
    if (root == XCB_WINDOW_NONE || begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE)
        return;
    const qsizetype length = message.size() + 1;
    for (qsizetype sent = 0; sent < length; sent += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = sender;
        event.type = sent == 0 ? begin : more;
        const qsizetype chunk = std::min<qsizetype>(20, length - sent);
        std::memcpy(event.data.data8, message.constData() + sent, static_cast<size_t>(chunk));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
}

} // namespace

XDisplayCheck::XDisplayCheck() : m_connection(xcb_connect(nullptr, nullptr)) {}

XDisplayCheck::~XDisplayCheck()
{
    xcb_disconnect(m_connection);
}

bool XDisplayCheck::opened() const
{
    return !xcb_connection_has_error(m_connection);
}

void activateForLaunch(QWindow* window, const QByteArray& startupId,
                       const std::function<void()>& activate)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !window || startupId.isEmpty()) {
        activate();
        return;
    }
    // On the toolkit's own connection, so the property, the activation and the end of the
    // launch reach the server in this order.
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t property = internAtom(connection, "_NET_STARTUP_ID");
    const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
    if (property != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, property, utf8, 8,
                            static_cast<uint32_t>(startupId.size()), startupId.constData());
    activate();
    sendStartupMessage(connection, id, QByteArrayLiteral("remove: ID=") + startupId);
    xcb_flush(connection);
}
