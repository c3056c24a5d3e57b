#pragma once

#include <QList>
#include <QtGlobal>
#include <array>
#include <bitset>
#include <optional>

// What becomes of each key event a backend sees, in one place for every backend: which keys are
// shortcuts, what makes a key modified, what is held and when a held shortcut ends. A backend
// translates its events into KeyEvent and carries out the Decision; it keeps no rule of its own.
//
// An event is either withheld from the desktop until it is passed on (a grabbed keyboard, a
// grabbed press) or seen on its way there (a keyboard that is not taken, a raw event). The press
// of a watched shortcut without Shift, Control, Alt or Super, withheld and typed while Tolvane is
// not in front, is the engine's; from then on the key is held, and its repeats and release are
// the engine's too, withheld or seen, in front or not. Escape goes on and the engine hears its
// presses. Every other key goes on untouched. Pure bookkeeping, so that it can be checked
// without a server or a kernel.
class KeyFilter
{
public:
    // The backend's own numbers for keys (kernel key codes, X keycodes) are below this.
    static constexpr unsigned keyLimit = 0x300;
    // The code of a key that is none of the keys the engine knows.
    static constexpr quint16 noCode = 0xFFFF;

    enum class Action { Press, Repeat, Release };

    // The modifier state a backend reads with an event. Caps Lock and Num Lock are known but
    // never make a key modified.
    enum Modifier : unsigned {
        Shift = 1u << 0,
        Control = 1u << 1,
        Alt = 1u << 2,
        Super = 1u << 3,
        CapsLock = 1u << 4,
        NumLock = 1u << 5,
    };

    struct KeyEvent {
        // The backend's number for the key, below keyLimit.
        unsigned key;
        // The engine's virtual key code of the key (a shortcut choice, Escape, a modifier key),
        // or noCode.
        quint16 code;
        Action action;
        // Modifiers down with the event as far as the backend knows them; modifier keys the
        // filter has seen go down count as well.
        unsigned modifiers = 0;
        // Withheld from the desktop unless the decision passes it on.
        bool withheld = false;
        bool tolvaneActive = false;
        // Typed while the process was stopped.
        bool late = false;
    };

    // A key event for Engine::handle, in the engine's virtual key codes.
    struct EngineKey {
        quint16 code;
        bool down;
        bool repeated;
        bool modified;
    };

    struct Decision {
        // A withheld event goes on to the desktop.
        bool passOn = false;
        std::optional<EngineKey> engine;
        // This press made its shortcut held; this release ended a held shortcut.
        bool held = false;
        bool released = false;
    };

    // The virtual key codes of the modifier keys: Shift, Control, Option and Command, each on
    // either side, and Caps Lock, which makes nothing modified.
    static constexpr quint16 leftShift = 56, rightShift = 60, leftControl = 59, rightControl = 62,
                             leftAlt = 58, rightAlt = 61, leftSuper = 55, rightSuper = 54,
                             capsLock = 57;

    // Only the shortcut choices can be shortcuts: never Escape, a digit or any other key.
    static bool isShortcut(quint16 code);
    // Shift, Control, Alt or Super among these.
    static bool modifies(unsigned modifiers);

    // The shortcuts to take from now on: the engine's watched keys. Keys held stay held until
    // they are released.
    void watch(const QList<quint16>& shortcuts);
    // The shortcuts watched now, in the order given: the keys a backend takes.
    const QList<quint16>& shortcuts() const { return m_shortcuts; }

    Decision key(const KeyEvent& event);

    // Whether this key (the backend's number) is a held shortcut.
    bool holds(unsigned key) const { return key < keyLimit && m_held.test(key); }
    bool holdsAny() const { return m_held.any(); }
    // Forgets every held key, whose releases may never come (the keyboard is gone).
    void forgetHeld() { m_held.reset(); }

    // The keys passed on down and not passed on up yet. When nothing is withheld any more they
    // have to be released where they went, since their own releases will not come that way.
    const std::bitset<keyLimit>& passedOnDown() const { return m_passedOnDown; }
    void forgetPassedOn() { m_passedOnDown.reset(); }

private:
    static unsigned modifierOf(quint16 code);
    bool modified(unsigned modifiers) const;
    bool dropped(const KeyEvent& event);
    void track(const KeyEvent& event, bool passedOn);

    QList<quint16> m_shortcuts;
    std::bitset<keyLimit> m_held;
    std::array<quint16, keyLimit> m_heldCode{};
    std::bitset<keyLimit> m_modifiersDown;
    std::bitset<keyLimit> m_passedOnDown;
    std::bitset<keyLimit> m_droppedDown;
};
