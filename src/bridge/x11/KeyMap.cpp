#include "KeyMap.h"

#include "KeyTables.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cstring>
#include <string_view>

namespace
{

// The place on the keyboard of each shortcut choice, in the order of that table: the key left
// of 1, Tab, F6 to F9.
constexpr std::array<std::string_view, choices.size()> choiceKeyNames{"TLDE", "TAB",  "FK06",
                                                                      "FK07", "FK08", "FK09"};
// The X key of each digit, in the order of that table.
constexpr std::array<KeySym, digits.size()> digitKeysyms{XK_0, XK_1, XK_2, XK_3, XK_4,
                                                         XK_5, XK_6, XK_7, XK_8, XK_9};

unsigned keycodeNamed(const KeymapKeys& keymap, std::string_view name)
{
    for (const KeymapKeys::Key& key : keymap.keys) {
        if (std::find(key.names.begin(), key.names.end(), name) != key.names.end())
            return key.keycode;
    }
    return 0;
}

// The key that has this keysym, looked for as XKeysymToKeycode does: the first column of every
// key first, then the next column.
unsigned keycodeTyping(const KeymapKeys& keymap, KeySym keysym)
{
    for (std::size_t column = 0;; ++column) {
        bool more = false;
        for (const KeymapKeys::Key& key : keymap.keys) {
            if (column < key.keysyms.size()) {
                if (key.keysyms[column] == keysym)
                    return key.keycode;
                more = true;
            }
        }
        if (!more)
            return 0;
    }
}

// A key name of the server's: up to four characters, not always ended by a NUL.
std::string keyName(const char* name)
{
    return std::string(name, strnlen(name, XkbKeyNameLength));
}

void addAliases(KeymapKeys& keymap, const XkbNamesRec& names)
{
    for (int i = 0; names.key_aliases && i < names.num_key_aliases; ++i) {
        const std::string real = keyName(names.key_aliases[i].real);
        for (KeymapKeys::Key& key : keymap.keys) {
            if (!key.names.empty() && key.names.front() == real)
                key.names.push_back(keyName(names.key_aliases[i].alias));
        }
    }
}

// The keymap as the server has it now, asked for at every change notice. Xlib's own tables are
// never told of a change on this connection (its events are read through XCB), and a digit typed
// with a stale keycode is another key.
KeymapKeys readKeymap(Display* display, unsigned group)
{
    KeymapKeys keymap;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb)
        return keymap;
    const bool named = XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success &&
                       xkb->names && xkb->names->keys;
    int perKeycode = 0;
    KeySym* core = XGetKeyboardMapping(display, xkb->min_key_code,
                                       xkb->max_key_code - xkb->min_key_code + 1, &perKeycode);
    for (unsigned keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        KeymapKeys::Key key;
        key.keycode = keycode;
        if (named)
            key.names.push_back(keyName(xkb->names->keys[keycode].name));
        unsigned modifiers = 0;
        KeySym unshifted = NoSymbol;
        if (XkbTranslateKeyCode(xkb, static_cast<KeyCode>(keycode), XkbBuildCoreState(0, group),
                                &modifiers, &unshifted))
            key.unshifted = unshifted;
        if (core) {
            const KeySym* columns = core + (keycode - xkb->min_key_code) * unsigned(perKeycode);
            key.keysyms.assign(columns, columns + perKeycode);
        }
        keymap.keys.push_back(std::move(key));
    }
    if (named)
        addAliases(keymap, *xkb->names);
    if (core)
        XFree(core);
    XkbFreeKeyboard(xkb, 0, True);
    return keymap;
}

unsigned activeGroup(Display* display)
{
    XkbStateRec state;
    return XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
}

unsigned modifierMaskOf(Display* display, unsigned target)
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

} // namespace

void KeyMap::load(Display* display)
{
    m_group = activeGroup(display);
    const KeymapKeys keymap = readKeymap(display, m_group);
    build(keymap);
    m_numLockMask = modifierMaskOf(display, keycodeTyping(keymap, XK_Num_Lock));
}

void KeyMap::build(const KeymapKeys& keymap)
{
    m_keycodes.fill(0);
    m_listened.fill(noCode);
    const auto place = [&](quint16 code, unsigned keycode, bool listened) {
        if (keycode >= m_listened.size())
            return;
        if (m_keycodes[code] == 0)
            m_keycodes[code] = static_cast<unsigned char>(keycode);
        if (listened && keycode != 0)
            m_listened[keycode] = code;
    };
    for (std::size_t i = 0; i < choices.size(); ++i)
        place(choices[i].code, keycodeNamed(keymap, choiceKeyNames[i]), true);
    // After the shortcuts: a shortcut's key that types Escape is Escape, which always goes on.
    for (const KeymapKeys::Key& key : keymap.keys) {
        if (key.unshifted == XK_Escape)
            place(escapeKey, key.keycode, true);
    }
    for (std::size_t digit = 0; digit < digits.size(); ++digit)
        place(digits[digit], keycodeTyping(keymap, digitKeysyms[digit]), false);
    // A digit that shares its keycode with a key the listener handles is never typed, so the
    // program's own output can never toggle or stop a macro.
    for (quint16 digit : digits) {
        if (m_listened[m_keycodes[digit]] != noCode)
            m_keycodes[digit] = 0;
    }
}
