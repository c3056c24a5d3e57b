// The pass-through's rule for each key event, without a kernel: what goes on to the desktop,
// and what the engine hears.

#include "ShortcutFilter.h"

#include "KeyTables.h"

#include <QTest>

namespace
{

constexpr quint16 tab = 48;
constexpr int press = 1;
constexpr int repeat = 2;
constexpr int release = 0;
constexpr quint16 nothing = 0xFFFF;

// One key event, and what must become of it.
struct Step {
    unsigned short key;
    int value;
    bool grabbed;
    bool forward;
    quint16 engineCode; // nothing: the engine hears nothing
    bool engineDown = false;
    bool engineRepeated = false;
    bool engineModified = false;
};

// One event from a grabbed keyboard, typed in time or while the process was stopped.
struct TimedStep {
    unsigned short key;
    int value;
    bool late;
    bool forward;
    quint16 engineCode = nothing;
};

} // namespace

Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(QList<TimedStep>)

class ShortcutFilterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachEventGoesOnOrToTheEngine_data();
    void eachEventGoesOnOrToTheEngine();
    void keysDownOnThePassThroughAreKnown();
    void lateKeysGoNowhereAndNothingStaysDown_data();
    void lateKeysGoNowhereAndNothingStaysDown();
};

void ShortcutFilterTest::eachEventGoesOnOrToTheEngine_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::newRow("a shortcut, held and repeated, is the engine's alone") << QList<Step>{
        {KEY_TAB, press, true, false, tab, true},
        {KEY_TAB, repeat, true, false, tab, true, true},
        {KEY_TAB, release, true, false, tab, false},
    };
    QTest::newRow("any other key goes on") << QList<Step>{
        {KEY_A, press, true, true, nothing},
        {KEY_A, repeat, true, true, nothing},
        {KEY_A, release, true, true, nothing},
    };
    QTest::newRow("Escape goes on and the engine hears it") << QList<Step>{
        {KEY_ESC, press, true, true, escapeKey, true},
        {KEY_ESC, release, true, true, nothing},
    };
    QTest::newRow("a shortcut with Shift goes on, and so does the rest of it") << QList<Step>{
        {KEY_LEFTSHIFT, press, true, true, nothing},   {KEY_TAB, press, true, true, nothing},
        {KEY_LEFTSHIFT, release, true, true, nothing}, {KEY_TAB, repeat, true, true, nothing},
        {KEY_TAB, release, true, true, nothing},
    };
    for (int modifier : {KEY_RIGHTCTRL, KEY_LEFTALT, KEY_LEFTMETA}) {
        QTest::addRow("a shortcut with modifier %d goes on", modifier) << QList<Step>{
            {static_cast<unsigned short>(modifier), press, true, true, nothing},
            {KEY_TAB, press, true, true, nothing},
            {KEY_TAB, release, true, true, nothing},
            {static_cast<unsigned short>(modifier), release, true, true, nothing},
        };
    }
    QTest::newRow("Escape with Control is modified") << QList<Step>{
        {KEY_LEFTCTRL, press, true, true, nothing},
        {KEY_ESC, press, true, true, escapeKey, true, false, true},
    };
    QTest::newRow("Caps Lock never makes a key modified") << QList<Step>{
        {KEY_CAPSLOCK, press, true, true, nothing},
        {KEY_CAPSLOCK, release, true, true, nothing},
        {KEY_TAB, press, true, false, tab, true},
    };
    QTest::newRow("a keyboard not grabbed reaches the desktop by itself") << QList<Step>{
        {KEY_TAB, press, false, false, nothing},
        {KEY_A, press, false, false, nothing},
        {KEY_ESC, press, false, false, escapeKey, true},
    };
    QTest::newRow("a shortcut held when the grab ends still ends at the engine") << QList<Step>{
        {KEY_TAB, press, true, false, tab, true},
        {KEY_TAB, repeat, false, false, tab, true, true},
        {KEY_TAB, release, false, false, tab, false},
        {KEY_TAB, press, false, false, nothing},
    };
    QTest::newRow("an unwatched shortcut choice goes on") << QList<Step>{
        {KEY_F7, press, true, true, nothing},
        {KEY_F7, release, true, true, nothing},
    };
}

void ShortcutFilterTest::eachEventGoesOnOrToTheEngine()
{
    QFETCH(QList<Step>, steps);
    ShortcutFilter filter;
    std::bitset<KEY_CNT> watched;
    watched.set(KEY_TAB);
    watched.set(KEY_GRAVE);
    filter.watch(watched);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const ShortcutFilter::Decision decision = filter.key(step.key, step.value, step.grabbed);
        const QByteArray where = "step " + QByteArray::number(i);
        QVERIFY2(decision.forward == step.forward, where.constData());
        QVERIFY2(decision.engine.has_value() == (step.engineCode != nothing), where.constData());
        if (!decision.engine)
            continue;
        QVERIFY2(decision.engine->code == step.engineCode, where.constData());
        QVERIFY2(decision.engine->down == step.engineDown, where.constData());
        QVERIFY2(decision.engine->repeated == step.engineRepeated, where.constData());
        QVERIFY2(decision.engine->modified == step.engineModified, where.constData());
    }
}

// What went down on the pass-through device and has not come up is released there when the
// grabs end; shortcuts never went down there.
void ShortcutFilterTest::keysDownOnThePassThroughAreKnown()
{
    ShortcutFilter filter;
    std::bitset<KEY_CNT> watched;
    watched.set(KEY_TAB);
    filter.watch(watched);
    filter.key(KEY_A, press, true);
    filter.key(KEY_B, press, true);
    filter.key(KEY_B, release, true);
    filter.key(KEY_TAB, press, true);
    filter.key(KEY_C, press, false);
    QVERIFY(filter.forwardedDown().test(KEY_A));
    QCOMPARE(filter.forwardedDown().count(), std::size_t(1));
    filter.forgetForwarded();
    QVERIFY(filter.forwardedDown().none());
}

void ShortcutFilterTest::lateKeysGoNowhereAndNothingStaysDown_data()
{
    QTest::addColumn<QList<TimedStep>>("steps");
    QTest::newRow("a key typed while stopped") << QList<TimedStep>{
        {KEY_B, press, true, false},
        {KEY_B, release, true, false},
        {KEY_C, press, false, true},
    };
    QTest::newRow("pressed in time, released while stopped: it comes up") << QList<TimedStep>{
        {KEY_A, press, false, true},
        {KEY_A, repeat, true, false},
        {KEY_A, release, true, true},
    };
    QTest::newRow("pressed while stopped, released in time: no lone release") << QList<TimedStep>{
        {KEY_D, press, true, false},
        {KEY_D, repeat, false, false},
        {KEY_D, release, false, false},
        {KEY_D, press, false, true},
    };
    QTest::newRow("a shortcut held in time comes up for the engine") << QList<TimedStep>{
        {KEY_TAB, press, false, false, tab},
        {KEY_TAB, release, true, false, tab},
    };
    QTest::newRow("a shortcut typed while stopped toggles nothing") << QList<TimedStep>{
        {KEY_TAB, press, true, false},
        {KEY_TAB, release, true, false},
    };
    // The Shift typed late never went on, so the shortcut after it is not modified.
    QTest::newRow("a modifier typed while stopped modifies nothing") << QList<TimedStep>{
        {KEY_LEFTSHIFT, press, true, false},
        {KEY_LEFTSHIFT, release, false, false},
        {KEY_TAB, press, false, false, tab},
    };
}

void ShortcutFilterTest::lateKeysGoNowhereAndNothingStaysDown()
{
    QFETCH(QList<TimedStep>, steps);
    ShortcutFilter filter;
    std::bitset<KEY_CNT> watched;
    watched.set(KEY_TAB);
    filter.watch(watched);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const TimedStep& step = steps[i];
        const ShortcutFilter::Decision decision = filter.key(step.key, step.value, true, step.late);
        const QByteArray where = "step " + QByteArray::number(i);
        QVERIFY2(decision.forward == step.forward, where.constData());
        QVERIFY2(decision.engine.has_value() == (step.engineCode != nothing), where.constData());
        if (decision.engine)
            QVERIFY2(decision.engine->code == step.engineCode, where.constData());
    }
}

QTEST_APPLESS_MAIN(ShortcutFilterTest)

#include "ShortcutFilterTest.moc"
