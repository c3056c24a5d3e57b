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

// The level a key type gives when no modifier is down: the one its map names for no modifiers,
// else the first.
unsigned unmodifiedLevel(const xcb_xkb_key_type_t& type)
{
    xcb_xkb_kt_map_entry_iterator_t entry = xcb_xkb_key_type_map_iterator(&type);
    for (; entry.rem > 0; xcb_xkb_kt_map_entry_next(&entry)) {
        if (entry.data->active && entry.data->mods_mask == 0)
            return entry.data->level;
    }
    return 0;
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

// What each key types without modifiers in the active group, from the server's XKB map.
void addUnshifted(KeymapKeys& keymap, xcb_connection_t* connection, unsigned group)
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
    std::vector<unsigned> levels;
    for (xcb_xkb_key_type_iterator_t type =
             xcb_xkb_get_map_map_types_rtrn_iterator(reply.get(), &map);
         type.rem > 0; xcb_xkb_key_type_next(&type))
        levels.push_back(unmodifiedLevel(*type.data));
    unsigned keycode = reply->firstKeySym;
    for (xcb_xkb_key_sym_map_iterator_t syms =
             xcb_xkb_get_map_map_syms_rtrn_iterator(reply.get(), &map);
         syms.rem > 0; xcb_xkb_key_sym_map_next(&syms), ++keycode) {
        const xcb_xkb_key_sym_map_t& key = *syms.data;
        if ((key.groupInfo & 0x0F) == 0)
            continue;
        const unsigned keyGroup = effectiveGroup(key.groupInfo, group);
        const unsigned typeIndex = key.kt_index[keyGroup & 0x03];
        const unsigned level = typeIndex < levels.size() ? levels[typeIndex] : 0;
        const unsigned index = keyGroup * key.width + level;
        if (level >= key.width || int(index) >= xcb_xkb_key_sym_map_syms_length(&key))
            continue;
        // The keys are listed in keycode order from the first one.
        const std::size_t listed = keycode - keymap.keys.front().keycode;
        if (listed < keymap.keys.size())
            keymap.keys[listed].unshifted = xcb_xkb_key_sym_map_syms(&key)[index];
    }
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
    addUnshifted(keymap, connection, group);
    return keymap;
}

unsigned activeGroup(xcb_connection_t* connection)
{
    const auto state = owned(xcb_xkb_get_state_reply(
        connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    return state ? state->group : 0;
}

unsigned modifierMaskOf(xcb_connection_t* connection, unsigned target)
{
    const auto map = owned(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!map || target == 0)
        return 0;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(map.get());
    const unsigned perModifier = map->keycodes_per_modifier;
    unsigned mask = 0;
    for (unsigned modifier = 0; modifier < 8; ++modifier) {
        for (unsigned i = 0; i < perModifier; ++i) {
            if (keycodes[modifier * perModifier + i] == target)
                mask = 1u << modifier;
        }
    }
    return mask;
}

} // namespace

void KeyMap::load(xcb_connection_t* connection)
{
    m_group = activeGroup(connection);
    const KeymapKeys keymap = readKeymap(connection, m_group);
    build(keymap);
    m_numLockMask = modifierMaskOf(connection, keycodeTyping(keymap, XK_Num_Lock));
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
        place(digits[digit], keycodeTyping(keymap, digitKeysyms[digit]), false);
    // A digit that shares its keycode with a key the listener handles is never typed, so the
    // program's own output can never toggle or stop a macro.
    for (quint16 digit : digits) {
        if (m_listened[m_keycodes[digit]] != KeyFilter::noCode)
            m_keycodes[digit] = 0;
    }
}
