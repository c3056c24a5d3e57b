#pragma once

#include <QObject>
#include <QSet>
#include <functional>
#include <xcb/xcb.h>

class OwnWindows;
class XConnection;

// Whether the keyboard goes to one of Tolvane's windows because the pointer is over it. With the
// X focus at PointerRoot (no window manager, or one that leaves it there) the keys go to the
// window under the pointer, and the toolkit does not count that as being active. Watched on
// Tolvane's own connection: the root window's focus events say when the focus becomes or stops
// being PointerRoot, and the crossing events of Tolvane's top-level windows say when the pointer
// enters or leaves one.
class PointerFocus : public QObject
{
    Q_OBJECT
public:
    PointerFocus(XConnection& connection, const OwnWindows& windows, QObject* parent = nullptr);
    ~PointerFocus() override;

    bool focused() const { return m_pointerRoot && !m_pointerIn.isEmpty(); }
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
    bool focusIsPointerRoot() const;
    bool pointerIn(unsigned long window) const;
    void update(const std::function<void()>& change);

    XConnection& m_connection;
    const OwnWindows& m_own;
    bool m_pointerRoot = false;
    QSet<unsigned long> m_windows;
    QSet<unsigned long> m_pointerIn;
};
