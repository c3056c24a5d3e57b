#pragma once

#include "KeyFilter.h"
#include "KeyTables.h"

#include <array>
#include <linux/input-event-codes.h>

// The program's virtual key codes as the kernel's key codes: the shortcut choices, Escape and
// the digits of the main row, beside their tables. A kernel key code names a position on the
// keyboard, not a symbol: the layout decides what it types.

inline constexpr std::array<unsigned short, choices.size()> choiceKeys{KEY_GRAVE, KEY_TAB, KEY_F6,
                                                                       KEY_F7,    KEY_F8,  KEY_F9};
inline constexpr std::array<unsigned short, digits.size()> digitKeys{
    KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};

// The kernel key of a shortcut choice, Escape or a digit; 0 for any other code.
constexpr unsigned short kernelKey(quint16 code)
{
    if (code == escapeKey)
        return KEY_ESC;
    if (const int choice = choiceIndex(code); choice >= 0)
        return choiceKeys[static_cast<std::size_t>(choice)];
    for (std::size_t digit = 0; digit < digits.size(); ++digit) {
        if (digits[digit] == code)
            return digitKeys[digit];
    }
    return 0;
}

// The engine's virtual key code of a kernel key that the filter tells apart: a shortcut choice,
// Escape or a modifier key; KeyFilter::noCode for any other key.
constexpr quint16 virtualCode(unsigned short key)
{
    switch (key) {
    case KEY_ESC:
        return escapeKey;
    case KEY_LEFTSHIFT:
        return KeyFilter::leftShift;
    case KEY_RIGHTSHIFT:
        return KeyFilter::rightShift;
    case KEY_LEFTCTRL:
        return KeyFilter::leftControl;
    case KEY_RIGHTCTRL:
        return KeyFilter::rightControl;
    case KEY_LEFTALT:
        return KeyFilter::leftAlt;
    case KEY_RIGHTALT:
        return KeyFilter::rightAlt;
    case KEY_LEFTMETA:
        return KeyFilter::leftSuper;
    case KEY_RIGHTMETA:
        return KeyFilter::rightSuper;
    case KEY_CAPSLOCK:
        return KeyFilter::capsLock;
    default:
        break;
    }
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choiceKeys[i] == key)
            return choices[i].code;
    }
    return KeyFilter::noCode;
}
