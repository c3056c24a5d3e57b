#include "KeyMap.h"

#include "KeyTables.h"

#include <X11/keysym.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <xcb/xcb.h>
// xkb.h is C and names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace
{

// The place on the keyboard of each shortcut choice, in the order of that table: the key left
// of 1, Tab, F6 to F9.
constexpr std::array<std::string_view, choices.size()> choiceKeyNames{"TLDE", "TAB",  "FK06",
                                                                      "FK07", "FK08", "FK09"};
// The X key of each digit, in the order of that table.
constexpr std::array<xcb_keysym_t, digits.size()> digitKeysyms{XK_0, XK_1, XK_2, XK_3, XK_4,
                                                               XK_5, XK_6, XK_7, XK_8, XK_9};

unsigned keycodeNamed(const KeymapKeys& keymap, std::string_view name)
{
    for (const KeymapKeys::Key& key : keymap.keys) {
        if (std::find(key.names.begin(), key.names.end(), name) != key.names.end())
            return key.keycode;
    }
    return 0;
}

// The key that has this keysym, looked for as XKeysymToKeycode does: the first column of every
// key first, then the next column.
unsigned keycodeTyping(const KeymapKeys& keymap, xcb_keysym_t keysym)
{
    for (std::size_t column = 0;; ++column) {
        bool more = false;
        for (const KeymapKeys::Key& key : keymap.keys) {
            if (column < key.keysyms.size()) {
                if (key.keysyms[column] == keysym)
                    return key.keycode;
                more = true;
            }
        }
        if (!more)
            return 0;
    }
}

// A key name of the server's: up to four characters, not always ended by a NUL.
std::string keyName(const char (&name)[4])
{
    return std::string(name, strnlen(name, sizeof name));
}

template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> Owned<Reply> owned(Reply* reply)
{
    return Owned<Reply>(reply, &std::free);
}

// Every key's name, then the aliases of those names.
void addNames(KeymapKeys& keymap, xcb_connection_t* connection)
{
    const auto reply = owned(xcb_xkb_get_names_reply(
        connection,
        xcb_xkb_get_names(connection, XCB_XKB_ID_USE_CORE_KBD,
                          XCB_XKB_NAME_DETAIL_KEY_NAMES | XCB_XKB_NAME_DETAIL_KEY_ALIASES),
        nullptr));
    if (!reply)
        return;
    xcb_xkb_get_names_value_list_t names{};
    xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(reply.get()), reply->nTypes,
                                        reply->indicators, reply->virtualMods, reply->groupNames,
                                        reply->nKeys, reply->nKeyAliases, reply->nRadioGroups,
                                        reply->which, &names);
    if (!names.keyNames)
        return;
    for (KeymapKeys::Key& key : keymap.keys) {
        const unsigned index = key.keycode - reply->firstKey;
        if (key.keycode >= reply->firstKey && index < reply->nKeys)
            key.names.push_back(keyName(names.keyNames[index].name));
    }
    for (int i = 0; names.keyAliases && i < reply->nKeyAliases; ++i) {
        const std::string real = keyName(names.keyAliases[i].real);
        for (KeymapKeys::Key& key : keymap.keys) {
            if (!key.names.empty() && key.names.front() == real)
                key.names.push_back(keyName(names.keyAliases[i].alias));
        }
    }
}

// The level a key type gives under these modifiers.
unsigned levelAt(const KeymapKeys::Type& type, unsigned modifiers)
{
    for (const KeymapKeys::Type::Entry& entry : type.entries) {
        if ((modifiers & type.mods) == entry.mods)
            return entry.level;
    }
    return 0;
}

// A key type as the server has it, with the entries that are in effect.
KeymapKeys::Type typeOf(const xcb_xkb_key_type_t& type)
{
    KeymapKeys::Type read;
    read.mods = type.mods_mask;
    xcb_xkb_kt_map_entry_iterator_t entry = xcb_xkb_key_type_map_iterator(&type);
    for (; entry.rem > 0; xcb_xkb_kt_map_entry_next(&entry)) {
        if (entry.data->active)
            read.entries.push_back({entry.data->mods_mask, entry.data->level});
    }
    return read;
}

// The group a key uses when this group is the active one: a key with fewer groups wraps,
// clamps or redirects the group into its range, as its group info says.
unsigned effectiveGroup(uint8_t groupInfo, unsigned group)
{
    const unsigned count = groupInfo & 0x0F;
    if (group < count)
        return group;
    switch (groupInfo & 0xC0) {
    case 0x40:
        return count - 1;
    case 0x80: {
        const unsigned redirected = (groupInfo >> 4) & 0x03;
        return redirected < count ? redirected : 0;
    }
    default:
        return group % count;
    }
}

// What each key types at each level in the active group, and how its type picks the level,
// from the server's XKB map.
void addLevels(KeymapKeys& keymap, xcb_connection_t* connection, unsigned group)
{
    const auto reply = owned(xcb_xkb_get_map_reply(
        connection,
        xcb_xkb_get_map(connection, XCB_XKB_ID_USE_CORE_KBD,
                        XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS, 0, 0, 0, 0, 0, 0, 0,
                        0, 0, 0, 0, 0, 0, 0, 0, 0),
        nullptr));
    if (!reply || keymap.keys.empty())
        return;
    xcb_xkb_get_map_map_t map{};
    xcb_xkb_get_map_map_unpack(xcb_xkb_get_map_map(reply.get()), reply->nTypes, reply->nKeySyms,
                               reply->nKeyActions, reply->totalActions, reply->totalKeyBehaviors,
                               reply->virtualMods, reply->totalKeyExplicit, reply->totalModMapKeys,
                               reply->totalVModMapKeys, reply->present, &map);
    std::vector<KeymapKeys::Type> types;
    std::vector<unsigned> levelCounts;
    for (xcb_xkb_key_type_iterator_t type =
             xcb_xkb_get_map_map_types_rtrn_iterator(reply.get(), &map);
         type.rem > 0; xcb_xkb_key_type_next(&type)) {
        types.push_back(typeOf(*type.data));
        levelCounts.push_back(type.data->numLevels);
    }
    unsigned keycode = reply->firstKeySym;
    for (xcb_xkb_key_sym_map_iterator_t syms =
             xcb_xkb_get_map_map_syms_rtrn_iterator(reply.get(), &map);
         syms.rem > 0; xcb_xkb_key_sym_map_next(&syms), ++keycode) {
        const xcb_xkb_key_sym_map_t& key = *syms.data;
        // The keys are listed in keycode order from the first one.
        const std::size_t listed = keycode - keymap.keys.front().keycode;
        if ((key.groupInfo & 0x0F) == 0 || listed >= keymap.keys.size())
            continue;
        const unsigned keyGroup = effectiveGroup(key.groupInfo, group);
        const unsigned typeIndex = key.kt_index[keyGroup & 0x03];
        if (typeIndex >= types.size())
            continue;
        const unsigned first = keyGroup * key.width;
        const unsigned count = std::min<unsigned>(key.width, levelCounts[typeIndex]);
        if (int(first + count) > xcb_xkb_key_sym_map_syms_length(&key))
            continue;
        KeymapKeys::Key& read = keymap.keys[listed];
        const xcb_keysym_t* own = xcb_xkb_key_sym_map_syms(&key) + first;
        read.levels.assign(own, own + count);
        read.type = types[typeIndex];
        const unsigned level = levelAt(read.type, 0);
        if (level < read.levels.size())
            read.unshifted = read.levels[level];
    }
}

// The keycodes of each of the eight modifiers, Shift first, from the server's modifier map.
std::array<std::vector<unsigned>, 8> modifierKeys(xcb_connection_t* connection)
{
    std::array<std::vector<unsigned>, 8> keys;
    const auto map = owned(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!map)
        return keys;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(map.get());
    const unsigned perModifier = map->keycodes_per_modifier;
    for (unsigned modifier = 0; modifier < keys.size(); ++modifier) {
        for (unsigned i = 0; i < perModifier; ++i) {
            if (const xcb_keycode_t keycode = keycodes[modifier * perModifier + i])
                keys[modifier].push_back(keycode);
        }
    }
    return keys;
}

// The modifier bit that this key sets, or 0.
unsigned modifierMaskOf(const std::array<std::vector<unsigned>, 8>& modifiers, unsigned keycode)
{
    for (unsigned modifier = 0; keycode != 0 && modifier < modifiers.size(); ++modifier) {
        const std::vector<unsigned>& keys = modifiers[modifier];
        if (std::find(keys.begin(), keys.end(), keycode) != keys.end())
            return 1u << modifier;
    }
    return 0;
}

// Where a digit is typed: its key, and the level of the key that types it.
struct DigitKey {
    const KeymapKeys::Key* key = nullptr;
    unsigned level = 0;
};

// The first key that types this keysym in the active group with no modifier, else the first
// that types it with Shift alone.
DigitKey keyTypingInGroup(const KeymapKeys& keymap, xcb_keysym_t keysym)
{
    for (const unsigned modifiers : {0u, unsigned(XCB_MOD_MASK_SHIFT)}) {
        for (const KeymapKeys::Key& key : keymap.keys) {
            const unsigned level = levelAt(key.type, modifiers);
            if (level < key.levels.size() && key.levels[level] == keysym)
                return {&key, level};
        }
    }
    return {};
}

// The keymap as the server has it now, asked for at every change notice: a digit typed with a
// stale keycode is another key.
KeymapKeys readKeymap(xcb_connection_t* connection, unsigned group)
{
    KeymapKeys keymap;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const unsigned first = setup->min_keycode;
    const unsigned count = setup->max_keycode - first + 1;
    const auto core = owned(xcb_get_keyboard_mapping_reply(
        connection,
        xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<uint8_t>(count)),
        nullptr));
    const xcb_keysym_t* columns = core ? xcb_get_keyboard_mapping_keysyms(core.get()) : nullptr;
    const unsigned perKeycode = core ? core->keysyms_per_keycode : 0;
    for (unsigned keycode = first; keycode < first + count; ++keycode) {
        KeymapKeys::Key key;
        key.keycode = keycode;
        if (columns) {
            const xcb_keysym_t* own = columns + (keycode - first) * perKeycode;
            key.keysyms.assign(own, own + perKeycode);
        }
        keymap.keys.push_back(std::move(key));
    }
    addNames(keymap, connection);
    addLevels(keymap, connection, group);
    return keymap;
}

unsigned activeGroup(xcb_connection_t* connection)
{
    const auto state = owned(xcb_xkb_get_state_reply(
        connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    return state ? state->group : 0;
}

} // namespace

void KeyMap::load(xcb_connection_t* connection)
{
    m_group = activeGroup(connection);
    KeymapKeys keymap = readKeymap(connection, m_group);
    const std::array<std::vector<unsigned>, 8> modifiers = modifierKeys(connection);
    const std::vector<unsigned>& shifts = modifiers[XCB_MAP_INDEX_SHIFT];
    keymap.shift = shifts.empty() ? 0 : shifts.front();
    for (KeymapKeys::Key& key : keymap.keys)
        key.modifier = modifierMaskOf(modifiers, key.keycode) != 0;
    build(keymap);
    m_numLockMask = modifierMaskOf(modifiers, keycodeTyping(keymap, XK_Num_Lock));
}

void KeyMap::build(const KeymapKeys& keymap)
{
    m_keycodes.fill(0);
    m_listened.fill(KeyFilter::noCode);
    const auto place = [&](quint16 code, unsigned keycode, bool listened) {
        if (keycode >= m_listened.size())
            return;
        if (m_keycodes[code] == 0)
            m_keycodes[code] = static_cast<unsigned char>(keycode);
        if (listened && keycode != 0)
            m_listened[keycode] = code;
    };
    for (std::size_t i = 0; i < choices.size(); ++i)
        place(choices[i].code, keycodeNamed(keymap, choiceKeyNames[i]), true);
    // After the shortcuts: a shortcut's key that types Escape is Escape, which always goes on.
    for (const KeymapKeys::Key& key : keymap.keys) {
        if (key.unshifted == XK_Escape)
            place(escapeKey, key.keycode, true);
    }
    for (std::size_t digit = 0; digit < digits.size(); ++digit)
        placeDigit(digit, keymap);
    // A digit that shares its keycode with a key the listener handles is never typed, so the
    // program's own output can never toggle or stop a macro; nor is a Shift there pressed.
    for (quint16 digit : digits) {
        if (m_listened[m_keycodes[digit]] != KeyFilter::noCode)
            m_keycodes[digit] = 0;
    }
    m_shift = keymap.shift < m_listened.size() && m_listened[keymap.shift] == KeyFilter::noCode
                  ? static_cast<unsigned char>(keymap.shift)
                  : 0;
    placeSpare(keymap);
}

// What each key has, and the last key with nothing at all that no one else looks at: a modifier
// key would set its modifier, and a listened one would toggle or stop a macro.
void KeyMap::placeSpare(const KeymapKeys& keymap)
{
    m_soleKeysym.fill(XCB_NO_SYMBOL);
    m_spare = 0;
    for (const KeymapKeys::Key& key : keymap.keys) {
        if (key.keycode >= m_soleKeysym.size())
            continue;
        unsigned long sole = XCB_NO_SYMBOL;
        bool several = false;
        for (const std::vector<unsigned long>* keysyms : {&key.keysyms, &key.levels}) {
            for (const unsigned long keysym : *keysyms) {
                if (sole == XCB_NO_SYMBOL)
                    sole = keysym;
                else if (keysym != XCB_NO_SYMBOL && keysym != sole)
                    several = true;
            }
        }
        if (!several)
            m_soleKeysym[key.keycode] = sole;
        if (sole == XCB_NO_SYMBOL && !key.modifier && m_listened[key.keycode] == KeyFilter::noCode)
            m_spare = static_cast<unsigned char>(key.keycode);
    }
}

// The key that types the digit in the active group, and the modifier states under which it
// does. A keymap without XKB levels falls back to the core columns, the key typed alone.
void KeyMap::placeDigit(std::size_t digit, const KeymapKeys& keymap)
{
    const DigitKey found = keyTypingInGroup(keymap, digitKeysyms[digit]);
    const unsigned keycode =
        found.key ? found.key->keycode : keycodeTyping(keymap, digitKeysyms[digit]);
    m_keycodes[digits[digit]] =
        keycode < m_listened.size() ? static_cast<unsigned char>(keycode) : 0;
    std::bitset<256>& typedAt = m_digitTypedAt[digit];
    for (unsigned modifiers = 0; modifiers < typedAt.size(); ++modifiers)
        typedAt[modifiers] = !found.key || levelAt(found.key->type, modifiers) == found.level;
}

KeyMap::Stroke KeyMap::digitStroke(quint16 code, unsigned modifiers) const
{
    const Stroke alone{keycode(code), 0};
    const auto digit = std::find(digits.begin(), digits.end(), code);
    if (alone.keycode == 0 || digit == digits.end() || m_shift == 0)
        return alone;
    const std::bitset<256>& typedAt = m_digitTypedAt[std::size_t(digit - digits.begin())];
    const unsigned state = modifiers & 0xFF;
    if (typedAt[state] || (state & XCB_MOD_MASK_SHIFT) || !typedAt[state | XCB_MOD_MASK_SHIFT])
        return alone;
    return {alone.keycode, m_shift};
}

KeyMap::Spare KeyMap::spareFor(quint16 code, Spare held) const
{
    const auto digit = std::find(digits.begin(), digits.end(), code);
    if (digit == digits.end())
        return {};
    const unsigned long keysym = digitKeysyms[std::size_t(digit - digits.begin())];
    if (held.keycode != 0 && held.keysym != XCB_NO_SYMBOL &&
        m_soleKeysym[held.keycode] == held.keysym)
        return {held.keycode, keysym};
    return {m_spare, m_spare != 0 ? keysym : XCB_NO_SYMBOL};
}
