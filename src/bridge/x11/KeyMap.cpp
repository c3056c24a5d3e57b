#include "KeyMap.h"

#include "KeyTables.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <algorithm>

namespace
{

// The X key of each shortcut choice and of each digit, in the order of those tables.
constexpr std::array<KeySym, choices.size()> choiceKeysyms{XK_grave, XK_Tab, XK_F6,
                                                           XK_F7,    XK_F8,  XK_F9};
constexpr std::array<KeySym, digits.size()> digitKeysyms{XK_0, XK_1, XK_2, XK_3, XK_4,
                                                         XK_5, XK_6, XK_7, XK_8, XK_9};

unsigned modifierMaskOf(Display* display, KeyCode target)
{
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return 0;
    unsigned mask = 0;
    for (int modifier = 0; modifier < 8 && target != 0; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[modifier * map->max_keypermod + i] == target)
                mask = 1u << modifier;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// The keymap as the server has it now, asked for at every change notice. Xlib's own tables are
// never told of a change on this connection (its events are read through XCB), and a digit typed
// with a stale keycode is another key.
class ServerKeymap
{
public:
    explicit ServerKeymap(Display* display)
    {
        XDisplayKeycodes(display, &m_min, &m_max);
        m_keysyms = XGetKeyboardMapping(display, static_cast<KeyCode>(m_min), m_max - m_min + 1,
                                        &m_perKeycode);
    }
    ~ServerKeymap()
    {
        if (m_keysyms)
            XFree(m_keysyms);
    }
    ServerKeymap(const ServerKeymap&) = delete;
    ServerKeymap& operator=(const ServerKeymap&) = delete;

    // The keycode that has this keysym, looked for as XKeysymToKeycode does: the unshifted
    // column of every key first, then the next column.
    KeyCode keycode(KeySym keysym) const
    {
        if (!m_keysyms)
            return 0;
        for (int column = 0; column < m_perKeycode; ++column) {
            for (int keycode = m_min; keycode <= m_max; ++keycode) {
                if (m_keysyms[(keycode - m_min) * m_perKeycode + column] == keysym)
                    return static_cast<KeyCode>(keycode);
            }
        }
        return 0;
    }

private:
    int m_min = 0;
    int m_max = 0;
    int m_perKeycode = 0;
    KeySym* m_keysyms = nullptr;
};

} // namespace

void KeyMap::load(Display* display)
{
    const ServerKeymap keymap(display);
    m_keycodes.fill(0);
    m_listened.fill(noCode);
    const auto place = [&](quint16 code, KeySym keysym, bool listened) {
        const KeyCode keycode = keymap.keycode(keysym);
        m_keycodes[code] = keycode;
        if (listened && keycode != 0)
            m_listened[keycode] = code;
    };
    for (std::size_t i = 0; i < choices.size(); ++i)
        place(choices[i].code, choiceKeysyms[i], true);
    place(escapeKey, XK_Escape, true);
    for (std::size_t digit = 0; digit < digits.size(); ++digit)
        place(digits[digit], digitKeysyms[digit], false);
    // A digit that shares its keycode with a key the listener handles is never typed, so the
    // program's own output can never toggle or stop a macro.
    for (quint16 digit : digits) {
        if (m_listened[m_keycodes[digit]] != noCode)
            m_keycodes[digit] = 0;
    }
    m_numLockMask = modifierMaskOf(display, keymap.keycode(XK_Num_Lock));
}
