#include "Engine.h"

#include "KeyTables.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <algorithm>

namespace
{

struct KeyEvent {
    quint16 code;
    bool down;
    bool repeated;
    bool modified;
};

using Events = QList<KeyEvent>;

constexpr KeyEvent down(quint16 code)
{
    return {code, true, false, false};
}
constexpr KeyEvent repeat(quint16 code)
{
    return {code, true, true, false};
}
constexpr KeyEvent up(quint16 code)
{
    return {code, false, false, false};
}
constexpr KeyEvent modifiedDown(quint16 code)
{
    return {code, true, false, true};
}

void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

Q_DECLARE_METATYPE(Events)

class EngineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handleDecidesConsumptionAndToggles_data();
    void handleDecidesConsumptionAndToggles();
    void shortcutsAreTheKeysHandleTakes_data();
    void shortcutsAreTheKeysHandleTakes();
    void toggleRespectsEnableAndPermission();
    void changedFollowsEveryStartAndStop();
    void timersTickAtTheirOwnIntervals();
    void ticksOfOneInstantComeAsOne_data();
    void ticksOfOneInstantComeAsOne();
    void noTickAfterStop();
    void stopFromInsideATickIsSafe();
    void intervalIsReadAtStart();
};

// Each row: the engine's enable flags and keys, a sequence of key events, what each event
// answers, and which macros run and which keys are held afterwards.
void EngineTest::handleDecidesConsumptionAndToggles_data()
{
    QTest::addColumn<QList<bool>>("enabled");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<Events>("events");
    QTest::addColumn<QList<bool>>("consumed");
    QTest::addColumn<QList<bool>>("running");
    QTest::addColumn<QList<int>>("held");

    const QList<bool> both{true, true};
    const QList<int> defaults{50, 48};

    QTest::newRow("shortcut down starts, repeat swallowed, up consumed")
        << both << defaults << Events{down(50), repeat(50), up(50)} << QList<bool>{true, true, true}
        << QList<bool>{true, false} << QList<int>{};
    QTest::newRow("press twice toggles off")
        << both << defaults << Events{down(48), up(48), down(48), up(48)}
        << QList<bool>{true, true, true, true} << QList<bool>{false, false} << QList<int>{};
    QTest::newRow("second down without up is swallowed, no toggle")
        << both << defaults << Events{down(50), down(50)} << QList<bool>{true, true}
        << QList<bool>{true, false} << QList<int>{50};
    QTest::newRow("repeat alone never starts")
        << both << defaults << Events{repeat(50)} << QList<bool>{true} << QList<bool>{false, false}
        << QList<int>{};
    QTest::newRow("modified shortcut passes and toggles nothing")
        << both << defaults << Events{modifiedDown(50), up(50)} << QList<bool>{false, false}
        << QList<bool>{false, false} << QList<int>{};
    QTest::newRow("other keys pass")
        << both << defaults << Events{down(18), up(18), down(97)}
        << QList<bool>{false, false, false} << QList<bool>{false, false} << QList<int>{};
    QTest::newRow("disabled macro's key passes down and up")
        << QList<bool>{false, true} << defaults << Events{down(50), up(50)}
        << QList<bool>{false, false} << QList<bool>{false, false} << QList<int>{};
    QTest::newRow("escape stops both and is never consumed")
        << both << defaults << Events{down(50), down(48), down(escapeKey), up(escapeKey)}
        << QList<bool>{true, true, false, false} << QList<bool>{false, false} << QList<int>{50, 48};
    QTest::newRow("escape with a modifier still stops")
        << both << defaults << Events{down(48), modifiedDown(escapeKey)} << QList<bool>{true, false}
        << QList<bool>{false, false} << QList<int>{48};
    QTest::newRow("equal keys toggle macro 0 only")
        << both << QList<int>{97, 97} << Events{down(97)} << QList<bool>{true}
        << QList<bool>{true, false} << QList<int>{97};
}

void EngineTest::handleDecidesConsumptionAndToggles()
{
    QFETCH(QList<bool>, enabled);
    QFETCH(QList<int>, keys);
    QFETCH(Events, events);
    QFETCH(QList<bool>, consumed);
    QFETCH(QList<bool>, running);
    QFETCH(QList<int>, held);

    Engine engine;
    engine.enabled = {enabled[0], enabled[1]};
    engine.keys = {quint16(keys[0]), quint16(keys[1])};
    for (int i = 0; i < events.size(); ++i) {
        const KeyEvent& e = events[i];
        QCOMPARE(engine.handle(e.code, e.down, e.repeated, e.modified), consumed[i]);
    }
    QCOMPARE(engine.running[0], running[0]);
    QCOMPARE(engine.running[1], running[1]);
    QCOMPARE(engine.running[0], engine.timers[0] != nullptr);
    QCOMPARE(engine.running[1], engine.timers[1] != nullptr);
    QSet<quint16> expectedHeld;
    for (int code : held)
        expectedHeld.insert(quint16(code));
    QCOMPARE(engine.held, expectedHeld);
}

// What the listener is told to watch is exactly what handle() takes: a key it consumes when
// pressed alone is a shortcut, and every shortcut is such a key.
void EngineTest::shortcutsAreTheKeysHandleTakes_data()
{
    QTest::addColumn<QList<bool>>("enabled");
    QTest::addColumn<QList<int>>("keys");
    QTest::newRow("both enabled") << QList<bool>{true, true} << QList<int>{50, 48};
    QTest::newRow("macro 0 disabled") << QList<bool>{false, true} << QList<int>{97, 98};
    QTest::newRow("macro 1 disabled") << QList<bool>{true, false} << QList<int>{100, 101};
    QTest::newRow("both disabled") << QList<bool>{false, false} << QList<int>{50, 48};
}

void EngineTest::shortcutsAreTheKeysHandleTakes()
{
    QFETCH(QList<bool>, enabled);
    QFETCH(QList<int>, keys);
    Engine engine;
    engine.permitted = [] { return false; };
    for (int i = 0; i < 2; ++i) {
        engine.enabled[i] = enabled[i];
        engine.keys[i] = static_cast<quint16>(keys[i]);
    }
    QList<quint16> taken;
    QList<quint16> candidates{escapeKey, digits[1]};
    for (const ShortcutChoice& choice : choices)
        candidates.append(choice.code);
    for (quint16 code : candidates) {
        if (engine.handle(code, true, false, false))
            taken.append(code);
        engine.handle(code, false, false, false);
    }
    QList<quint16> shortcuts = engine.shortcuts();
    std::sort(taken.begin(), taken.end());
    std::sort(shortcuts.begin(), shortcuts.end());
    QCOMPARE(shortcuts, taken);
}

void EngineTest::toggleRespectsEnableAndPermission()
{
    Engine engine;
    int changes = 0;
    int asked = 0;
    bool allow = false;
    engine.changed = [&] { ++changes; };
    engine.permitted = [&] {
        ++asked;
        return allow;
    };

    engine.toggle(0);
    QVERIFY(!engine.running[0]);
    QCOMPARE(asked, 1);
    QCOMPARE(changes, 0);

    engine.enabled[1] = false;
    allow = true;
    engine.toggle(1);
    QVERIFY(!engine.running[1]);
    QCOMPARE(asked, 1); // a disabled macro never asks
    QCOMPARE(changes, 0);

    engine.toggle(0);
    QVERIFY(engine.running[0]);
    // A running macro stops even when it was disabled and permission is gone meanwhile.
    engine.enabled[0] = false;
    allow = false;
    engine.toggle(0);
    QVERIFY(!engine.running[0]);
    QCOMPARE(engine.timers[0], nullptr);
    QCOMPARE(changes, 2);
}

void EngineTest::changedFollowsEveryStartAndStop()
{
    Engine engine;
    int changes = 0;
    engine.changed = [&] { ++changes; };
    engine.stop(1); // already off: still reported
    QCOMPARE(changes, 1);
    engine.stopAll();
    QCOMPARE(changes, 3);
    engine.held = {50};
    engine.stopAll();
    QCOMPARE(engine.held, QSet<quint16>{50}); // stopAll leaves held alone
}

void EngineTest::timersTickAtTheirOwnIntervals()
{
    Engine engine;
    std::array<int, 2> counts{0, 0};
    engine.emit = [&](int index) { ++counts[index]; };
    engine.intervals = {0.05, 0.002};
    engine.toggle(0);
    engine.toggle(1);
    QCOMPARE(counts, (std::array<int, 2>{0, 0})); // the first output comes one interval later
    runFor(300);
    // Lower bounds only; the upper bounds follow from the intervals.
    QVERIFY2(counts[0] >= 3 && counts[0] <= 7, qPrintable(QString::number(counts[0])));
    QVERIFY2(counts[1] > 40 && counts[1] <= 151, qPrintable(QString::number(counts[1])));
    engine.stopAll();
}

void EngineTest::ticksOfOneInstantComeAsOne_data()
{
    QTest::addColumn<double>("interval0");
    QTest::addColumn<double>("interval1");
    QTest::addColumn<int>("ratio"); // macro 1's ticks per tick of macro 0
    QTest::newRow("equal") << 0.004 << 0.004 << 1;
    QTest::newRow("a multiple") << 0.012 << 0.004 << 3;
}

// Both timers in one phase wake the program once per shared instant, and the two ticks go out
// as one; every other tick of the faster macro is its own.
void EngineTest::ticksOfOneInstantComeAsOne()
{
    QFETCH(double, interval0);
    QFETCH(double, interval1);
    QFETCH(int, ratio);
    Engine engine;
    std::array<int, 2> alone{0, 0};
    int both = 0;
    engine.emit = [&](int index) { ++alone[index]; };
    engine.emitBoth = [&] { ++both; };
    engine.intervals = {interval0, interval1};
    engine.toggle(0);
    engine.toggle(1);
    runFor(400);
    engine.stopAll();
    // Every shared instant comes as one, even where the two kernel timers (which may sit on
    // different processors) expire a moment apart.
    QVERIFY2(both >= 20 && alone[0] == 0,
             qPrintable(QStringLiteral("%1 together, %2 alone").arg(both).arg(alone[0])));
    // The faster macro's other ticks are its own (lower bound only: a wake-up late by more than
    // a period may find both due).
    QVERIFY2(
        ratio == 1 ? alone[1] == 0 : alone[1] >= both,
        qPrintable(QStringLiteral("%1 together, %2 of macro 1 alone").arg(both).arg(alone[1])));

    // Without the hook, the pair goes to emit one after the other.
    Engine plain;
    std::array<int, 2> counts{0, 0};
    plain.emit = [&](int index) { ++counts[index]; };
    plain.intervals = {interval0, interval1};
    plain.toggle(0);
    plain.toggle(1);
    runFor(200);
    plain.stopAll();
    QVERIFY(counts[0] > 5 && counts[1] >= counts[0]);
}

void EngineTest::noTickAfterStop()
{
    Engine engine;
    std::array<int, 2> counts{0, 0};
    engine.emit = [&](int index) { ++counts[index]; };
    engine.toggle(0);
    engine.toggle(1);
    runFor(120);
    engine.handle(escapeKey, true, false, false);
    const auto snapshot = counts;
    QVERIFY(counts[1] > 0);
    runFor(120);
    QCOMPARE(counts, snapshot);
}

void EngineTest::stopFromInsideATickIsSafe()
{
    Engine engine;
    int ticks = 0;
    engine.emit = [&](int) {
        ++ticks;
        engine.stopAll();
    };
    engine.toggle(1);
    runFor(50);
    QCOMPARE(ticks, 1);
    QVERIFY(!engine.running[1]);
    engine.toggle(1); // and it starts again afterwards
    runFor(50);
    QCOMPARE(ticks, 2);
}

void EngineTest::intervalIsReadAtStart()
{
    Engine engine;
    int ticks = 0;
    engine.emit = [&](int) { ++ticks; };
    engine.intervals[0] = 0.2;
    engine.toggle(0);
    engine.intervals[0] = 0.001; // does not reach the running timer
    runFor(150);
    QCOMPARE(ticks, 0);
    engine.stopAll();
}

QTEST_GUILESS_MAIN(EngineTest)
#include "EngineTest.moc"
