#pragma once

#include <QtGlobal>
#include <array>
#include <vector>

typedef struct _XDisplay Display;

// The program's virtual key codes on the current X keymap: the keycode of each shortcut key,
// Escape and the digits, and back from a keycode to the key the listener handles.
class KeyMap
{
public:
    static constexpr quint16 noCode = 0xFFFF;

    // Reads the display's current keymap and modifier map; run again after every change.
    void load(Display* display);

    // The keycode that types this virtual key code now, or 0 when the keymap has none.
    unsigned char keycode(quint16 code) const
    {
        return code < m_keycodes.size() ? m_keycodes[code] : 0;
    }
    // The shortcut key or Escape on this keycode, or noCode for any other key.
    quint16 listenedCode(unsigned keycode) const
    {
        return keycode < m_listened.size() ? m_listened[keycode] : noCode;
    }
    // The modifier bit that Num Lock sets on this keymap (0 when it has no Num Lock).
    unsigned numLockMask() const { return m_numLockMask; }

private:
    std::array<unsigned char, 128> m_keycodes{};
    std::array<quint16, 256> m_listened{};
    unsigned m_numLockMask = 0;
};
