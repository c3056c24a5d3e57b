// The repeat timer's promises, checked without timing anything: the period the kernel timer is
// armed with is read back, and a thread that was kept from its event loop for many periods is
// let back to it for exactly one pass, which shows how many firings were waiting.

#include "RepeatTimer.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace
{

// What the timer's owner does once the thread runs again, before the event loop does.
enum class Then { Nothing, Stop, RestartForAnHour };

struct BlockedCase {
    const char* name;
    double seconds;                    // the period started with
    std::chrono::milliseconds blocked; // how long the thread is kept from its event loop
    Then then;
    int firings; // delivered by the next pass of the event loop
};

const BlockedCase blockedCases[] = {
    {.name = "fifty periods missed: one firing, the rest skipped",
     .seconds = 0.001,
     .blocked = 50ms,
     .then = Then::Nothing,
     .firings = 1},
    {.name = "thirty periods of 1.5 ms missed: one firing",
     .seconds = 0.0015,
     .blocked = 45ms,
     .then = Then::Nothing,
     .firings = 1},
    {.name = "stopped with periods missed: none",
     .seconds = 0.001,
     .blocked = 20ms,
     .then = Then::Stop,
     .firings = 0},
    {.name = "restarted with periods missed: the old ones are forgotten",
     .seconds = 0.001,
     .blocked = 20ms,
     .then = Then::RestartForAnHour,
     .firings = 0},
    {.name = "the first firing waits one whole period",
     .seconds = 3600,
     .blocked = 20ms,
     .then = Then::Nothing,
     .firings = 0},
};

struct PeriodCase {
    const char* name;
    double seconds;
    std::chrono::nanoseconds armed;
};

const PeriodCase periodCases[] = {
    {.name = "the shortest interval", .seconds = 0.001, .armed = 1ms},
    {.name = "a millisecond and a half", .seconds = 0.0015, .armed = 1500us},
    {.name = "a tenth of a millisecond", .seconds = 0.0001, .armed = 100us},
    {.name = "the first launch's interval", .seconds = 0.05, .armed = 50ms},
    {.name = "a second and half a microsecond", .seconds = 1.0000005, .armed = 1000000500ns},
    {.name = "the longest interval", .seconds = 3600, .armed = 3600s},
};

struct PhaseCase {
    const char* name;
    double running; // the period of the timer already running
    double started; // the period of the one started beside it
    bool inPhase;
};

const PhaseCase phaseCases[] = {
    {.name = "equal periods", .running = 0.001, .started = 0.001, .inPhase = true},
    {.name = "a multiple of the running one", .running = 0.001, .started = 0.05, .inPhase = true},
    {.name = "a part of the running one", .running = 0.05, .started = 0.001, .inPhase = true},
    {.name = "a part of the longest", .running = 3600, .started = 0.001, .inPhase = true},
    {.name = "the longest beside the shortest", .running = 0.001, .started = 3600, .inPhase = true},
    {.name = "no whole multiple", .running = 0.001, .started = 0.0015, .inPhase = false},
    {.name = "no whole multiple, either way", .running = 0.05, .started = 0.02, .inPhase = false},
};

} // namespace

Q_DECLARE_METATYPE(BlockedCase)
Q_DECLARE_METATYPE(PeriodCase)
Q_DECLARE_METATYPE(PhaseCase)

class RepeatTimerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missedPeriodsAreSkippedNotBunched_data();
    void missedPeriodsAreSkippedNotBunched();
    void thePeriodIsKeptToTheNanosecond_data();
    void thePeriodIsKeptToTheNanosecond();
    void aSecondTimerFiresWithTheFirst_data();
    void aSecondTimerFiresWithTheFirst();
    void aFiringTakenBeforeItsTimerExpiresIsNeverDelivered();
};

void RepeatTimerTest::missedPeriodsAreSkippedNotBunched_data()
{
    QTest::addColumn<BlockedCase>("blockedCase");
    for (const BlockedCase& blockedCase : blockedCases)
        QTest::newRow(blockedCase.name) << blockedCase;
}

void RepeatTimerTest::missedPeriodsAreSkippedNotBunched()
{
    QFETCH(BlockedCase, blockedCase);
    RepeatTimer timer;
    QSignalSpy firings(&timer, &RepeatTimer::fired);
    timer.start(blockedCase.seconds);
    // A long tick of the other macro, a modal dialog: the thread does not get to its loop.
    std::this_thread::sleep_for(blockedCase.blocked);
    if (blockedCase.then == Then::Stop)
        timer.stop();
    else if (blockedCase.then == Then::RestartForAnHour)
        timer.start(3600);
    // One pass: every firing that was waiting is delivered in it, and a new period of the
    // timer cannot come due in between.
    QCoreApplication::processEvents();
    QCOMPARE(firings.count(), blockedCase.firings);
}

void RepeatTimerTest::thePeriodIsKeptToTheNanosecond_data()
{
    QTest::addColumn<PeriodCase>("periodCase");
    for (const PeriodCase& periodCase : periodCases)
        QTest::newRow(periodCase.name) << periodCase;
}

void RepeatTimerTest::thePeriodIsKeptToTheNanosecond()
{
    QFETCH(PeriodCase, periodCase);
    RepeatTimer timer;
    QCOMPARE(timer.armedPeriod(), 0ns);
    timer.start(periodCase.seconds);
    QCOMPARE(timer.armedPeriod(), periodCase.armed);
    timer.stop();
    QCOMPARE(timer.armedPeriod(), 0ns);
}

void RepeatTimerTest::aSecondTimerFiresWithTheFirst_data()
{
    QTest::addColumn<PhaseCase>("phaseCase");
    for (const PhaseCase& phaseCase : phaseCases)
        QTest::newRow(phaseCase.name) << phaseCase;
}

// In phase, every firing of the one is a firing of the other, and the first comes at most half
// the shorter period from one interval after the start; otherwise exactly one interval after it.
void RepeatTimerTest::aSecondTimerFiresWithTheFirst()
{
    QFETCH(PhaseCase, phaseCase);
    RepeatTimer running;
    running.start(phaseCase.running);
    // Some of the running timer's period has gone by, as it would have.
    std::this_thread::sleep_for(300us);
    RepeatTimer started;
    const auto before = std::chrono::steady_clock::now();
    started.startInPhaseWith(phaseCase.started, running);
    const auto after = std::chrono::steady_clock::now();

    const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(phaseCase.started));
    QCOMPARE(started.armedPeriod(), period);
    const std::chrono::steady_clock::time_point first = started.firstFiring().value();
    const auto grid = std::min(period, running.armedPeriod());
    if (phaseCase.inPhase) {
        QVERIFY(first >= before + period - grid / 2);
        QVERIFY(first <= after + period + grid / 2);
        QCOMPARE((first - running.firstFiring().value()) % grid, 0ns);
    } else {
        QVERIFY(first >= before + period);
        QVERIFY(first <= after + period);
    }
}

// Two kernel timers of one instant may expire a moment apart, so the other macro's firing of an
// instant may be taken before its own timer has expired: it is then never delivered, and only
// once taken.
void RepeatTimerTest::aFiringTakenBeforeItsTimerExpiresIsNeverDelivered()
{
    RepeatTimer timer;
    timer.start(0.05);
    const std::chrono::steady_clock::time_point first = timer.firstFiring().value();
    QVERIFY(!timer.takeFiringAt(first + 1ms));
    QVERIFY(timer.takeFiringAt(first));
    QVERIFY(!timer.takeFiringAt(first));
    QSignalSpy fired(&timer, &RepeatTimer::fired);
    QVERIFY(fired.wait(1000));
    QVERIFY(timer.lastFiring() > first);
    QCOMPARE((timer.lastFiring() - first) % 50ms, 0ns);
}

QTEST_GUILESS_MAIN(RepeatTimerTest)
#include "RepeatTimerTest.moc"
