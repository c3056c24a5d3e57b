// The one rule for every key event a backend sees, without a server or a kernel: what goes on to
// the desktop, what the engine hears, what is held.

#include "KeyFilter.h"

#include "KeyTables.h"

#include <QTest>

namespace
{

using Action = KeyFilter::Action;
constexpr Action press = Action::Press;
constexpr Action repeat = Action::Repeat;
constexpr Action release = Action::Release;
constexpr quint16 nothing = 0xFFFF;

// A key as a backend hands it over: its own number and the engine's code for it.
struct Key {
    unsigned key;
    quint16 code;
};
constexpr Key tab{15, 48};
constexpr Key grave{41, 50};
constexpr Key f7{65, 98};
constexpr Key esc{1, escapeKey};
constexpr Key a{30, KeyFilter::noCode};
constexpr Key b{48, KeyFilter::noCode};
constexpr Key c{46, KeyFilter::noCode};
constexpr Key leftShift{42, KeyFilter::leftShift};
constexpr Key rightControl{97, KeyFilter::rightControl};
constexpr Key leftAlt{56, KeyFilter::leftAlt};
constexpr Key leftSuper{125, KeyFilter::leftSuper};
constexpr Key capsLock{58, KeyFilter::capsLock};

// One key event, and what must become of it.
struct Step {
    Key key;
    Action action;
    bool withheld = true;
    bool active = false;
    unsigned modifiers = 0;
    bool late = false;

    bool passOn = false;
    quint16 engine = nothing;
    bool down = false;
    bool repeated = false;
    bool modified = false;
    bool held = false;
    bool released = false;
};

// Each decision as the steps say, with Tab and the backtick watched.
void play(KeyFilter& filter, const QList<Step>& steps)
{
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const KeyFilter::Decision decision =
            filter.key({step.key.key, step.key.code, step.action, step.modifiers, step.withheld,
                        step.active, step.late});
        const QByteArray where = "step " + QByteArray::number(i);
        QVERIFY2(decision.passOn == step.passOn, where.constData());
        QVERIFY2(decision.held == step.held, where.constData());
        QVERIFY2(decision.released == step.released, where.constData());
        QVERIFY2(decision.engine.has_value() == (step.engine != nothing), where.constData());
        if (!decision.engine)
            continue;
        QVERIFY2(decision.engine->code == step.engine, where.constData());
        QVERIFY2(decision.engine->down == step.down, where.constData());
        QVERIFY2(decision.engine->repeated == step.repeated, where.constData());
        QVERIFY2(decision.engine->modified == step.modified, where.constData());
    }
}

KeyFilter watchingTabAndBacktick()
{
    KeyFilter filter;
    filter.watch({tab.code, grave.code});
    return filter;
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class KeyFilterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachEventGoesOnOrToTheEngine_data();
    void eachEventGoesOnOrToTheEngine();
    void lateKeysGoNowhereAndNothingStaysDown_data();
    void lateKeysGoNowhereAndNothingStaysDown();
    void onlyShortcutChoicesAreShortcuts();
    void keysPassedOnDownAreKnown();
};

void KeyFilterTest::eachEventGoesOnOrToTheEngine_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::newRow("a shortcut, held and repeated, is the engine's alone") << QList<Step>{
        {.key = tab, .action = press, .engine = tab.code, .down = true, .held = true},
        {.key = tab, .action = repeat, .engine = tab.code, .down = true, .repeated = true},
        {.key = tab, .action = release, .engine = tab.code, .released = true},
    };
    QTest::newRow("any other key goes on") << QList<Step>{
        {.key = a, .action = press, .passOn = true},
        {.key = a, .action = repeat, .passOn = true},
        {.key = a, .action = release, .passOn = true},
    };
    QTest::newRow("Escape goes on and the engine hears its press") << QList<Step>{
        {.key = esc, .action = press, .passOn = true, .engine = escapeKey, .down = true},
        {.key = esc, .action = release, .passOn = true},
    };
    QTest::newRow("a shortcut after Shift goes on, and so does the rest of it") << QList<Step>{
        {.key = leftShift, .action = press, .passOn = true},
        {.key = tab, .action = press, .passOn = true},
        {.key = leftShift, .action = release, .passOn = true},
        {.key = tab, .action = repeat, .passOn = true},
        {.key = tab, .action = release, .passOn = true},
    };
    for (Key modifier : {rightControl, leftAlt, leftSuper}) {
        QTest::addRow("a shortcut after modifier key %u goes on", modifier.key) << QList<Step>{
            {.key = modifier, .action = press, .passOn = true},
            {.key = grave, .action = press, .passOn = true},
            {.key = grave, .action = release, .passOn = true},
            {.key = modifier, .action = release, .passOn = true},
        };
    }
    for (unsigned modifier :
         {KeyFilter::Shift, KeyFilter::Control, KeyFilter::Alt, KeyFilter::Super}) {
        QTest::addRow("a shortcut with modifier state %u goes on", modifier) << QList<Step>{
            {.key = tab, .action = press, .modifiers = modifier, .passOn = true},
        };
    }
    QTest::newRow("Escape with Control is modified and still the engine's") << QList<Step>{
        {.key = esc,
         .action = press,
         .modifiers = KeyFilter::Control,
         .passOn = true,
         .engine = escapeKey,
         .down = true,
         .modified = true},
    };
    QTest::newRow("Caps Lock and Num Lock never make a key modified") << QList<Step>{
        {.key = capsLock, .action = press, .passOn = true},
        {.key = tab,
         .action = press,
         .modifiers = KeyFilter::CapsLock | KeyFilter::NumLock,
         .engine = tab.code,
         .down = true,
         .held = true},
    };
    QTest::newRow("what is not withheld reaches the desktop by itself") << QList<Step>{
        {.key = tab, .action = press, .withheld = false},
        {.key = a, .action = press, .withheld = false},
        {.key = esc, .action = press, .withheld = false, .engine = escapeKey, .down = true},
    };
    QTest::newRow("a shortcut held when the grab ends still ends at the engine") << QList<Step>{
        {.key = tab, .action = press, .engine = tab.code, .down = true, .held = true},
        {.key = tab,
         .action = repeat,
         .withheld = false,
         .engine = tab.code,
         .down = true,
         .repeated = true},
        {.key = tab, .action = release, .withheld = false, .engine = tab.code, .released = true},
        {.key = tab, .action = press, .withheld = false},
    };
    QTest::newRow("the key of a disabled macro goes on") << QList<Step>{
        {.key = f7, .action = press, .passOn = true},
        {.key = f7, .action = release, .passOn = true},
    };
    QTest::newRow("with Tolvane in front a shortcut goes on and toggles nothing") << QList<Step>{
        {.key = grave, .action = press, .active = true, .passOn = true},
        {.key = grave, .action = release, .active = true, .passOn = true},
        {.key = tab, .action = press, .withheld = false, .active = true},
    };
    QTest::newRow("with Tolvane in front Escape still reaches the engine") << QList<Step>{
        {.key = esc,
         .action = press,
         .withheld = false,
         .active = true,
         .engine = escapeKey,
         .down = true},
    };
    QTest::newRow("with Tolvane in front the rest of a held shortcut is the engine's")
        << QList<Step>{
               {.key = tab, .action = press, .engine = tab.code, .down = true, .held = true},
               {.key = tab,
                .action = repeat,
                .withheld = false,
                .active = true,
                .engine = tab.code,
                .down = true,
                .repeated = true},
               {.key = tab,
                .action = release,
                .withheld = false,
                .active = true,
                .engine = tab.code,
                .released = true},
               {.key = tab, .action = press, .withheld = false, .active = true},
           };
    // A held shortcut's repeat with a modifier down since is still swallowed by the engine.
    QTest::newRow("the rest of a held shortcut is never modified") << QList<Step>{
        {.key = tab, .action = press, .engine = tab.code, .down = true, .held = true},
        {.key = leftShift, .action = press, .passOn = true},
        {.key = tab,
         .action = repeat,
         .modifiers = KeyFilter::Shift,
         .engine = tab.code,
         .down = true,
         .repeated = true},
    };
    QTest::newRow("a second press of a held shortcut is the engine's, not held again")
        << QList<Step>{
               {.key = grave, .action = press, .engine = grave.code, .down = true, .held = true},
               {.key = grave, .action = press, .engine = grave.code, .down = true},
               {.key = grave, .action = release, .engine = grave.code, .released = true},
           };
}

void KeyFilterTest::eachEventGoesOnOrToTheEngine()
{
    QFETCH(QList<Step>, steps);
    KeyFilter filter = watchingTabAndBacktick();
    play(filter, steps);
}

void KeyFilterTest::lateKeysGoNowhereAndNothingStaysDown_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::newRow("a key typed while stopped") << QList<Step>{
        {.key = b, .action = press, .late = true},
        {.key = b, .action = release, .late = true},
        {.key = c, .action = press, .passOn = true},
    };
    QTest::newRow("pressed in time, released while stopped: it comes up") << QList<Step>{
        {.key = a, .action = press, .passOn = true},
        {.key = a, .action = repeat, .late = true},
        {.key = a, .action = release, .late = true, .passOn = true},
    };
    QTest::newRow("pressed while stopped, released in time: no lone release") << QList<Step>{
        {.key = b, .action = press, .late = true},
        {.key = b, .action = repeat},
        {.key = b, .action = release},
        {.key = b, .action = press, .passOn = true},
    };
    QTest::newRow("a shortcut held in time comes up for the engine") << QList<Step>{
        {.key = tab, .action = press, .engine = tab.code, .down = true, .held = true},
        {.key = tab, .action = release, .late = true, .engine = tab.code, .released = true},
    };
    QTest::newRow("a shortcut typed while stopped toggles nothing") << QList<Step>{
        {.key = tab, .action = press, .late = true},
        {.key = tab, .action = release, .late = true},
    };
    // The Shift typed late never went on, so the shortcut after it is not modified.
    QTest::newRow("a modifier typed while stopped modifies nothing") << QList<Step>{
        {.key = leftShift, .action = press, .late = true},
        {.key = leftShift, .action = release},
        {.key = tab, .action = press, .engine = tab.code, .down = true, .held = true},
    };
}

void KeyFilterTest::lateKeysGoNowhereAndNothingStaysDown()
{
    QFETCH(QList<Step>, steps);
    KeyFilter filter = watchingTabAndBacktick();
    play(filter, steps);
}

// Escape and the digits can never be taken, whatever a caller asks for.
void KeyFilterTest::onlyShortcutChoicesAreShortcuts()
{
    KeyFilter filter;
    filter.watch({escapeKey, digits[1], tab.code, tab.code, f7.code});
    QCOMPARE(filter.shortcuts(), (QList<quint16>{tab.code, f7.code}));
}

// What went down on the pass-through device and has not come up is released there when the
// grabs end; shortcuts never went down there, nor what was only seen.
void KeyFilterTest::keysPassedOnDownAreKnown()
{
    KeyFilter filter = watchingTabAndBacktick();
    play(filter, {
                     {.key = a, .action = press, .passOn = true},
                     {.key = b, .action = press, .passOn = true},
                     {.key = b, .action = release, .passOn = true},
                     {.key = tab, .action = press, .engine = tab.code, .down = true, .held = true},
                     {.key = c, .action = press, .withheld = false},
                 });
    QVERIFY(filter.passedOnDown().test(a.key));
    QCOMPARE(filter.passedOnDown().count(), std::size_t(1));
    filter.forgetPassedOn();
    QVERIFY(filter.passedOnDown().none());
}

QTEST_APPLESS_MAIN(KeyFilterTest)

#include "KeyFilterTest.moc"
