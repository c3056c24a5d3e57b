#pragma once

#include <QList>
#include <QtGlobal>
#include <initializer_list>
#include <linux/input-event-codes.h>

// One EV_KEY event as evdev carries it: a key code and 1 for a press, 0 for a release, 2 for a
// repeat.
struct KeyEvent {
    quint16 code = 0;
    qint32 value = 0;

    static KeyEvent press(quint16 code) { return {code, 1}; }
    static KeyEvent release(quint16 code) { return {code, 0}; }
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Writes each event to a uinput or event device with a SYN_REPORT after it, as a keyboard
// reports one key at a time. False when a write fails (errno says why).
bool writeKeyEvents(int fd, const QList<KeyEvent>& events);

// A press and a release of each key in turn, as typing them gives.
QList<KeyEvent> taps(std::initializer_list<quint16> codes);

// The 26 letter keys, A to Z; their codes follow the keyboard's rows, not the alphabet.
inline constexpr quint16 letterKeys[] = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};

// For QtTest's messages: "press 30".
char* toString(const KeyEvent& event);
