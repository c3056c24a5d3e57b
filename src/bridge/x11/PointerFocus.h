#pragma once

#include <QObject>
#include <QSet>
#include <functional>
#include <xcb/xcb.h>

class OwnWindows;
class XConnection;

// Whether the keyboard goes to one of Tolvane's windows: because the X focus is on it, or because
// the pointer is over it. With the X focus at PointerRoot (no window manager, or one that leaves
// it there) the keys go to the window under the pointer, and the toolkit does not count that as
// being active. Watched on Tolvane's own connection, by the keyboard loop, so that it is known at
// once even while the window's thread is busy: the focus events of Tolvane's top-level windows
// say when the focus comes to one or leaves it, the root window's when the focus becomes or
// stops being PointerRoot, and the crossing events when the pointer enters or leaves a window.
class PointerFocus : public QObject
{
    Q_OBJECT
public:
    PointerFocus(XConnection& connection, const OwnWindows& windows, QObject* parent = nullptr);
    ~PointerFocus() override;

    bool focused() const
    {
        return !m_focusIn.isEmpty() || (m_pointerRoot && !m_pointerIn.isEmpty());
    }
    // True when the event was one of those watched here.
    bool handleEvent(const xcb_generic_event_t& event);

Q_SIGNALS:
    void changed();

private:
    // Watches the windows Tolvane has now, and forgets those it no longer has.
    void follow();
    void watch(unsigned long window);
    void forget(unsigned long window);
    void selectInput(unsigned long window, uint32_t events);
    xcb_window_t inputFocus() const;
    void ownFocusChanged(const xcb_focus_in_event_t& focus, bool in);
    bool pointerIn(unsigned long window) const;
    void update(const std::function<void()>& change);

    XConnection& m_connection;
    const OwnWindows& m_own;
    bool m_pointerRoot = false;
    QSet<unsigned long> m_windows;
    QSet<unsigned long> m_pointerIn;
    // The windows of Tolvane's that have the X focus (one, or none).
    QSet<unsigned long> m_focusIn;
};
