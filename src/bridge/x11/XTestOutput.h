#pragma once

#include "KeyMap.h"

#include <QObject>
#include <memory>

class QSocketNotifier;
typedef struct xcb_connection_t xcb_connection_t;

// The connection that posts Tolvane's synthetic input through XTEST. It selects no events, so a
// tick is one write that waits for no answer and reads nothing; the little the server sends
// every client anyway (keymap notices) is read and dropped when the event loop is free. A break
// is reported once through lost().
class XTestOutput : public QObject
{
    Q_OBJECT
public:
    // Connects to $DISPLAY when it offers XTEST; nullptr otherwise.
    static std::unique_ptr<XTestOutput> open();
    ~XTestOutput() override;

    bool alive() const { return !m_broken; }
    // A press and release of the key, inside a press and release of Shift when a Shift
    // keycode is given (only on a keymap with no spare keycode for the digit); and of the left
    // button where the pointer is. Each call is one write, so a Shift pressed here is released
    // in the same write.
    void typeKey(unsigned char keycode, unsigned char shift = 0);
    void click();
    // Both, the key's first; no key when the keycode is 0.
    void typeKeyAndClick(unsigned char keycode, unsigned char shift = 0);
    // Makes a spare keycode type this keysym alone: one level, in every group and under any
    // modifiers. The mapping is a request on this connection, so every key sent after it is
    // typed on it; this returns once the server has applied it. When the output closes, the
    // keycode types nothing again if it still types this keysym alone.
    void mapSpare(KeyMap::Spare spare);
    // The spare keycode mapped last, and its keysym; a keycode of 0 when there is none.
    KeyMap::Spare spare() const { return m_spare; }

Q_SIGNALS:
    void lost();

private:
    explicit XTestOutput(xcb_connection_t* connection);
    void strike(unsigned char keycode, unsigned char shift);
    void press(unsigned char type, unsigned char detail);
    void flush();
    void giveSpareBack();
    void dropEvents();
    void broke();

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    bool m_broken = false;
    KeyMap::Spare m_spare;
};
