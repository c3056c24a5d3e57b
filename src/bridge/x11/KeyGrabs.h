#pragma once

#include <vector>

class XConnection;

// Passive grabs of whole keys on the root window: a grabbed key pressed without modifiers goes
// to Tolvane alone, whatever the state of Caps Lock and Num Lock. The grabs are asynchronous, so
// no other key ever waits for Tolvane.
class KeyGrabs
{
public:
    explicit KeyGrabs(XConnection& connection) : m_connection(connection) {}
    ~KeyGrabs();
    KeyGrabs(const KeyGrabs&) = delete;
    KeyGrabs& operator=(const KeyGrabs&) = delete;

    // Grabs exactly these keycodes. False when the server refused one (another client holds
    // it); then none is held.
    bool set(const std::vector<unsigned char>& keycodes, unsigned numLockMask);
    const std::vector<unsigned char>& keycodes() const { return m_keycodes; }
    void clear();

private:
    void grab(unsigned char keycode);
    void ungrab(unsigned char keycode);
    std::vector<unsigned> lockCombinations() const;

    XConnection& m_connection;
    std::vector<unsigned char> m_keycodes;
    unsigned m_numLockMask = 0;
};
