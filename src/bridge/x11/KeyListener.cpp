#include "KeyListener.h"

#include "Engine.h"
#include "KeyTables.h"
#include "XConnection.h"

#include <algorithm>
#include <cstdlib>
#include <xcb/xinput.h>
#include <xcb/xproto.h>
// xkb.h is C and names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace
{

// The X modifier bits that stand for the filter's modifiers: Command, Control, Option and Shift
// are Super (Mod4), Control, Alt (Mod1) and Shift. Num Lock's bit depends on the keymap.
struct ModifierBit {
    unsigned bit;
    KeyFilter::Modifier modifier;
};
constexpr std::array<ModifierBit, 5> modifierBits{{
    {XCB_MOD_MASK_SHIFT, KeyFilter::Shift},
    {XCB_MOD_MASK_CONTROL, KeyFilter::Control},
    {XCB_MOD_MASK_1, KeyFilter::Alt},
    {XCB_MOD_MASK_4, KeyFilter::Super},
    {XCB_MOD_MASK_LOCK, KeyFilter::CapsLock},
}};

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
    // A grabbed press that has not been read yet would keep the keyboard frozen.
    if (m_connection.alive())
        xcb_ungrab_keyboard(xcb(), XCB_CURRENT_TIME);
    selectEvents(false);
}

xcb_connection_t* KeyListener::xcb() const
{
    return m_connection.xcb();
}

void KeyListener::start()
{
    m_keyMap.load(xcb());
    selectEvents(true);
    const xcb_xkb_get_state_cookie_t state = xcb_xkb_get_state(xcb(), XCB_XKB_ID_USE_CORE_KBD);
    // Only this connection's own: with it on, a held key repeats as presses alone.
    constexpr uint32_t detectableAutoRepeat = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    std::free(xcb_xkb_per_client_flags_reply(
        xcb(),
        xcb_xkb_per_client_flags(xcb(), XCB_XKB_ID_USE_CORE_KBD, detectableAutoRepeat,
                                 detectableAutoRepeat, 0, 0, 0),
        nullptr));
    if (xcb_xkb_get_state_reply_t* reply = xcb_xkb_get_state_reply(xcb(), state, nullptr)) {
        m_modifiers = reply->mods;
        std::free(reply);
    }
    follow();
}

void KeyListener::watch(const WatchedKeys& keys)
{
    m_filter.watch(keys.shortcuts);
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
        selectRawEvents(false, false);
    }

    // The keymap's changes (its keys' names among them), and the modifier state and group that
    // raw events do not carry.
    constexpr uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_NAMES_NOTIFY |
                                XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    constexpr uint16_t everyMapPart = 0xFF;
    constexpr uint16_t everyNewKeyboardDetail =
        XCB_XKB_NKN_DETAIL_KEYCODES | XCB_XKB_NKN_DETAIL_GEOMETRY | XCB_XKB_NKN_DETAIL_DEVICE_ID;
    constexpr uint16_t everyStatePart = 0x3FFF;
    constexpr uint16_t everyNameDetail = 0x3FFF;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = everyNewKeyboardDetail;
    details.newKeyboardDetails = on ? everyNewKeyboardDetail : 0;
    details.affectState = everyStatePart;
    details.stateDetails =
        on ? XCB_XKB_STATE_PART_MODIFIER_STATE | XCB_XKB_STATE_PART_GROUP_STATE : 0;
    details.affectNames = everyNameDetail;
    details.namesDetails = on ? everyNameDetail : 0;
    xcb_xkb_select_events_aux(xcb(), XCB_XKB_ID_USE_CORE_KBD, events, 0, 0, everyMapPart,
                              on ? everyMapPart : 0, &details);
    m_connection.flush();
}

// Presses while Escape has something to stop; releases while a shortcut is held down, whose
// key-up comes once the keyboard is no longer Tolvane's.
void KeyListener::followRawEvents()
{
    const bool pressesBegin = m_escapeWatched && !m_rawPresses;
    if (!selectRawEvents(m_escapeWatched, m_filter.holdsAny()))
        return;
    // A macro starts only once the server sends Escape here: the round trip returns after it
    // has taken the request in, so no Escape typed after the start, or after the first tick,
    // can pass unseen.
    if (pressesBegin)
        m_connection.sync();
    else
        m_connection.flush();
}

// Asks for these raw events from now on; false when they are asked for already.
bool KeyListener::selectRawEvents(bool presses, bool releases)
{
    if ((presses == m_rawPresses && releases == m_rawReleases) || !m_connection.alive())
        return false;
    m_rawPresses = presses;
    m_rawReleases = releases;
    // What the raw presses said of repeats is stale once they stop coming.
    if (!presses)
        m_repeated.fill(false);
    struct {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, 0};
    if (presses)
        mask.bits |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS;
    if (releases)
        mask.bits |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
    xcb_input_xi_select_events(xcb(), m_connection.root(), 1, &mask.head);
    return true;
}

void KeyListener::follow()
{
    if (!m_connection.alive())
        return;
    const std::vector<unsigned char> shortcuts = shortcutKeycodes();
    const bool active = m_active();
    const bool changed = !m_followed || shortcuts != m_shortcuts || active != m_wasActive;
    const bool retry = !m_taken.empty() && m_retry.over();
    if (!changed && !retry)
        return;
    m_followed = true;
    m_shortcuts = shortcuts;
    m_wasActive = active;
    m_retry.start();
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
    for (quint16 code : m_filter.shortcuts()) {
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
    if (type == XCB_KEY_PRESS) {
        shortcutPressed(reinterpret_cast<const xcb_key_press_event_t&>(event).detail,
                        reinterpret_cast<const xcb_key_press_event_t&>(event).state);
        return;
    }
    if (type == XCB_GE_GENERIC) {
        rawKeyEvent(event);
        return;
    }
    if (isStateNotice(event))
        m_modifiers = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event).mods;
    if (changesKeyMap(event))
        keymapChanged();
}

// The only core key events are grabbed presses, and each one has frozen the keyboard. It is given
// back first; only then is the engine told. A press the filter passes on (such as a shortcut
// pressed just as Tolvane came to the front) goes where it was typed.
void KeyListener::shortcutPressed(unsigned keycode, unsigned state)
{
    // The shortcuts of this moment: a macro may have been turned off since the grabs followed.
    m_filter.watch(m_engine.shortcuts());
    const KeyFilter::Action action =
        m_repeated[keycode] ? KeyFilter::Action::Repeat : KeyFilter::Action::Press;
    const KeyFilter::Decision decision = m_filter.key(
        {keycode, m_keyMap.listenedCode(keycode), action, modifiers(state), true, m_active()});
    if (!decision.passOn)
        watchQueuedKeys(decision.held);
    giveKeyboardBack(!decision.passOn);
    carryOut(decision);
}

// The server has kept every key typed since the press queued, and plays the queue on as soon as
// the keyboard is back. The shortcut's release may be in it, and Escape when this press starts a
// macro: their raw events are asked for first, in the same write, so that the server has them in
// place when it plays the queue. Asking costs the server a walk over every window, so nothing is
// asked for again that is asked for already (a repeat of a held shortcut asks for nothing).
void KeyListener::watchQueuedKeys(bool newlyHeld)
{
    const bool starts = newlyHeld && !m_engine.running[0] && !m_engine.running[1];
    selectRawEvents(m_rawPresses || starts, true);
}

// A taken press is Tolvane's alone: the grab ends, and the queue goes on to the application in
// front. A press that is not taken is played again as if no grab were there, and the queue after
// it. Each auto-repeat of a held shortcut freezes the keyboard again and is given back the same
// way.
void KeyListener::giveKeyboardBack(bool taken)
{
    if (taken)
        xcb_ungrab_keyboard(xcb(), XCB_CURRENT_TIME);
    else
        xcb_allow_events(xcb(), XCB_ALLOW_REPLAY_KEYBOARD, XCB_CURRENT_TIME);
    m_connection.flush();
}

// Raw events show every key of the session and take none. The listener uses them for what no
// grab brings it: Escape and the key-up of a held shortcut; a held shortcut's repeats come
// through its grab. Most of them are neither (every digit Tolvane types comes back here): those
// cost two table lookups.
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
    const quint16 code = m_keyMap.listenedCode(keycode);
    if (code != escapeKey && (down || !m_filter.holds(keycode)))
        return;
    const KeyFilter::Action action = !down      ? KeyFilter::Action::Release
                                     : repeated ? KeyFilter::Action::Repeat
                                                : KeyFilter::Action::Press;
    carryOut(m_filter.key({keycode, code, action, modifiers(m_modifiers), false, m_active()}));
}

// A notice of a new keymap, of new key names, or of another active group: Escape is what the
// keys type in the active group.
bool KeyListener::changesKeyMap(const xcb_generic_event_t& event) const
{
    const unsigned type = event.response_type & 0x7F;
    if (type == XCB_MAPPING_NOTIFY)
        return reinterpret_cast<const xcb_mapping_notify_event_t&>(event).request !=
               XCB_MAPPING_POINTER;
    if (type != m_connection.xkbEventBase())
        return false;
    // Every XKB event has its own kind in the second byte, where this one has it.
    const auto& state = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event);
    switch (state.xkbType) {
    case XCB_XKB_STATE_NOTIFY:
        return state.group != m_keyMap.group();
    case XCB_XKB_MAP_NOTIFY:
    case XCB_XKB_NEW_KEYBOARD_NOTIFY:
    case XCB_XKB_NAMES_NOTIFY:
        return true;
    default:
        return false;
    }
}

bool KeyListener::readyForTick()
{
    bool keymapChanged = false;
    bool escape = false;
    // The modifier state that a state notice not handled yet brings is the one the digit meets.
    m_tickModifiers = m_modifiers;
    m_connection.peekUnhandled([&](const xcb_generic_event_t& event) {
        keymapChanged = keymapChanged || changesKeyMap(event);
        escape = escape || isEscapePress(event);
        if (isStateNotice(event))
            m_tickModifiers = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event).mods;
    });
    if (keymapChanged) {
        m_keyMap.load(xcb());
        // The grabs follow once the loop is back, as they do for a notice handled in its turn.
        m_followed = false;
        QMetaObject::invokeMethod(this, &KeyListener::follow, Qt::QueuedConnection);
    }
    return !escape;
}

bool KeyListener::isStateNotice(const xcb_generic_event_t& event) const
{
    return (event.response_type & 0x7F) == m_connection.xkbEventBase() &&
           reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event).xkbType ==
               XCB_XKB_STATE_NOTIFY;
}

bool KeyListener::isEscapePress(const xcb_generic_event_t& event) const
{
    if ((event.response_type & 0x7F) != XCB_GE_GENERIC)
        return false;
    const auto& raw = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event);
    return raw.extension == m_connection.xinputOpcode() &&
           raw.event_type == XCB_INPUT_RAW_KEY_PRESS &&
           m_keyMap.listenedCode(raw.detail & 0xFF) == escapeKey;
}

// A change of keymap comes as several notices; the grabs change only where a shortcut moved.
void KeyListener::keymapChanged()
{
    m_keyMap.load(xcb());
    m_followed = false;
    follow();
}

void KeyListener::carryOut(const KeyFilter::Decision& decision)
{
    if (decision.engine) {
        const KeyFilter::EngineKey& key = *decision.engine;
        m_engine.handle(key.code, key.down, key.repeated, key.modified);
    }
    followRawEvents();
}

unsigned KeyListener::modifiers(unsigned state) const
{
    unsigned modifiers = 0;
    for (const ModifierBit& bit : modifierBits) {
        if (state & bit.bit)
            modifiers |= bit.modifier;
    }
    if (m_keyMap.numLockMask() != 0 && (state & m_keyMap.numLockMask()))
        modifiers |= KeyFilter::NumLock;
    return modifiers;
}
