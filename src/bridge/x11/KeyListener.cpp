#include "KeyListener.h"

#include "Engine.h"
#include "KeyTables.h"
#include "XConnection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace
{

// Command, Control, Option and Shift; Caps Lock and Num Lock never make a key modified.
constexpr unsigned modifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

} // namespace

KeyListener::KeyListener(Engine& engine, XConnection& connection, std::function<bool()> active,
                         QObject* parent)
    : QObject(parent), m_engine(engine), m_connection(connection), m_active(std::move(active)),
      m_grabs(connection)
{
}

KeyListener::~KeyListener()
{
    m_connection.onEvent = nullptr;
    m_grabs.clear();
    selectEvents(false);
}

bool KeyListener::start()
{
    Display* display = m_connection.display();
    m_keyMap.load(display);
    selectEvents(true);
    XkbStateRec state;
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success)
        m_modifiers = state.mods;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);

    m_connection.onEvent = [this](XEvent& event) { handleEvent(event); };
    m_engine.held.clear();
    return m_grabs.set(wantedGrabs(), m_keyMap.numLockMask());
}

void KeyListener::selectEvents(bool on)
{
    if (!m_connection.alive())
        return;
    Display* display = m_connection.display();
    selectRawKeys(on);

    // The keymap's changes, and the modifier state that raw events do not carry.
    const unsigned long xkbEvents =
        XkbMapNotifyMask | XkbNewKeyboardNotifyMask | XkbStateNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, xkbEvents, on ? xkbEvents : 0);
    if (on)
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask,
                              XkbModifierStateMask);
    m_connection.drainLater();
}

// Every raw event the server sends here costs it time before it writes that key to the program
// in front, so releases are asked for only while a shortcut is held: then its key-up may come
// without the keyboard grab, and nothing else needs a release.
void KeyListener::selectRawKeys(bool on)
{
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(bits, XI_RawKeyPress);
        if (m_rawReleases)
            XISetMask(bits, XI_RawKeyRelease);
    }
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(m_connection.display(), m_connection.root(), &mask, 1);
}

void KeyListener::followHeldKeys()
{
    const bool wanted = !m_engine.held.isEmpty();
    if (wanted == m_rawReleases || !m_connection.alive())
        return;
    m_rawReleases = wanted;
    selectRawKeys(true);
    XFlush(m_connection.display());
}

void KeyListener::follow()
{
    std::vector<unsigned char> wanted = wantedGrabs();
    if (wanted == m_grabs.keycodes())
        return;
    // A shortcut still held keeps the keyboard while its grab changes: give it back, so the rest
    // of that key comes through the raw events like any other.
    releaseKeyboard();
    if (!m_grabs.set(wanted, m_keyMap.numLockMask()))
        Q_EMIT refused();
}

std::vector<unsigned char> KeyListener::wantedGrabs() const
{
    std::vector<unsigned char> keycodes;
    if (m_active())
        return keycodes;
    for (int i = 0; i < 2; ++i) {
        const unsigned char keycode = m_keyMap.keycode(m_engine.keys[i]);
        if (m_engine.enabled[i] && keycode != 0 && choiceIndex(m_engine.keys[i]) >= 0)
            keycodes.push_back(keycode);
    }
    return keycodes;
}

void KeyListener::releaseKeyboard()
{
    if (m_grabbingKey == 0 || !m_connection.alive())
        return;
    m_keyboardReleasedAt = NextRequest(m_connection.display());
    XUngrabKeyboard(m_connection.display(), CurrentTime);
    m_grabbingKey = 0;
}

void KeyListener::handleEvent(XEvent& event)
{
    switch (event.type) {
    case KeyPress:
    case KeyRelease:
        keyEvent(event);
        return;
    case GenericEvent:
        rawKeyEvent(event);
        return;
    case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        keymapChanged();
        return;
    default:
        if (event.type == m_connection.xkbEventBase())
            xkbEvent(event);
    }
}

// Core key events come only through the grabs: the grabbed press of a shortcut, and every key
// while that press holds the keyboard.
void KeyListener::keyEvent(XEvent& event)
{
    const XKeyEvent& key = event.xkey;
    const bool down = event.type == KeyPress;
    // Events the server sent before it took the keyboard back still count, but start no grab.
    if (key.serial >= m_keyboardReleasedAt)
        trackGrab(key.keycode, down);

    const quint16 code = m_keyMap.listenedCode(key.keycode);
    // Escape always comes from its raw event.
    if (code == KeyMap::noCode || code == escapeKey)
        return;
    filter(code, down, down && m_repeated[key.keycode], modified(key.state));
}

// A grabbed press holds the keyboard until the release of that same key.
void KeyListener::trackGrab(unsigned keycode, bool down)
{
    if (down && m_grabbingKey == 0)
        m_grabbingKey = keycode;
    else if (!down && keycode == m_grabbingKey)
        m_grabbingKey = 0;
}

// Raw events show every key of the session and take none. The listener uses them for what no
// grab brings it: Escape, and the key-up of a held shortcut when the keyboard is not Tolvane's.
void KeyListener::rawKeyEvent(XEvent& event)
{
    XGenericEventCookie& cookie = event.xcookie;
    if (cookie.extension != m_connection.xinputOpcode() ||
        (cookie.evtype != XI_RawKeyPress && cookie.evtype != XI_RawKeyRelease) ||
        !XGetEventData(m_connection.display(), &cookie))
        return;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    const bool down = cookie.evtype == XI_RawKeyPress;
    const unsigned keycode = static_cast<unsigned>(raw->detail) & 0xFF;
    const bool repeated = down && (raw->flags & XIKeyRepeat);
    XFreeEventData(m_connection.display(), &cookie);

    if (down)
        m_repeated[keycode] = repeated;
    const quint16 code = m_keyMap.listenedCode(keycode);
    if (code == escapeKey)
        filter(code, down, repeated, modified(m_modifiers));
    else if (code != KeyMap::noCode && !down && m_grabbingKey == 0 && m_engine.held.contains(code))
        filter(code, down, false, modified(m_modifiers));
}

void KeyListener::xkbEvent(XEvent& event)
{
    auto& xkb = reinterpret_cast<XkbEvent&>(event);
    switch (xkb.any.xkb_type) {
    case XkbStateNotify:
        m_modifiers = xkb.state.mods;
        return;
    case XkbMapNotify:
        XkbRefreshKeyboardMapping(&xkb.map);
        keymapChanged();
        return;
    case XkbNewKeyboardNotify:
        keymapChanged();
        return;
    default:
        return;
    }
}

void KeyListener::keymapChanged()
{
    releaseKeyboard();
    m_grabs.clear();
    m_keyMap.load(m_connection.display());
    follow();
}

void KeyListener::filter(quint16 code, bool down, bool repeated, bool modified)
{
    // While Tolvane is in front its shortcuts type into its own window; only Escape and the
    // rest of a shortcut still held reach the engine.
    if (m_active() && code != escapeKey && !m_engine.held.contains(code))
        return;
    m_engine.handle(code, down, repeated, modified);
    followHeldKeys();
}

bool KeyListener::modified(unsigned state) const
{
    return (state & modifierMask) != 0;
}
