#pragma once

#include "KeyGrabs.h"
#include "KeyMap.h"

#include <QObject>
#include <array>
#include <functional>

class Engine;
class XConnection;
typedef union _XEvent XEvent;

// The global key filter. The enabled macros' shortcut keys are grabbed on the root window, so
// their presses come to Tolvane alone; XInput 2 raw events show Escape and the key-ups of held
// shortcuts without taking them from anyone. Each key event is handed to Engine::handle once.
class KeyListener : public QObject
{
    Q_OBJECT
public:
    KeyListener(Engine& engine, XConnection& connection, std::function<bool()> active,
                QObject* parent = nullptr);
    ~KeyListener() override;

    // Starts listening; false when the shortcut keys cannot be grabbed.
    bool start();
    // Keeps the grabs in step with the engine's keys and enable flags and with whether Tolvane
    // is active. Regrabs only when that set changed.
    void follow();
    const KeyMap& keyMap() const { return m_keyMap; }

Q_SIGNALS:
    // A later regrab was refused: the listener no longer works.
    void refused();

private:
    void selectEvents(bool on);
    void selectRawKeys(bool on);
    void followHeldKeys();
    void handleEvent(XEvent& event);
    void keyEvent(XEvent& event);
    void trackGrab(unsigned keycode, bool down);
    void rawKeyEvent(XEvent& event);
    void xkbEvent(XEvent& event);
    void keymapChanged();
    void filter(quint16 code, bool down, bool repeated, bool modified);
    bool modified(unsigned state) const;
    std::vector<unsigned char> wantedGrabs() const;
    void releaseKeyboard();

    Engine& m_engine;
    XConnection& m_connection;
    std::function<bool()> m_active;
    KeyMap m_keyMap;
    KeyGrabs m_grabs;
    // The key whose grabbed press made the keyboard Tolvane's until its release: meanwhile
    // every key event comes as a core event, otherwise only the grabbed presses do.
    unsigned m_grabbingKey = 0;
    // The request that gave the keyboard back last.
    unsigned long m_keyboardReleasedAt = 0;
    // Whether the last press of each keycode was an automatic repeat (from its raw event).
    std::array<bool, 256> m_repeated{};
    unsigned m_modifiers = 0;
    bool m_rawReleases = false;
};
