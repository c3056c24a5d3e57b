#include "KeyGrabs.h"

#include "XConnection.h"

#include <algorithm>
#include <xcb/xcb.h>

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
    std::vector<unsigned char> wanted;
    for (unsigned char keycode : keycodes) {
        if (!contains(m_held, keycode))
            wanted.push_back(keycode);
    }
    const std::vector<unsigned char> refused = grabChecked(wanted);
    for (unsigned char keycode : wanted) {
        if (!contains(refused, keycode))
            m_held.push_back(keycode);
    }
    m_connection.flush();
    return refused;
}

std::vector<unsigned char> KeyGrabs::probe(const std::vector<unsigned char>& keycodes,
                                           unsigned numLockMask)
{
    useNumLock(numLockMask);
    std::vector<unsigned char> tried;
    for (unsigned char keycode : keycodes) {
        if (!contains(m_held, keycode))
            tried.push_back(keycode);
    }
    const std::vector<unsigned char> refused = grabChecked(tried);
    for (unsigned char keycode : tried) {
        if (!contains(refused, keycode))
            ungrab(keycode);
    }
    m_connection.flush();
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
    m_connection.flush();
}

// Every grab goes out before the first answer is awaited, so all of them cost one round trip;
// each refusal still comes back on its own request's cookie and names its key.
std::vector<unsigned char> KeyGrabs::grabChecked(const std::vector<unsigned char>& keycodes)
{
    if (!m_connection.alive())
        return keycodes;
    const std::vector<unsigned> combinations = lockCombinations();
    std::vector<xcb_void_cookie_t> cookies;
    for (unsigned char keycode : keycodes) {
        for (unsigned locks : combinations)
            cookies.push_back(xcb_grab_key_checked(m_connection.xcb(), 0, m_connection.root(),
                                                   static_cast<uint16_t>(locks), keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
    }
    std::vector<unsigned char> refused;
    for (std::size_t key = 0; key < keycodes.size(); ++key) {
        bool granted = true;
        // Every cookie is asked about, so that no answer is left waiting.
        for (std::size_t i = 0; i < combinations.size(); ++i)
            granted = !m_connection.refused(cookies[key * combinations.size() + i]) && granted;
        if (!granted) {
            // Whatever part of it was granted goes back: the key is another client's.
            ungrab(keycodes[key]);
            refused.push_back(keycodes[key]);
        }
    }
    return refused;
}

std::vector<unsigned> KeyGrabs::lockCombinations() const
{
    constexpr unsigned capsLock = XCB_MOD_MASK_LOCK;
    if (m_numLockMask == 0 || m_numLockMask == capsLock)
        return {0, capsLock};
    return {0, capsLock, m_numLockMask, capsLock | m_numLockMask};
}

void KeyGrabs::ungrab(unsigned char keycode)
{
    if (!m_connection.alive())
        return;
    for (unsigned locks : lockCombinations())
        xcb_ungrab_key(m_connection.xcb(), keycode, m_connection.root(),
                       static_cast<uint16_t>(locks));
}
