#include "SystemTraySelection.h"

#include "XAtom.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace
{

// The screen the toolkit's connection took from DISPLAY: the one whose tray it docks into.
int toolkitScreen()
{
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    const bool parsed = xcb_parse_display(nullptr, &host, &display, &screen) != 0;
    std::free(host);
    return parsed ? screen : 0;
}

xcb_window_t rootOfScreen(xcb_connection_t* connection, int screen)
{
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; roots.rem > 0; ++i, xcb_screen_next(&roots)) {
        if (i == screen)
            return roots.data->root;
    }
    return XCB_WINDOW_NONE;
}

bool hasOwner(xcb_connection_t* connection, xcb_atom_t selection)
{
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

} // namespace

std::unique_ptr<SystemTraySelection> SystemTraySelection::follow()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    xcb_connection_t* connection = x11->connection();
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return nullptr;
    // The toolkit has told the server which XFixes it speaks, as a client does before its first
    // request of it, and follows the clipboard's selections through it.
    const int screen = toolkitScreen();
    const xcb_window_t root = rootOfScreen(connection, screen);
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    const xcb_atom_t selection = internAtom(connection, name.constData());
    if (root == XCB_WINDOW_NONE || selection == XCB_ATOM_NONE)
        return nullptr;

    std::unique_ptr<SystemTraySelection> follower(
        new SystemTraySelection(selection, xfixes->first_event));
    // The notices first, then the owner of now: a tray that comes in between is told of.
    xcb_xfixes_select_selection_input(connection, root, selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    follower->m_owned = hasOwner(connection, selection);
    return follower;
}

SystemTraySelection::SystemTraySelection(quint32 selection, quint8 xfixesEvents)
    : m_selection(selection),
      m_notice(static_cast<quint8>(xfixesEvents + XCB_XFIXES_SELECTION_NOTIFY))
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

SystemTraySelection::~SystemTraySelection()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool SystemTraySelection::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if (event->response_type != m_notice)
        return false;
    const auto* notice = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notice->selection != m_selection)
        return false;
    setOwned(notice->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
             notice->owner != XCB_WINDOW_NONE);
    // The toolkit sees it too, and leaves alone a selection that is not a clipboard's.
    return false;
}

void SystemTraySelection::setOwned(bool owned)
{
    if (owned == m_owned)
        return;
    m_owned = owned;
    Q_EMIT ownedChanged(owned);
}
