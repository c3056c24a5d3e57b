#include "KeyMap.h"

#include "KeyTables.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <algorithm>

namespace
{

struct KeyName {
    quint16 code;
    KeySym keysym;
};

// Every virtual key code the program listens to or types, and the key it stands for.
constexpr std::array<KeyName, 17> keysyms{{
    {50, XK_grave},
    {48, XK_Tab},
    {97, XK_F6},
    {98, XK_F7},
    {100, XK_F8},
    {101, XK_F9},
    {53, XK_Escape},
    {29, XK_0},
    {18, XK_1},
    {19, XK_2},
    {20, XK_3},
    {21, XK_4},
    {23, XK_5},
    {22, XK_6},
    {26, XK_7},
    {28, XK_8},
    {25, XK_9},
}};

constexpr bool listened(quint16 code)
{
    return code == escapeKey || choiceIndex(code) >= 0;
}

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

// The keymap as the server has it now. Xlib's own tables are kept up to date by the change
// notices, but not always before the first lookup that follows one, and a digit typed with a
// stale keycode is another key.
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
    for (const KeyName& key : keysyms) {
        const KeyCode keycode = keymap.keycode(key.keysym);
        if (keycode == 0)
            continue;
        m_keycodes[key.code] = keycode;
        if (listened(key.code))
            m_listened[keycode] = key.code;
    }
    // A digit that shares its keycode with a key the listener handles is never typed, so the
    // program's own output can never toggle or stop a macro.
    for (quint16 digit : digits) {
        if (m_listened[m_keycodes[digit]] != noCode)
            m_keycodes[digit] = 0;
    }
    m_numLockMask = modifierMaskOf(display, keymap.keycode(XK_Num_Lock));
}
