#pragma once

#include <QtGlobal>
#include <array>
#include <string_view>

// Key codes are the virtual key codes of the ANSI keyboard layout. Settings, presets and their
// JSON keep these codes on every platform; each input backend maps them to its own keys.

struct ShortcutChoice {
    std::string_view name;
    quint16 code;
};

// Tag of every synthetic event, for backends whose events can carry one.
inline constexpr qint64 marker = 0x546f6c76616e6521; // "Tolvane!"

// The keys a macro can be toggled with; a shortcut pop-up's item index is an index here.
inline constexpr std::array<ShortcutChoice, 6> choices{{
    {"Backtick `", 50},
    {"Tab", 48},
    {"F6", 97},
    {"F7", 98},
    {"F8", 100},
    {"F9", 101},
}};

// digits[d] is the key that types the digit d on the main keyboard row.
inline constexpr std::array<quint16, 10> digits{29, 18, 19, 20, 21, 23, 22, 26, 28, 25};

inline constexpr quint16 escapeKey = 53;

// Index into choices of the entry with this code, or -1.
constexpr int choiceIndex(quint16 code)
{
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].code == code)
            return static_cast<int>(i);
    }
    return -1;
}
