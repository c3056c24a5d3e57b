#include "KeyGrabs.h"

#include "XConnection.h"

#include <X11/Xlib.h>
#include <algorithm>

namespace
{

bool contains(const std::vector<unsigned char>& keycodes, unsigned keycode)
{
    return std::find(keycodes.begin(), keycodes.end(), keycode) != keycodes.end();
}

} // namespace

KeyGrabs::~KeyGrabs()
{
    clear();
}

std::vector<unsigned char> KeyGrabs::set(const std::vector<unsigned char>& keycodes,
                                         unsigned numLockMask)
{
    useNumLock(numLockMask);
    std::vector<unsigned char> kept;
    for (unsigned char keycode : m_held) {
        if (contains(keycodes, keycode))
            kept.push_back(keycode);
        else
            ungrab(keycode);
    }
    m_held = kept;
    std::vector<unsigned char> refused;
    for (unsigned char keycode : keycodes) {
        if (contains(m_held, keycode))
            continue;
        if (grabChecked(keycode))
            m_held.push_back(keycode);
        else
            refused.push_back(keycode);
    }
    return refused;
}

std::vector<unsigned char> KeyGrabs::probe(const std::vector<unsigned char>& keycodes,
                                           unsigned numLockMask)
{
    useNumLock(numLockMask);
    std::vector<unsigned char> refused;
    for (unsigned char keycode : keycodes) {
        if (contains(m_held, keycode))
            continue;
        if (grabChecked(keycode))
            ungrab(keycode);
        else
            refused.push_back(keycode);
    }
    return refused;
}

// The lock combinations depend on the keymap: a new Num Lock starts again from nothing.
void KeyGrabs::useNumLock(unsigned numLockMask)
{
    if (numLockMask == m_numLockMask)
        return;
    clear();
    m_numLockMask = numLockMask;
}

bool KeyGrabs::holds(unsigned keycode) const
{
    return contains(m_held, keycode);
}

void KeyGrabs::clear()
{
    for (unsigned char keycode : m_held)
        ungrab(keycode);
    m_held.clear();
}

// One round trip per key, so a refusal is known at once and names its key.
bool KeyGrabs::grabChecked(unsigned char keycode)
{
    if (!m_connection.alive())
        return false;
    grab(keycode);
    if (m_connection.sync() == 0)
        return true;
    // Whatever part of it was granted goes back: the key is another client's.
    ungrab(keycode);
    return false;
}

std::vector<unsigned> KeyGrabs::lockCombinations() const
{
    if (m_numLockMask == 0 || m_numLockMask == LockMask)
        return {0, LockMask};
    return {0, LockMask, m_numLockMask, LockMask | m_numLockMask};
}

void KeyGrabs::grab(unsigned char keycode)
{
    for (unsigned locks : lockCombinations())
        XGrabKey(m_connection.display(), keycode, locks, m_connection.root(), False, GrabModeAsync,
                 GrabModeSync);
}

void KeyGrabs::ungrab(unsigned char keycode)
{
    if (!m_connection.alive())
        return;
    for (unsigned locks : lockCombinations())
        XUngrabKey(m_connection.display(), keycode, locks, m_connection.root());
}
