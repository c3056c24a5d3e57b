#include "KeyListener.h"

#include "Engine.h"
#include "KeyRoute.h"
#include "KeyTables.h"
#include "XConnection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <xcb/xinput.h>
#include <xcb/xproto.h>
// xkb.h is C and names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace
{

// Command, Control, Option and Shift; Caps Lock and Num Lock never make a key modified.
constexpr unsigned modifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// How long a key that another client holds is left before it is asked for again.
constexpr qint64 retryPause = 1000; // ms

} // namespace

KeyListener::KeyListener(Engine& engine, XConnection& connection, std::function<bool()> active,
                         QObject* parent)
    : QObject(parent), m_engine(engine), m_connection(connection), m_active(std::move(active)),
      m_grabs(connection)
{
}

KeyListener::~KeyListener()
{
    m_grabs.clear();
    if (m_connection.alive()) {
        for (unsigned keycode = 0; keycode < m_typedAgain.size(); ++keycode) {
            if (m_typedAgain[keycode])
                XTestFakeKeyEvent(display(), keycode, False, CurrentTime);
        }
    }
    selectEvents(false);
}

Display* KeyListener::display() const
{
    return m_connection.display();
}

void KeyListener::start()
{
    m_keyMap.load(display());
    selectEvents(true);
    XkbStateRec state;
    if (XkbGetState(display(), XkbUseCoreKbd, &state) == Success)
        m_modifiers = state.mods;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display(), True, &supported);
    follow();
}

void KeyListener::watch(const WatchedKeys& keys)
{
    m_watched = keys.shortcuts;
    m_escapeWatched = keys.escape;
    follow();
    followRawEvents();
}

void KeyListener::selectEvents(bool on)
{
    if (!m_connection.alive())
        return;
    if (on) {
        followRawEvents();
    } else {
        unsigned char none[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask{XIAllMasterDevices, sizeof none, none};
        XISelectEvents(display(), m_connection.root(), &mask, 1);
        m_rawPresses = m_rawReleases = false;
    }

    // The keymap's changes (its keys' names among them), and the modifier state and group that
    // raw events do not carry.
    const unsigned long xkbEvents =
        XkbMapNotifyMask | XkbNewKeyboardNotifyMask | XkbNamesNotifyMask | XkbStateNotifyMask;
    XkbSelectEvents(display(), XkbUseCoreKbd, xkbEvents, on ? xkbEvents : 0);
    if (on)
        XkbSelectEventDetails(display(), XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask,
                              XkbModifierStateMask | XkbGroupStateMask);
    XFlush(display());
}

// Presses while Escape has something to stop; releases while something needs one: a shortcut
// held down, whose key-up may come once the keyboard is no longer Tolvane's, or a key typed
// again that is still down.
void KeyListener::followRawEvents()
{
    const bool presses = m_escapeWatched;
    const bool releases = !m_engine.held.isEmpty() || m_typedAgainCount > 0;
    if ((presses == m_rawPresses && releases == m_rawReleases) || !m_connection.alive())
        return;
    const bool pressesBegin = presses && !m_rawPresses;
    m_rawPresses = presses;
    m_rawReleases = releases;
    // What the raw presses said of repeats is stale once they stop coming.
    if (!presses)
        m_repeated.fill(false);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (presses)
        XISetMask(bits, XI_RawKeyPress);
    if (releases)
        XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display(), m_connection.root(), &mask, 1);
    // A macro starts only once the server sends Escape here: the round trip returns after it
    // has taken the request in, so no Escape typed after the start, or after the first tick,
    // can pass unseen.
    if (pressesBegin)
        m_connection.sync();
    else
        XFlush(display());
}

void KeyListener::follow()
{
    if (!m_connection.alive())
        return;
    const std::vector<unsigned char> shortcuts = shortcutKeycodes();
    const bool active = m_active();
    const bool changed = !m_followed || shortcuts != m_shortcuts || active != m_wasActive;
    const bool retry = !m_taken.empty() && m_lastAttempt.hasExpired(retryPause);
    if (!changed && !retry)
        return;
    m_followed = true;
    m_shortcuts = shortcuts;
    m_wasActive = active;
    m_lastAttempt.start();
    // While Tolvane is in front its shortcuts type into its own window, so none is held; a key
    // that another client holds is still found, so that it can be named.
    if (active) {
        m_grabs.set({}, m_keyMap.numLockMask());
        setTaken(m_grabs.probe(shortcuts, m_keyMap.numLockMask()));
    } else {
        setTaken(m_grabs.set(shortcuts, m_keyMap.numLockMask()));
    }
}

// The keycodes of the watched shortcuts that this keymap has; the listener handles no others.
std::vector<unsigned char> KeyListener::shortcutKeycodes() const
{
    std::vector<unsigned char> keycodes;
    for (quint16 code : m_watched) {
        const unsigned char keycode = m_keyMap.keycode(code);
        if (keycode != 0 && m_keyMap.listenedCode(keycode) == code &&
            std::find(keycodes.begin(), keycodes.end(), keycode) == keycodes.end())
            keycodes.push_back(keycode);
    }
    return keycodes;
}

void KeyListener::setTaken(const std::vector<unsigned char>& keycodes)
{
    m_taken = keycodes;
    QList<quint16> codes;
    for (unsigned char keycode : keycodes)
        codes.append(m_keyMap.listenedCode(keycode));
    if (codes == m_takenKeys)
        return;
    m_takenKeys = codes;
    Q_EMIT takenKeysChanged();
}

void KeyListener::handleEvent(const xcb_generic_event_t& event)
{
    const unsigned type = event.response_type & 0x7F;
    switch (type) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
        keyEvent(key.detail, type == XCB_KEY_PRESS, key.state);
        return;
    }
    case XCB_GE_GENERIC:
        rawKeyEvent(event);
        return;
    case XCB_MAPPING_NOTIFY:
        if (reinterpret_cast<const xcb_mapping_notify_event_t&>(event).request !=
            XCB_MAPPING_POINTER)
            keymapChanged();
        return;
    default:
        if (type == unsigned(m_connection.xkbEventBase()))
            xkbEvent(event);
    }
}

// Core key events come only through the grabs: a grabbed press, and any key the server sent
// before the keyboard it handed over with that press was given back.
void KeyListener::keyEvent(unsigned keycode, bool down, unsigned state)
{
    const bool taken = takeKeyEvent(keycode, down, state);
    giveKeyboardBack();
    if (!taken)
        typeAgain(keycode, down);
}

// Whether a key event that came through the grabs is Tolvane's: the press, repeat or release
// of a shortcut that the engine takes.
bool KeyListener::takeKeyEvent(unsigned keycode, bool down, unsigned state)
{
    const quint16 code = m_keyMap.listenedCode(keycode);
    // Escape always goes on. It reaches the engine from its raw event, but one typed just after
    // the shortcut that started a macro may have come before the server began sending those:
    // it reaches the engine from here as well, and stopping twice is stopping.
    if (code == escapeKey) {
        if (down)
            filter(code, true, false, modified(state));
        return false;
    }
    if (!down && m_engine.held.contains(code))
        return filter(code, false, false, modified(state));
    if (!m_grabs.holds(keycode))
        return false;
    // The rest of a shortcut whose press was Tolvane's; its release came from the raw event.
    if (!down)
        return !m_typedAgain[keycode];
    return filter(code, true, m_repeated[keycode], modified(state));
}

// A passive grab gives Tolvane the whole keyboard from a shortcut's press to its release: it is
// given back at once, so every other key goes on to the application in front while the
// shortcut is held. Each auto-repeat of the held key takes the keyboard for a moment again.
void KeyListener::giveKeyboardBack()
{
    XUngrabKeyboard(display(), CurrentTime);
}

// Types a key again that the server sent here while the keyboard was Tolvane's for a moment.
// The server ignores a press of a key that is still down on the same device (as it is when the
// key came through XTEST itself), so a press goes out as a release and a press; the key counts
// as typed again until its own release is seen.
void KeyListener::typeAgain(unsigned keycode, bool down)
{
    XTestFakeKeyEvent(display(), keycode, False, CurrentTime);
    if (down)
        XTestFakeKeyEvent(display(), keycode, True, CurrentTime);
    if (down != m_typedAgain[keycode]) {
        m_typedAgain[keycode] = down;
        m_typedAgainCount += down ? 1 : -1;
    }
    followRawEvents();
}

// Raw events show every key of the session and take none. The listener uses them for what no
// grab brings it: Escape, the key-up of a held shortcut, and the release of a key typed again.
// Most of them are neither (every digit Tolvane types comes back here): those cost two table
// lookups.
void KeyListener::rawKeyEvent(const xcb_generic_event_t& event)
{
    const auto& raw = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event);
    if (raw.extension != m_connection.xinputOpcode() ||
        (raw.event_type != XCB_INPUT_RAW_KEY_PRESS && raw.event_type != XCB_INPUT_RAW_KEY_RELEASE))
        return;
    const bool down = raw.event_type == XCB_INPUT_RAW_KEY_PRESS;
    const unsigned keycode = raw.detail & 0xFF;
    const bool repeated = down && (raw.flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT);

    m_repeated[keycode] = repeated;
    if (!down && m_typedAgain[keycode])
        typeAgain(keycode, false);
    const quint16 code = m_keyMap.listenedCode(keycode);
    if (code == escapeKey)
        filter(code, down, repeated, modified(m_modifiers));
    else if (!down && code != KeyMap::noCode && m_engine.held.contains(code))
        filter(code, false, false, modified(m_modifiers));
}

void KeyListener::xkbEvent(const xcb_generic_event_t& event)
{
    // Every XKB event has its own kind in the second byte, where this one has it.
    switch (reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event).xkbType) {
    case XCB_XKB_STATE_NOTIFY: {
        const auto& state = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event);
        m_modifiers = state.mods;
        // Escape is what the keys type in the active group.
        if (state.group != m_keyMap.group())
            keymapChanged();
        return;
    }
    case XCB_XKB_MAP_NOTIFY:
    case XCB_XKB_NEW_KEYBOARD_NOTIFY:
    case XCB_XKB_NAMES_NOTIFY:
        keymapChanged();
        return;
    default:
        return;
    }
}

// A change of keymap comes as several notices; the grabs change only where a shortcut moved.
void KeyListener::keymapChanged()
{
    m_keyMap.load(display());
    m_followed = false;
    follow();
}

bool KeyListener::filter(quint16 code, bool down, bool repeated, bool modified)
{
    bool taken = false;
    if (reachesEngine(m_engine, code, m_active()))
        taken = m_engine.handle(code, down, repeated, modified);
    followRawEvents();
    return taken;
}

bool KeyListener::modified(unsigned state) const
{
    return (state & modifierMask) != 0;
}
