#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <xcb/xcb.h>

// Tolvane's own connection to $DISPLAY, for the key filter: requests and events through XCB
// alone. Each event is handed over as the server's own 32 bytes: no conversion, no copy and no
// allocation beyond XCB's buffer for the event. A request whose refusal matters is sent checked
// and asked about on its own cookie; the refusals of every other request are dropped. A broken
// connection never ends the process: it is reported once through lost() and the connection stays
// unusable until it is deleted.
//
// Whoever serves the connection polls fd() and calls handleReadable() when it is readable. Any
// call that waits for an answer may read events into XCB's queue, and then the socket shows
// nothing to wait for: before the loop goes to sleep it calls handleQueued() whenever queued()
// says so, so that no event ever waits there for an unrelated one to wake the loop.
class XConnection : public QObject
{
    Q_OBJECT
public:
    // Opens $DISPLAY when it offers XTEST, XKB and XInput 2; nullptr otherwise.
    static std::unique_ptr<XConnection> open();
    ~XConnection() override;

    xcb_connection_t* xcb() const { return m_xcb; }
    xcb_window_t root() const { return m_root; }
    int fd() const { return xcb_get_file_descriptor(m_xcb); }
    unsigned xinputOpcode() const { return m_xinputOpcode; }
    unsigned xkbEventBase() const { return m_xkbEventBase; }
    bool alive() const { return !m_broken; }

    // Every event read from the server is handed here, in order. Errors are not events.
    std::function<void(const xcb_generic_event_t&)> onEvent;

    // Sends every request made so far.
    void flush();
    // Waits for the server to have handled every request sent so far.
    void sync();
    // Whether the server refused this checked request; waits for its answer.
    bool refused(xcb_void_cookie_t cookie);

    // Reads what the socket has and handles every event that has arrived.
    void handleReadable();
    // Handles the events read already, without reading the socket.
    void handleQueued();
    // Whether events have been read and not handled yet.
    bool queued();
    // Shows every event that has arrived and not been handled yet, in order, without handling
    // it: what is read for this is handled in its turn.
    void peekUnhandled(const std::function<void(const xcb_generic_event_t&)>& look);

Q_SIGNALS:
    void lost();

private:
    XConnection(xcb_connection_t* connection, xcb_window_t root);
    void handleEvents(bool read);
    xcb_generic_event_t* nextEvent(bool read);
    // Moves the events read so far (after reading the socket first when asked to) to the
    // pending ones.
    void keepEvents(bool read);
    bool checkBroken();
    void broke();

    xcb_connection_t* m_xcb = nullptr;
    // Events looked at before their turn; they are handed on in order before anything read later.
    std::deque<xcb_generic_event_t*> m_pending;
    xcb_window_t m_root = 0;
    unsigned m_xinputOpcode = 0;
    unsigned m_xkbEventBase = 0;
    bool m_broken = false;
    bool m_handling = false;
};
