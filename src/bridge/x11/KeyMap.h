#pragma once

#include "KeyFilter.h"

#include <QtGlobal>
#include <array>
#include <bitset>
#include <string>
#include <vector>

typedef struct xcb_connection_t xcb_connection_t;

// The keys of an X keymap, as KeyMap reads them from the server.
struct KeymapKeys {
    // How an XKB key type picks a level: by the modifiers it looks at, each combination it
    // names gives its level, and every other combination the first.
    struct Type {
        struct Entry {
            unsigned mods = 0;
            unsigned level = 0;
        };
        unsigned mods = 0;
        std::vector<Entry> entries;
    };
    struct Key {
        unsigned keycode = 0;
        // The key's place on the keyboard: its XKB key name ("TLDE", "AE01") and any aliases.
        std::vector<std::string> names;
        // What it types without modifiers in the active group.
        unsigned long unshifted = 0;
        // Every column of its core mapping.
        std::vector<unsigned long> keysyms;
        // What it types at each level in the active group, and the type that picks the level.
        std::vector<unsigned long> levels;
        Type type;
        // Whether the modifier map has it.
        bool modifier = false;
    };
    // In keycode order.
    std::vector<Key> keys;
    // The first key of Shift in the modifier map, or 0.
    unsigned shift = 0;
};

// The program's virtual key codes on the current X keymap: the keycode of each shortcut key,
// Escape and the digits, and back from a keycode to the key the listener handles.
//
// The shortcuts are places on the keyboard, found by their XKB key names, so that on any layout
// they are the keys the user sees and no other key is ever taken. Escape is every key that types
// Escape unshifted, so a Caps Lock made into Escape stops too. The digits are typed by the keys
// that type their keysyms in the active group: unshifted where a key does, else from a spare
// keycode that the output makes type the digit alone, and with Shift only where the keymap has
// no spare keycode.
class KeyMap
{
public:
    // What a tick presses to type a digit: its key, and the Shift key around it (or 0).
    struct Stroke {
        unsigned char keycode = 0;
        unsigned char shift = 0;
    };
    // A spare keycode, and the one keysym it is made to type.
    struct Spare {
        unsigned char keycode = 0;
        unsigned long keysym = 0;
    };

    // Reads the display's current keymap, active group and modifier map; run again after every
    // change of any of them.
    void load(xcb_connection_t* connection);
    void build(const KeymapKeys& keymap);

    // The keycode that types this virtual key code now, or 0 when the keymap has none. For
    // Escape, the first of its keys.
    unsigned char keycode(quint16 code) const
    {
        return code < m_keycodes.size() ? m_keycodes[code] : 0;
    }
    // How to type the digit with this virtual key code while these X modifiers are in effect:
    // with Shift around its key when that types the digit and the key alone does not. Shift
    // already down is never pressed again, and where neither types the digit (the user holds
    // AltGr) the key goes alone. Where Shift is wanted, a spare keycode types the digit instead
    // wherever the keymap has one (spareFor()).
    Stroke digitStroke(quint16 code, unsigned modifiers) const;
    // Where to type the digit with this virtual key code from when digitStroke() wants Shift:
    // `held`, the spare keycode the output has made type a keysym, while the keymap shows it
    // typing that keysym and nothing else; else the highest keycode that types nothing in any
    // group and is no modifier or listened key. Its keycode is 0 when the keymap has none.
    Spare spareFor(quint16 code, Spare held) const;
    // The shortcut key or Escape on this keycode, or KeyFilter::noCode for any other key.
    quint16 listenedCode(unsigned keycode) const
    {
        return keycode < m_listened.size() ? m_listened[keycode] : KeyFilter::noCode;
    }
    // The modifier bit that Num Lock sets on this keymap (0 when it has no Num Lock).
    unsigned numLockMask() const { return m_numLockMask; }
    // The keyboard group the keymap was read for.
    unsigned group() const { return m_group; }

private:
    void placeDigit(std::size_t digit, const KeymapKeys& keymap);
    void placeSpare(const KeymapKeys& keymap);

    std::array<unsigned char, 128> m_keycodes{};
    std::array<quint16, 256> m_listened{};
    // For each digit, whether its key types it under each X modifier state.
    std::array<std::bitset<256>, 10> m_digitTypedAt{};
    // For each keycode, the one keysym it has (as many times as it likes) and no other; NoSymbol
    // for a key with none or with several.
    std::array<unsigned long, 256> m_soleKeysym{};
    unsigned char m_spare = 0;
    unsigned char m_shift = 0;
    unsigned m_numLockMask = 0;
    unsigned m_group = 0;
};
