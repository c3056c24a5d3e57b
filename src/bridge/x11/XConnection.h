#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <xcb/xcb.h>

class QSocketNotifier;
typedef struct _XDisplay Display;

// Tolvane's own connection to $DISPLAY, read on the main thread. Requests go out through Xlib;
// events are read through XCB, which hands each one over as the server's own 32 bytes: no
// conversion, no copy and no allocation beyond XCB's buffer for the event. A broken connection
// never ends the process (Xlib's default would): it is reported once through lost() and the
// connection stays unusable until it is deleted.
//
// Any call that waits for a reply (a round trip) may read events into XCB's queue, and then the
// socket shows nothing to wait for. So before the event loop goes to sleep the queue is always
// emptied: no event ever waits there for an unrelated one to wake us.
class XConnection : public QObject
{
    Q_OBJECT
public:
    // Opens $DISPLAY when it offers XTEST, XKB and XInput 2; nullptr otherwise.
    static std::unique_ptr<XConnection> open();
    ~XConnection() override;

    Display* display() const { return m_display; }
    unsigned long root() const { return m_root; }
    int xinputOpcode() const { return m_xinputOpcode; }
    int xkbEventBase() const { return m_xkbEventBase; }
    bool alive() const { return !m_broken; }

    // Every event read from the server is handed here, in order. Errors are not events: they
    // only count towards sync().
    std::function<void(const xcb_generic_event_t&)> onEvent;

    // Waits for the server to have handled every request sent so far and answers how many of
    // them it refused.
    int sync();
    // Handles at once whatever events have arrived, without waiting for the event loop.
    void catchUp();
    // Shows every event that has arrived and not been handled yet, in order, without handling
    // it: what is read for this is handled in its turn, from the event loop.
    void peekUnhandled(const std::function<void(const xcb_generic_event_t&)>& look);

Q_SIGNALS:
    void lost();

private:
    XConnection(Display* display);
    void drain();
    void drainQueued();
    // Handles the events read so far, after reading the socket first when asked to.
    void handleEvents(bool read);
    xcb_generic_event_t* nextEvent(bool read);
    void broke();
    // Moves the events read so far (after reading the socket first when asked to) to the
    // pending ones, counting the errors among them.
    void keepEvents(bool read);

    friend struct XlibHandlers;

    Display* m_display = nullptr;
    xcb_connection_t* m_xcb = nullptr;
    // Events taken from XCB's queue during a round trip, to look for errors among them, or
    // looked at before their turn; they are handed on in order before anything read later.
    std::deque<xcb_generic_event_t*> m_pending;
    unsigned long m_root = 0;
    int m_xinputOpcode = 0;
    int m_xkbEventBase = 0;
    int m_errors = 0;
    bool m_broken = false;
    bool m_draining = false;
    QSocketNotifier* m_notifier = nullptr;
};
