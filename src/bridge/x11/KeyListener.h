#pragma once

#include "KeyFilter.h"
#include "KeyGrabs.h"
#include "KeyMap.h"
#include "RetryPause.h"

#include <QList>
#include <QObject>
#include <array>
#include <functional>
#include <xcb/xcb.h>

class Engine;
class XConnection;
struct WatchedKeys;

// The keyboard listener on X. The enabled macros' shortcut keys are grabbed on the root window,
// so their presses come to Tolvane alone; XInput 2 raw events show Escape and the key-ups of held
// shortcuts without taking them from anyone. Each of these events goes to the KeyFilter once, as
// a grabbed press withheld or a raw event seen, and the listener carries out its decision: the
// keyboard given back or the press played on, and the engine told.
//
// The server hands a raw event to every client that asked for it before it writes the key to
// the application in front, so they are asked for only while needed: presses while Escape has a
// macro to stop, releases while a shortcut is down. An idle Tolvane delays no key.
//
// A grabbed press freezes the keyboard: the server keeps every later key event queued until
// Tolvane gives the keyboard back, which it does before anything else, and the queue then goes
// on to the application in front, in order and with its own modifiers. No key is ever typed
// again. Only the user's keys count: the bridge hands over no event that another client sent
// with XSendEvent.
class KeyListener : public QObject
{
    Q_OBJECT
public:
    KeyListener(Engine& engine, XConnection& connection, std::function<bool()> active,
                QObject* parent = nullptr);
    ~KeyListener() override;

    void start();
    // Takes these shortcut keys (virtual key codes) from now on, as far as the server allows,
    // and watches Escape when asked to.
    void watch(const WatchedKeys& keys);
    // Keeps the grabs in step with the shortcuts and with whether Tolvane is active; asks
    // again, at most once a second, for a key another client holds.
    void follow();
    void handleEvent(const xcb_generic_event_t& event);
    // Looks, just before a tick goes out, at the events that have arrived and are not handled
    // yet, handling none of them. A keymap notice among them is taken in at once, so that a
    // digit is never typed by a key that no longer types it. False when an Escape press is among
    // them: the macros stop as soon as the loop reaches it, so no tick may go out after it, even
    // when the loop has come to the timer first.
    bool readyForTick();
    const KeyMap& keyMap() const { return m_keyMap; }
    // Reads the keymap again at once, as at a change notice, and the grabs follow.
    void keymapChanged();
    // The X modifiers in effect as of the last event read from the server, for the tick that
    // readyForTick() has let go out.
    unsigned tickModifiers() const { return m_tickModifiers; }
    // The enabled shortcuts (virtual key codes) that another client holds for itself.
    const QList<quint16>& takenKeys() const { return m_takenKeys; }

Q_SIGNALS:
    void takenKeysChanged();

private:
    void selectEvents(bool on);
    void followRawEvents();
    bool selectRawEvents(bool presses, bool releases);
    void shortcutPressed(unsigned keycode, unsigned state);
    void watchQueuedKeys(bool newlyHeld);
    void giveKeyboardBack(bool taken);
    void rawKeyEvent(const xcb_generic_event_t& event);
    bool changesKeyMap(const xcb_generic_event_t& event) const;
    bool isEscapePress(const xcb_generic_event_t& event) const;
    bool isStateNotice(const xcb_generic_event_t& event) const;
    void carryOut(const KeyFilter::Decision& decision);
    // The filter's modifiers in an X modifier state.
    unsigned modifiers(unsigned state) const;
    std::vector<unsigned char> shortcutKeycodes() const;
    void setTaken(const std::vector<unsigned char>& keycodes);
    xcb_connection_t* xcb() const;

    Engine& m_engine;
    XConnection& m_connection;
    std::function<bool()> m_active;
    KeyMap m_keyMap;
    KeyGrabs m_grabs;
    KeyFilter m_filter;
    // What the grabs were last set for, and when a refused key was last asked for.
    std::vector<unsigned char> m_shortcuts;
    bool m_wasActive = false;
    bool m_followed = false;
    RetryPause m_retry;
    std::vector<unsigned char> m_taken;
    QList<quint16> m_takenKeys;
    // Whether the last press of each keycode was an automatic repeat (from its raw event).
    std::array<bool, 256> m_repeated{};
    unsigned m_modifiers = 0;
    unsigned m_tickModifiers = 0;
    bool m_escapeWatched = false;
    // The raw events asked for now.
    bool m_rawPresses = false;
    bool m_rawReleases = false;
};
