#pragma once

#include <vector>

class XConnection;

// Passive grabs of whole keys on the root window: a grabbed key pressed without modifiers goes
// to Tolvane alone, whatever the state of Caps Lock and Num Lock. The grabs freeze the keyboard
// (GrabModeSync): from a grabbed press until Tolvane gives the keyboard back, the server keeps
// every later key event queued, in order, for whoever was to get it. Every grab is a checked
// request, asked about on its own cookie: a key that another client holds is refused alone, and
// the others are kept.
class KeyGrabs
{
public:
    explicit KeyGrabs(XConnection& connection) : m_connection(connection) {}
    ~KeyGrabs();
    KeyGrabs(const KeyGrabs&) = delete;
    KeyGrabs& operator=(const KeyGrabs&) = delete;

    // Holds exactly these keycodes, as far as the server allows: keys no longer wanted are let
    // go, and every wanted key not yet held is asked for again. Answers the refused keycodes.
    std::vector<unsigned char> set(const std::vector<unsigned char>& keycodes,
                                   unsigned numLockMask);
    // Whether these keycodes could be grabbed now; any grabbed for the check is let go at once.
    // Answers the refused keycodes.
    std::vector<unsigned char> probe(const std::vector<unsigned char>& keycodes,
                                     unsigned numLockMask);
    bool holds(unsigned keycode) const;
    void clear();

private:
    void useNumLock(unsigned numLockMask);
    std::vector<unsigned char> grabChecked(const std::vector<unsigned char>& keycodes);
    void ungrab(unsigned char keycode);
    std::vector<unsigned> lockCombinations() const;

    XConnection& m_connection;
    std::vector<unsigned char> m_held;
    unsigned m_numLockMask = 0;
};
