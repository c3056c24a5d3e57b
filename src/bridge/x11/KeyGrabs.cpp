#include "KeyGrabs.h"

#include "XConnection.h"

#include <X11/Xlib.h>

KeyGrabs::~KeyGrabs()
{
    clear();
}

bool KeyGrabs::set(const std::vector<unsigned char>& keycodes, unsigned numLockMask)
{
    if (keycodes == m_keycodes && numLockMask == m_numLockMask)
        return true;
    clear();
    m_numLockMask = numLockMask;
    m_keycodes = keycodes;
    for (unsigned char keycode : m_keycodes)
        grab(keycode);
    if (m_connection.sync() == 0)
        return true;
    clear();
    return false;
}

void KeyGrabs::clear()
{
    if (m_keycodes.empty())
        return;
    for (unsigned char keycode : m_keycodes)
        ungrab(keycode);
    m_keycodes.clear();
    m_connection.sync();
}

std::vector<unsigned> KeyGrabs::lockCombinations() const
{
    if (m_numLockMask == 0 || m_numLockMask == LockMask)
        return {0, LockMask};
    return {0, LockMask, m_numLockMask, LockMask | m_numLockMask};
}

void KeyGrabs::grab(unsigned char keycode)
{
    if (!m_connection.alive())
        return;
    for (unsigned locks : lockCombinations())
        XGrabKey(m_connection.display(), keycode, locks, m_connection.root(), False, GrabModeAsync,
                 GrabModeAsync);
}

void KeyGrabs::ungrab(unsigned char keycode)
{
    if (!m_connection.alive())
        return;
    for (unsigned locks : lockCombinations())
        XUngrabKey(m_connection.display(), keycode, locks, m_connection.root());
}
