// The keyboard loop on a thread of its own, over the simulated bridge: the macros tick there
// while the caller's thread is kept from its event loop, the caller hears of the change only
// through stateChanged; a command called has run when the call returns; stop() ends the keyboard
// path and gives the bridge back.

#include "KeyboardLoop.h"

#include "Engine.h"
#include "SimulatedBridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

class KeyboardLoopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ticksComeWhileTheCallerIsBusy();
    void stopEndsTheKeyboardPath();
};

void KeyboardLoopTest::ticksComeWhileTheCallerIsBusy()
{
    Engine engine;
    SimulatedBridge bridge;
    bridge.isTrusted = true;
    KeyboardLoop loop(engine, bridge, KeyboardLoop::Thread::Own);
    std::atomic<int> ticks{0};
    engine.emit = [&ticks](int) { ++ticks; };
    // Heard on this thread, as the window hears it.
    QObject window;
    int changes = 0;
    QObject::connect(&loop, &KeyboardLoop::stateChanged, &window, [&changes] { ++changes; });
    loop.start();
    loop.connectListener(true);
    loop.post([&engine] { engine.toggle(1); });

    // Busy, as a window in a long save: no event of this thread is handled meanwhile.
    QElapsedTimer busy;
    busy.start();
    while (ticks < 20 && !busy.hasExpired(20000))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QVERIFY(ticks >= 20);
    QCOMPARE(changes, 0);

    // Once the thread is back in its loop, the change is there to see.
    QTRY_VERIFY(changes > 0);
    const KeyboardState state = loop.state();
    QVERIFY(state.connected && state.trusted);
    QCOMPARE(state.running, (std::array<bool, 2>{false, true}));
    loop.stop();
}

void KeyboardLoopTest::stopEndsTheKeyboardPath()
{
    Engine engine;
    SimulatedBridge bridge;
    bridge.isTrusted = true;
    KeyboardLoop loop(engine, bridge, KeyboardLoop::Thread::Own);
    QThread* caller = QThread::currentThread();
    loop.start();
    QThread* ran = nullptr;
    loop.post([&ran] { ran = QThread::currentThread(); });
    loop.connectListener(true);
    loop.post([&engine] {
        engine.toggle(0);
        engine.toggle(1);
    });
    // A command called has run once the call returns.
    std::array<bool, 2> running{false, false};
    loop.call([&engine, &running] { running = engine.running; });
    QCOMPARE(running, (std::array<bool, 2>{true, true}));
    loop.stop();

    QVERIFY(ran != nullptr && ran != caller);
    QCOMPARE(engine.running, (std::array<bool, 2>{false, false}));
    QCOMPARE(engine.tap, nullptr);
    QCOMPARE(bridge.thread(), caller);
    // From now on a command runs at once, on the caller's thread.
    loop.post([&ran] { ran = QThread::currentThread(); });
    QCOMPARE(ran, caller);
}

QTEST_GUILESS_MAIN(KeyboardLoopTest)
#include "KeyboardLoopTest.moc"
