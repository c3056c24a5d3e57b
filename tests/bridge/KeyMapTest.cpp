// The X keymap's keys as the listener and the output use them, without a server: the shortcuts
// at their places on every layout, every key that types Escape, and the keys of the digits.

#include "KeyMap.h"

#include "KeyTables.h"

#include <QTest>
#include <X11/keysym.h>
#include <algorithm>
#include <xcb/xcb.h>

namespace
{

using Key = KeymapKeys::Key;

// A key of group 1 with one level, or two that Shift picks between: what it types unshifted is
// its first column.
Key key(unsigned keycode, std::vector<std::string> names, std::vector<unsigned long> keysyms)
{
    std::vector<unsigned long> levels(keysyms.begin(),
                                      keysyms.begin() + (keysyms.size() > 1 ? 2 : 1));
    KeymapKeys::Type type;
    if (levels.size() > 1)
        type = {XCB_MOD_MASK_SHIFT, {{XCB_MOD_MASK_SHIFT, 1}}};
    return Key{keycode,           std::move(names), keysyms.front(), std::move(keysyms),
               std::move(levels), std::move(type)};
}

// A keycode with no keysym in any group, as X servers have many.
Key none(unsigned keycode, std::vector<std::string> names = {})
{
    return Key{keycode, std::move(names), XCB_NO_SYMBOL, {XCB_NO_SYMBOL, XCB_NO_SYMBOL}, {}, {}};
}

// The keycodes of the evdev keymap that X servers start with.
constexpr unsigned escKey = 9;
constexpr unsigned tldeKey = 49;
constexpr unsigned tabKey = 23;
constexpr unsigned capsKey = 66;
constexpr unsigned ae07Key = 16;
constexpr unsigned ae12Key = 21;
constexpr unsigned shiftKey = 50;
// The place of each shortcut choice, in the order of that table.
constexpr std::array<unsigned, choices.size()> places{tldeKey, tabKey, 72, 73, 74, 75};

// A US keyboard, the keys that matter here: Escape, the number row, Tab, the key left of 1,
// Caps Lock and F6 to F9. Each case changes some of them.
std::vector<Key> usKeys()
{
    std::vector<Key> keys{key(escKey, {"ESC"}, {XK_Escape})};
    const std::array<std::pair<unsigned long, unsigned long>, 12> row{{
        {XK_1, XK_exclam},
        {XK_2, XK_at},
        {XK_3, XK_numbersign},
        {XK_4, XK_dollar},
        {XK_5, XK_percent},
        {XK_6, XK_asciicircum},
        {XK_7, XK_ampersand},
        {XK_8, XK_asterisk},
        {XK_9, XK_parenleft},
        {XK_0, XK_parenright},
        {XK_minus, XK_underscore},
        {XK_equal, XK_plus},
    }};
    for (unsigned i = 0; i < row.size(); ++i) {
        const std::string name = (i < 9 ? "AE0" : "AE") + std::to_string(i + 1);
        keys.push_back(key(10 + i, {name}, {row[i].first, row[i].second}));
    }
    keys.push_back(key(tabKey, {"TAB"}, {XK_Tab, XK_ISO_Left_Tab}));
    keys.push_back(key(tldeKey, {"TLDE"}, {XK_grave, XK_asciitilde}));
    keys.push_back(key(capsKey, {"CAPS"}, {XK_Caps_Lock}));
    for (unsigned f = 6; f <= 9; ++f)
        keys.push_back(key(66 + f, {"FK0" + std::to_string(f)}, {XK_F1 + f - 1}));
    return keys;
}

// The keycode of each digit's key on every layout here: the number row, unshifted or not.
unsigned digitKey(std::size_t digit)
{
    return 10 + static_cast<unsigned>((digit + 9) % 10);
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Key>)
Q_DECLARE_METATYPE(std::vector<unsigned>)
Q_DECLARE_METATYPE(KeyMap::Spare)

class KeyMapTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shortcutsAreTheirPlacesAndEscapeEveryEscapeKey_data();
    void shortcutsAreTheirPlacesAndEscapeEveryEscapeKey();
    void digitIsTypedWithShiftOnlyWhereItNeedsIt_data();
    void digitIsTypedWithShiftOnlyWhereItNeedsIt();
    void digitThatNeedsShiftIsTypedFromASpareKeycode_data();
    void digitThatNeedsShiftIsTypedFromASpareKeycode();

private:
    static KeymapKeys keymapWith(const std::vector<Key>& changes);
};

// The US keyboard and a Shift key, with these keys changed or added.
KeymapKeys KeyMapTest::keymapWith(const std::vector<Key>& changes)
{
    KeymapKeys keymap{usKeys()};
    keymap.keys.push_back(key(shiftKey, {"LFSH"}, {XK_Shift_L}));
    keymap.keys.back().modifier = true;
    keymap.shift = shiftKey;
    for (const Key& change : changes) {
        auto same = std::find_if(keymap.keys.begin(), keymap.keys.end(),
                                 [&](const Key& key) { return key.keycode == change.keycode; });
        if (same != keymap.keys.end())
            *same = change;
        else
            keymap.keys.push_back(change);
    }
    return keymap;
}

void KeyMapTest::shortcutsAreTheirPlacesAndEscapeEveryEscapeKey_data()
{
    QTest::addColumn<std::vector<Key>>("changes");
    QTest::addColumn<std::vector<unsigned>>("escapes");
    QTest::newRow("us") << std::vector<Key>{} << std::vector<unsigned>{escKey};
    // AZERTY: grave is AltGr+7 on the è key, and the key left of 1 types ².
    QTest::newRow("fr") << std::vector<Key>{
        key(tldeKey, {"TLDE"}, {XK_twosuperior, XK_asciitilde}),
        key(10, {"AE01"}, {XK_ampersand, XK_1}),
        key(ae07Key, {"AE07"}, {XK_egrave, XK_7, XK_egrave, XK_7, XK_grave}),
    } << std::vector<unsigned>{escKey};
    // No key has grave: the key left of 1 is a dead circumflex.
    QTest::newRow("de") << std::vector<Key>{
        key(tldeKey, {"TLDE"}, {XK_dead_circumflex, XK_degree}),
        key(ae12Key, {"AE12"}, {XK_dead_acute, XK_dead_grave}),
    } << std::vector<unsigned>{escKey};
    QTest::newRow("us, caps:escape") << std::vector<Key>{key(capsKey, {"CAPS"}, {XK_Escape})}
                                     << std::vector<unsigned>{escKey, capsKey};
    QTest::newRow("us, caps:swapescape") << std::vector<Key>{key(escKey, {"ESC"}, {XK_Caps_Lock}),
                                                             key(capsKey, {"CAPS"}, {XK_Escape})}
                                         << std::vector<unsigned>{capsKey};
    QTest::newRow("a place known by an alias")
        << std::vector<Key>{key(tldeKey, {"AE00", "TLDE"}, {XK_grave, XK_asciitilde})}
        << std::vector<unsigned>{escKey};
    // Escape always goes on, so a shortcut's place that types it is Escape and nothing else.
    QTest::newRow("Escape on a shortcut's place")
        << std::vector<Key>{key(tabKey, {"TAB"}, {XK_Escape})}
        << std::vector<unsigned>{escKey, tabKey};
}

void KeyMapTest::shortcutsAreTheirPlacesAndEscapeEveryEscapeKey()
{
    QFETCH(std::vector<Key>, changes);
    QFETCH(std::vector<unsigned>, escapes);
    KeymapKeys keymap{usKeys()};
    for (const Key& change : changes) {
        for (Key& key : keymap.keys) {
            if (key.keycode == change.keycode)
                key = change;
        }
    }
    KeyMap map;
    map.build(keymap);

    const auto isEscape = [&](unsigned keycode) {
        return std::find(escapes.begin(), escapes.end(), keycode) != escapes.end();
    };
    for (std::size_t i = 0; i < choices.size(); ++i) {
        QCOMPARE(map.keycode(choices[i].code), places[i]);
        if (!isEscape(places[i]))
            QCOMPARE(map.listenedCode(places[i]), choices[i].code);
    }
    for (const Key& key : keymap.keys) {
        const bool place = std::find(places.begin(), places.end(), key.keycode) != places.end();
        if (isEscape(key.keycode))
            QCOMPARE(map.listenedCode(key.keycode), escapeKey);
        else if (!place)
            QCOMPARE(map.listenedCode(key.keycode), KeyFilter::noCode);
    }
    for (std::size_t digit = 0; digit < digits.size(); ++digit)
        QCOMPARE(map.keycode(digits[digit]), digitKey(digit));
}

void KeyMapTest::digitIsTypedWithShiftOnlyWhereItNeedsIt_data()
{
    constexpr unsigned shift = XCB_MOD_MASK_SHIFT;
    constexpr unsigned lock = XCB_MOD_MASK_LOCK;
    constexpr unsigned levelThree = XCB_MOD_MASK_5;
    const Key azerty = key(10, {"AE01"}, {XK_ampersand, XK_1});
    // AZERTY with four levels: AltGr picks the third and fourth, and Caps Lock none.
    Key fourLevels = key(10, {"AE01"}, {XK_ampersand, XK_1});
    fourLevels.levels = {XK_ampersand, XK_1, XK_onesuperior, XK_exclamdown};
    fourLevels.type = {shift | levelThree, {{shift, 1}, {levelThree, 2}, {shift | levelThree, 3}}};
    // Caps Lock made to type the digits of the number row, as Shift does.
    Key lockTypesDigits = azerty;
    lockTypesDigits.type = {shift | lock, {{shift, 1}, {lock, 1}}};

    QTest::addColumn<std::vector<Key>>("changes");
    QTest::addColumn<unsigned>("modifiers");
    QTest::addColumn<unsigned>("keycode");
    QTest::addColumn<bool>("shifted");
    QTest::newRow("us") << std::vector<Key>{} << 0u << 10u << false;
    // The user's Shift makes it "!", as it would their own press of the key.
    QTest::newRow("us, Shift held") << std::vector<Key>{} << shift << 10u << false;
    QTest::newRow("fr") << std::vector<Key>{fourLevels} << 0u << 10u << true;
    QTest::newRow("fr, Caps Lock on") << std::vector<Key>{fourLevels} << lock << 10u << true;
    QTest::newRow("fr, Shift held") << std::vector<Key>{fourLevels} << shift << 10u << false;
    // No level of Shift's gives the digit under AltGr: the key goes as it is.
    QTest::newRow("fr, AltGr held") << std::vector<Key>{fourLevels} << levelThree << 10u << false;
    QTest::newRow("Caps Lock types the digits, on")
        << std::vector<Key>{lockTypesDigits} << lock << 10u << false;
    QTest::newRow("Caps Lock types the digits, off")
        << std::vector<Key>{lockTypesDigits} << 0u << 10u << true;
    // A key that types the digit unshifted is chosen over one that needs Shift.
    QTest::newRow("fr, and 1 unshifted on another key")
        << std::vector<Key>{azerty, key(90, {"KP1"}, {XK_1})} << 0u << 90u << false;
}

void KeyMapTest::digitIsTypedWithShiftOnlyWhereItNeedsIt()
{
    QFETCH(std::vector<Key>, changes);
    QFETCH(unsigned, modifiers);
    QFETCH(unsigned, keycode);
    QFETCH(bool, shifted);
    KeyMap map;
    map.build(keymapWith(changes));

    const KeyMap::Stroke stroke = map.digitStroke(digits[1], modifiers);
    QCOMPARE(stroke.keycode, keycode);
    QCOMPARE(stroke.shift, shifted ? shiftKey : 0u);
}

void KeyMapTest::digitThatNeedsShiftIsTypedFromASpareKeycode_data()
{
    const Key azerty = key(10, {"AE01"}, {XK_ampersand, XK_1});
    Key modifier = none(200);
    modifier.modifier = true;
    QTest::addColumn<std::vector<Key>>("changes");
    QTest::addColumn<KeyMap::Spare>("held");
    QTest::addColumn<unsigned>("spare");
    // Shift goes around the key, as before.
    QTest::newRow("no spare keycode") << std::vector<Key>{azerty} << KeyMap::Spare{} << 0u;
    QTest::newRow("the highest keycode with nothing")
        << std::vector<Key>{azerty, none(150), none(200)} << KeyMap::Spare{} << 200u;
    QTest::newRow("a modifier or a shortcut's place with nothing is not spare")
        << std::vector<Key>{azerty, none(60), modifier, none(72, {"FK06"})} << KeyMap::Spare{}
        << 60u;
    QTest::newRow("the output's spare, typing another digit")
        << std::vector<Key>{azerty, none(150), key(200, {}, {XK_2, XCB_NO_SYMBOL, XK_2})}
        << KeyMap::Spare{200, XK_2} << 200u;
    QTest::newRow("the output's spare, changed by another client")
        << std::vector<Key>{azerty, none(150), key(200, {}, {XK_a})} << KeyMap::Spare{200, XK_2}
        << 150u;
    QTest::newRow("the output's spare, emptied by a new keymap")
        << std::vector<Key>{azerty, none(150), none(200)} << KeyMap::Spare{200, XK_2} << 200u;
}

void KeyMapTest::digitThatNeedsShiftIsTypedFromASpareKeycode()
{
    QFETCH(std::vector<Key>, changes);
    QFETCH(KeyMap::Spare, held);
    QFETCH(unsigned, spare);
    KeyMap map;
    map.build(keymapWith(changes));

    const KeyMap::Stroke stroke = map.digitStroke(digits[1], 0);
    QCOMPARE(stroke.keycode, 10u);
    QCOMPARE(stroke.shift, shiftKey);
    const KeyMap::Spare found = map.spareFor(digits[1], held);
    QCOMPARE(found.keycode, spare);
    QCOMPARE(found.keysym, spare != 0 ? XK_1 : XCB_NO_SYMBOL);

    // Once it types the digit alone, it is the digit's key, and no Shift goes around it.
    if (spare == 0)
        return;
    changes.push_back(key(spare, {}, {XK_1}));
    map.build(keymapWith(changes));
    QCOMPARE(map.digitStroke(digits[1], 0).keycode, spare);
    QCOMPARE(map.digitStroke(digits[1], 0).shift, 0u);
    QCOMPARE(map.digitStroke(digits[1], XCB_MOD_MASK_LOCK).shift, 0u);
}

QTEST_APPLESS_MAIN(KeyMapTest)

#include "KeyMapTest.moc"
