#include "PointerFocus.h"

#include "OwnWindows.h"
#include "XConnection.h"

#include <cstdlib>
#include <xcb/xproto.h>

PointerFocus::PointerFocus(XConnection& connection, const OwnWindows& windows, QObject* parent)
    : QObject(parent), m_connection(connection), m_own(windows)
{
    selectInput(m_connection.root(), XCB_EVENT_MASK_FOCUS_CHANGE);
    m_pointerRoot = inputFocus() == XCB_INPUT_FOCUS_POINTER_ROOT;
    QObject::connect(&m_own, &OwnWindows::changed, this, &PointerFocus::follow);
    follow();
}

PointerFocus::~PointerFocus()
{
    if (!m_connection.alive())
        return;
    selectInput(m_connection.root(), XCB_EVENT_MASK_NO_EVENT);
    for (unsigned long window : std::as_const(m_windows))
        selectInput(window, XCB_EVENT_MASK_NO_EVENT);
    m_connection.flush();
}

void PointerFocus::follow()
{
    const QSet<unsigned long> own = m_own.windows();
    QSet<unsigned long> gone = m_windows;
    gone.subtract(own);
    for (unsigned long window : std::as_const(gone))
        forget(window);
    for (unsigned long window : own)
        watch(window);
}

void PointerFocus::watch(unsigned long window)
{
    if (!m_connection.alive() || m_windows.contains(window))
        return;
    m_windows.insert(window);
    selectInput(window, XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                            XCB_EVENT_MASK_FOCUS_CHANGE);
    // The events tell only what changes from now on; where the pointer and the focus are now is
    // asked once.
    const bool in = pointerIn(window);
    const bool focus = inputFocus() == window;
    update([&] {
        if (in)
            m_pointerIn.insert(window);
        if (focus)
            m_focusIn.insert(window);
    });
}

void PointerFocus::forget(unsigned long window)
{
    if (!m_windows.remove(window))
        return;
    if (m_connection.alive())
        selectInput(window, XCB_EVENT_MASK_NO_EVENT);
    m_connection.flush();
    update([&] {
        m_pointerIn.remove(window);
        m_focusIn.remove(window);
    });
}

void PointerFocus::selectInput(unsigned long window, uint32_t events)
{
    xcb_change_window_attributes(m_connection.xcb(), static_cast<xcb_window_t>(window),
                                 XCB_CW_EVENT_MASK, &events);
}

xcb_window_t PointerFocus::inputFocus() const
{
    xcb_connection_t* connection = m_connection.xcb();
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const xcb_window_t focus = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return focus;
}

// The focus came to one of Tolvane's windows or left it. Grabs (Tolvane's own shortcut presses
// among them) move the keyboard only for a moment; the focus going to a window inside this one,
// or the PointerRoot chain that the root's events follow, leave it where it is.
void PointerFocus::ownFocusChanged(const xcb_focus_in_event_t& focus, bool in)
{
    if (focus.mode == XCB_NOTIFY_MODE_GRAB || focus.mode == XCB_NOTIFY_MODE_UNGRAB ||
        focus.detail == XCB_NOTIFY_DETAIL_POINTER ||
        focus.detail == XCB_NOTIFY_DETAIL_POINTER_ROOT || focus.detail == XCB_NOTIFY_DETAIL_NONE ||
        (!in && focus.detail == XCB_NOTIFY_DETAIL_INFERIOR))
        return;
    update([&] {
        if (in)
            m_focusIn.insert(focus.event);
        else
            m_focusIn.remove(focus.event);
    });
}

// Whether the pointer is inside this window, looking from the root down through the window
// manager's frames.
bool PointerFocus::pointerIn(unsigned long window) const
{
    xcb_connection_t* connection = m_connection.xcb();
    xcb_window_t current = m_connection.root();
    for (;;) {
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, current), nullptr);
        const xcb_window_t child =
            reply && reply->same_screen ? reply->child : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        if (child == XCB_WINDOW_NONE)
            return false;
        if (child == window)
            return true;
        current = child;
    }
}

bool PointerFocus::handleEvent(const xcb_generic_event_t& event)
{
    const unsigned type = event.response_type & 0x7F;
    switch (type) {
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
        const auto& focus = reinterpret_cast<const xcb_focus_in_event_t&>(event);
        if (m_windows.contains(focus.event)) {
            ownFocusChanged(focus, type == XCB_FOCUS_IN);
            return true;
        }
        if (focus.event != m_connection.root())
            return false;
        // The root hears of the focus becoming PointerRoot and leaving it; grabs, Tolvane's own
        // shortcut presses among them, move the keyboard only for a moment.
        if (focus.detail == XCB_NOTIFY_DETAIL_POINTER_ROOT && focus.mode != XCB_NOTIFY_MODE_GRAB &&
            focus.mode != XCB_NOTIFY_MODE_UNGRAB)
            update([&] { m_pointerRoot = type == XCB_FOCUS_IN; });
        return true;
    }
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: {
        const unsigned long window = reinterpret_cast<const xcb_enter_notify_event_t&>(event).event;
        if (!m_windows.contains(window))
            return false;
        // Crossings come with grabs and child windows too: the pointer's place is asked.
        const bool in = pointerIn(window);
        update([&] {
            if (in)
                m_pointerIn.insert(window);
            else
                m_pointerIn.remove(window);
        });
        return true;
    }
    default:
        return false;
    }
}

void PointerFocus::update(const std::function<void()>& change)
{
    const bool before = focused();
    change();
    if (focused() != before)
        Q_EMIT changed();
}
