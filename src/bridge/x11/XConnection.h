#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;
typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

// Tolvane's own Xlib connection to $DISPLAY, read on the main thread. A broken connection never
// ends the process (Xlib's default would): it is reported once through lost() and the
// connection stays unusable until it is deleted.
//
// Any Xlib call that talks to the server (a flush, a round trip) may read events into Xlib's
// queue, and then the socket shows nothing to wait for. So before the event loop goes to sleep
// the queue is always emptied: no event ever waits there for an unrelated one to wake us.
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

    // Every event read from the server is handed here, in order.
    std::function<void(XEvent&)> onEvent;

    // Waits for the server to have handled every request sent so far and answers how many of
    // them it refused.
    int sync();
    // Handles at once whatever events have arrived, without waiting for the event loop.
    void catchUp();

Q_SIGNALS:
    void lost();

private:
    XConnection(Display* display);
    void drain();
    void drainQueued();
    void broke();

    friend struct XlibHandlers;

    Display* m_display = nullptr;
    unsigned long m_root = 0;
    int m_xinputOpcode = 0;
    int m_xkbEventBase = 0;
    int m_errors = 0;
    bool m_broken = false;
    bool m_draining = false;
    QSocketNotifier* m_notifier = nullptr;
};
