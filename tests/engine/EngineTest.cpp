#include "Engine.h"

#include "EngineTimer.h"
#include "KeyTables.h"

#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <thread>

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

using namespace std::chrono_literals;

// The engine's time, run by hand: every tick due before the end is delivered at its own moment,
// as a kernel timer would wake the program, and no test waits for a real second to pass.
struct VirtualTime {
    Engine& engine;
    Moment now = Moment{} + 24h;

    void runFor(Clock::duration span)
    {
        const Moment end = now + span;
        while (const std::optional<Moment> due = engine.nextDue()) {
            if (*due > end)
                break;
            now = *due;
            engine.tick(now);
        }
        now = end;
    }
    // The program was kept from its loop until now: the ticks come at one late wake-up.
    void wakeLate(Clock::duration late)
    {
        now += late;
        engine.tick(now);
    }
};

} // namespace

Q_DECLARE_METATYPE(Events)
Q_DECLARE_METATYPE(Clock::duration)
Q_DECLARE_METATYPE(std::optional<Clock::duration>)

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
    void missedFiringsAreSkippedWithoutDrift_data();
    void missedFiringsAreSkippedWithoutDrift();
    void ticksOfOneInstantComeAsOne_data();
    void ticksOfOneInstantComeAsOne();
    void dueMomentsKeepTheirStep_data();
    void dueMomentsKeepTheirStep();
    void noTickAfterStop();
    void stopFromInsideATickIsSafe();
    void intervalIsReadAtStart();
    void theTimerRunsTheEngineOnTheEventLoop();
    void aLateLoopGetsOneTickOnTheTimer();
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
    QCOMPARE(engine.running[0], engine.timers[0].has_value());
    QCOMPARE(engine.running[1], engine.timers[1].has_value());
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
    QVERIFY(!engine.timers[0]);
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
    VirtualTime time{engine};
    std::array<int, 2> counts{0, 0};
    engine.emit = [&](int index) { ++counts[index]; };
    engine.intervals = {0.05, 0.003};
    engine.toggle(0, time.now);
    engine.toggle(1, time.now);
    QCOMPARE(engine.nextDue(), time.now + 3ms);
    // The first output comes one whole interval after the start, not a nanosecond sooner.
    time.runFor(3ms - 1ns);
    QCOMPARE(counts, (std::array<int, 2>{0, 0}));
    time.runFor(300ms + 1ns - 3ms);
    QCOMPARE(counts, (std::array<int, 2>{6, 100}));
}

// A wake-up that comes late, by a moment or by many periods, gives each macro one tick; the
// firings missed are skipped, and the ones after it keep to the grid of the start.
void EngineTest::missedFiringsAreSkippedWithoutDrift_data()
{
    QTest::addColumn<double>("interval");
    QTest::addColumn<Clock::duration>("late");
    QTest::addColumn<Clock::duration>("nextAfterStart");
    QTest::newRow("fifty periods of 1 ms missed")
        << 0.001 << Clock::duration(50ms) << Clock::duration(51ms);
    QTest::newRow("a moment late: the next keeps its place")
        << 0.001 << Clock::duration(1ms + 300us) << Clock::duration(2ms);
    QTest::newRow("thirty periods of 1.5 ms missed")
        << 0.0015 << Clock::duration(45ms + 100us) << Clock::duration(46500us);
}

void EngineTest::missedFiringsAreSkippedWithoutDrift()
{
    QFETCH(double, interval);
    QFETCH(Clock::duration, late);
    QFETCH(Clock::duration, nextAfterStart);
    Engine engine;
    VirtualTime time{engine};
    int ticks = 0;
    engine.emit = [&](int) { ++ticks; };
    engine.intervals[1] = interval;
    const Moment start = time.now;
    engine.toggle(1, start);
    time.wakeLate(late);
    QCOMPARE(ticks, 1);
    QCOMPARE(engine.nextDue(), start + nextAfterStart);
    // A second wake-up at the same moment finds nothing due.
    engine.tick(time.now);
    QCOMPARE(ticks, 1);
}

void EngineTest::ticksOfOneInstantComeAsOne_data()
{
    QTest::addColumn<double>("interval0");
    QTest::addColumn<double>("interval1");
    QTest::addColumn<Clock::duration>("startedApart");
    QTest::addColumn<int>("together");
    QTest::addColumn<int>("aloneOf0");
    QTest::addColumn<int>("aloneOf1");
    // Ticks over the 120 ms from macro 0's start.
    QTest::newRow("equal, started together")
        << 0.004 << 0.004 << Clock::duration(0ms) << 30 << 0 << 0;
    QTest::newRow("equal, started 1.7 ms apart: in one phase")
        << 0.004 << 0.004 << Clock::duration(1700us) << 30 << 0 << 0;
    QTest::newRow("a multiple, started 5 ms apart")
        << 0.012 << 0.004 << Clock::duration(5ms) << 10 << 0 << 19;
    QTest::newRow("no multiple: each in its own phase, together where they meet")
        << 0.003 << 0.002 << Clock::duration(0ms) << 20 << 20 << 40;
}

// Timers in one phase fall due together, and the two ticks go out as one; every other tick of
// the faster macro is its own.
void EngineTest::ticksOfOneInstantComeAsOne()
{
    QFETCH(double, interval0);
    QFETCH(double, interval1);
    QFETCH(Clock::duration, startedApart);
    QFETCH(int, together);
    QFETCH(int, aloneOf0);
    QFETCH(int, aloneOf1);
    Engine engine;
    VirtualTime time{engine};
    std::array<int, 2> alone{0, 0};
    int both = 0;
    engine.emit = [&](int index) { ++alone[index]; };
    engine.emitBoth = [&] { ++both; };
    engine.intervals = {interval0, interval1};
    const Moment start = time.now;
    engine.toggle(0, start);
    time.runFor(startedApart);
    engine.toggle(1, time.now);
    time.runFor(start + 120ms + 1ns - time.now);
    QCOMPARE(both, together);
    QCOMPARE(alone[0], aloneOf0);
    QCOMPARE(alone[1], aloneOf1);

    // Without the hook, the pair goes to emit one after the other.
    Engine plain;
    VirtualTime plainTime{plain};
    std::array<int, 2> counts{0, 0};
    plain.emit = [&](int index) { ++counts[index]; };
    plain.intervals = {0.004, 0.004};
    plain.toggle(0, plainTime.now);
    plain.toggle(1, plainTime.now);
    plainTime.runFor(40ms);
    QCOMPARE(counts, (std::array<int, 2>{10, 10}));
}

void EngineTest::dueMomentsKeepTheirStep_data()
{
    QTest::addColumn<double>("interval0");
    // Zero: macro 1 is not started.
    QTest::addColumn<double>("interval1");
    QTest::addColumn<Clock::duration>("startedApart");
    QTest::addColumn<std::optional<Clock::duration>>("step");
    QTest::newRow("one macro: its period")
        << 0.001 << 0.0 << Clock::duration(0ms) << std::optional<Clock::duration>(1ms);
    QTest::newRow("equal, started 1.7 ms apart")
        << 0.004 << 0.004 << Clock::duration(1700us) << std::optional<Clock::duration>(4ms);
    QTest::newRow("the slower a multiple, started 5 ms apart")
        << 0.012 << 0.004 << Clock::duration(5ms) << std::optional<Clock::duration>(4ms);
    QTest::newRow("the faster started second")
        << 0.004 << 0.012 << Clock::duration(5ms) << std::optional<Clock::duration>(4ms);
    QTest::newRow("no multiple: no one step")
        << 0.003 << 0.002 << Clock::duration(0ms) << std::optional<Clock::duration>();
}

// What a repeating kernel timer is armed with: from the next due moment on, every step is a due
// moment and there is none between two steps.
void EngineTest::dueMomentsKeepTheirStep()
{
    QFETCH(double, interval0);
    QFETCH(double, interval1);
    QFETCH(Clock::duration, startedApart);
    QFETCH(std::optional<Clock::duration>, step);
    Engine engine;
    VirtualTime time{engine};
    engine.intervals = {interval0, interval1};
    engine.toggle(0, time.now);
    time.runFor(startedApart);
    if (interval1 > 0)
        engine.toggle(1, time.now);
    QCOMPARE(engine.dueStep(), step);
    if (step) {
        Moment expected = *engine.nextDue();
        for (int i = 0; i < 100; ++i) {
            QCOMPARE(engine.nextDue(), expected);
            QCOMPARE(engine.dueStep(), step);
            time.now = expected;
            engine.tick(time.now);
            expected += *step;
        }
    }
    engine.stopAll();
    QCOMPARE(engine.dueStep(), std::nullopt);
}

void EngineTest::noTickAfterStop()
{
    Engine engine;
    VirtualTime time{engine};
    std::array<int, 2> counts{0, 0};
    engine.emit = [&](int index) { ++counts[index]; };
    engine.toggle(0, time.now);
    engine.toggle(1, time.now);
    time.runFor(120ms);
    engine.handle(escapeKey, true, false, false, time.now);
    const auto snapshot = counts;
    QVERIFY(counts[1] > 0);
    QCOMPARE(engine.nextDue(), std::nullopt);
    time.wakeLate(1h);
    QCOMPARE(counts, snapshot);
}

// A tick that stops everything: the other macro's tick of that wake-up, due a moment later, does
// not go out.
void EngineTest::stopFromInsideATickIsSafe()
{
    Engine engine;
    VirtualTime time{engine};
    std::array<int, 2> counts{0, 0};
    engine.emit = [&](int index) {
        ++counts[index];
        engine.stopAll();
    };
    engine.intervals = {0.005, 0.003};
    engine.toggle(1, time.now);
    engine.toggle(0, time.now);
    time.wakeLate(10ms);
    QCOMPARE(counts, (std::array<int, 2>{0, 1})); // macro 1's instant (9 ms) came first
    QVERIFY(!engine.running[0] && !engine.running[1]);
    engine.toggle(1, time.now); // and it starts again afterwards
    time.runFor(5ms);
    QCOMPARE(counts, (std::array<int, 2>{0, 2}));
}

void EngineTest::intervalIsReadAtStart()
{
    Engine engine;
    VirtualTime time{engine};
    int ticks = 0;
    engine.emit = [&](int) { ++ticks; };
    engine.intervals[0] = 0.2;
    engine.toggle(0, time.now);
    engine.intervals[0] = 0.001; // does not reach the running macro
    time.runFor(199ms);
    QCOMPARE(ticks, 0);
    time.runFor(1ms);
    QCOMPARE(ticks, 1);
}

// The kernel timer on a real event loop wakes the program for the ticks, and for none once the
// macros are stopped.
void EngineTest::theTimerRunsTheEngineOnTheEventLoop()
{
    Engine engine;
    EngineTimer timer(engine);
    std::array<int, 2> counts{0, 0};
    engine.emit = [&](int index) { ++counts[index]; };
    engine.intervals = {0.01, 0.002};
    engine.toggle(0);
    engine.toggle(1);
    QTRY_VERIFY(counts[0] >= 3 && counts[1] >= 15);
    engine.stopAll();
    const auto snapshot = counts;
    // Ten of the faster macro's periods, counted by a witness started after the stop.
    Engine witness;
    EngineTimer witnessTimer(witness);
    int periods = 0;
    witness.emit = [&](int) { ++periods; };
    witness.intervals[1] = 0.002;
    witness.toggle(1);
    QTRY_VERIFY(periods >= 10);
    QCOMPARE(counts, snapshot);
}

// A loop kept from running while its timer repeats (a busy thread, a stopped process) gets one
// tick for all the firings it missed, never a burst of them, and the schedule moves past them.
void EngineTest::aLateLoopGetsOneTickOnTheTimer()
{
    Engine engine;
    EngineTimer timer(engine);
    int ticks = 0;
    engine.emit = [&](int) { ++ticks; };
    engine.intervals[1] = 0.002;
    engine.toggle(1);
    QTRY_VERIFY(ticks >= 3);
    const int before = ticks;
    // Kept from the loop, as a busy thread is: not a wait for anything.
    std::this_thread::sleep_for(50ms);
    const Moment woken = Clock::now();
    // One pass of the loop: the kernel timer has fired many times meanwhile.
    QCoreApplication::processEvents();
    QCOMPARE(ticks, before + 1);
    QVERIFY(*engine.nextDue() > woken);
    // And it goes on ticking from there.
    QTRY_VERIFY(ticks >= before + 4);
}

QTEST_GUILESS_MAIN(EngineTest)
#include "EngineTest.moc"
