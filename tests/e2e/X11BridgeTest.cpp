// The X11 bridge against a real X server: a private Xvfb, another application that holds the
// focus and records what it receives, and keys typed through XTEST as a user types them. The
// engine is a fresh one with the hooks the program installs, reduced to the bridge's part.

#include "X11Bridge.h"

#include "Engine.h"
#include "EngineTimer.h"
#include "FakeLogind.h"
#include "KeyTables.h"
#include "KeyWitness.h"
#include "PrivateBus.h"
#include "TargetClient.h"
#include "XUser.h"
#include "XvfbTestMain.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <X11/X.h>
#include <X11/keysym.h>
#include <algorithm>
#include <memory>

namespace
{

constexpr quint16 backtick = 50;
constexpr quint16 tab = 48;
constexpr quint16 f6 = 97;
constexpr quint16 f7 = 98;
constexpr quint16 f8 = 100;

// Keys by their place on the keyboard: keycodes of the evdev keymap that Xvfb starts with, which
// every layout keeps. The keys that type grave or Escape move from layout to layout.
constexpr unsigned escKey = 9;
constexpr unsigned tldeKey = 49; // left of 1
constexpr unsigned tabKey = 23;
constexpr unsigned capsKey = 66;
constexpr unsigned ae01Key = 10; // types 1, shifted or not, on every layout here
// Keys of the home row that type the same letters on every layout here: s, d, f.
constexpr std::array<unsigned, 3> homeRowKeys{39, 40, 41};
// The place of each shortcut choice, in the order of that table.
constexpr std::array<unsigned, choices.size()> places{tldeKey, tabKey, 72, 73, 74, 75};

// Two US groups, the second with Escape on Caps Lock.
const QByteArray escapeInTheSecondGroup = R"xkb(xkb_keymap {
    xkb_keycodes { include "evdev+aliases(qwerty)" };
    xkb_types { include "complete" };
    xkb_compat { include "complete" };
    xkb_symbols {
        include "pc+us+us:2+inet(evdev)"
        key <CAPS> { symbols[Group2] = [ Escape ] };
    };
    xkb_geometry { include "pc(pc105)" };
};)xkb";

// Tolvane's own window: records the keys typed into it, and the server's time of each.
class OwnWindow : public QWindow
{
public:
    QList<int> keys;
    QList<quint64> times;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        keys.append(event->key());
        times.append(event->timestamp());
    }
};

// Opens every URL it is handed by keeping it.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace

class X11BridgeTest : public QObject
{
    Q_OBJECT
public:
    explicit X11BridgeTest(XvfbServer& server) : m_server(server) {}

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void shortcutTogglesAndNeverReachesTheTarget();
    void digitsArriveAtTheInterval();
    void escapeStopsBothAndReachesTheTarget_data();
    void escapeStopsBothAndReachesTheTarget();
    void escapeTypedAsARunStartsStopsIt();
    void escapeReadWhileWaitingForTheServerIsHandled();
    void modifiedShortcutPassesThrough_data();
    void modifiedShortcutPassesThrough();
    void lockKeysStillToggle_data();
    void lockKeysStillToggle();
    void disabledMacroKeyReachesTheTarget();
    void changedShortcutTakesEffectAndFreesTheOldKey();
    void shortcutChangedWhileHeldLeavesNothingHeld();
    void clicksFollowThePointer();
    void bothMacrosRunAtOnce();
    void digitsFollowAChangedKeymap();
    void digitIsWhatTheTargetReceivesOnEveryLayout_data();
    void digitIsWhatTheTargetReceivesOnEveryLayout();
    void spareKeycodeFollowsTheDigitAndTheKeymap();
    void shortcutsAreTheirPlacesOnEveryLayout_data();
    void shortcutsAreTheirPlacesOnEveryLayout();
    void everyEscapeKeyStopsBothOnEveryLayout_data();
    void everyEscapeKeyStopsBothOnEveryLayout();
    void escapeIsWhatTheActiveGroupTypes();
    void heldShortcutWithholdsNoOtherKey();
    void escapeRightAfterAShortcutStopsAndReachesTheTarget();
    void keysSentByAnotherClientAreNotTheUsers();
    void grabbedPressTheEngineLeavesGoesWhereItWasTyped();
    void whileActiveShortcutsAreNotTaken();
    void heldShortcutReleasedWhileActiveLeavesNothingHeld();
    void pointerOverTolvaneWithPointerRootFocusIsActive();
    void focusNoticeSentByAnotherClientIsNotBelieved();
    void shortcutHeldByAnotherClientIsNamedAlone();
    void lostDisplayIsReportedAndSurvived();
    void noDisplayIsNotTrusted();
    void logindSleepAndSessionAreReported();
    void permissionsHelpOpensTheShippedPage();

private:
    void installHooks(Engine& engine, X11Bridge& bridge);
    // The bridge has handled every key typed so far: Escape is typed and its stop seen.
    void syncBridge();
    // The target has received every key typed so far.
    void syncTarget();
    bool startedSince(int mark) const;
    // Unlike QTest::qWait and QTRY_VERIFY, which sleep between their rounds, these let the timers
    // tick at full speed: for a fixed time, or until the condition holds (false when it never
    // did).
    void runEventLoop(int milliseconds);
    bool runEventLoopUntil(const std::function<bool()>& condition, int timeout = 10000);
    void stopAll();
    // Makes Tolvane the active application, and another application active again.
    void activateTolvane();
    void activateTarget();
    // The server ends the repeat of a held key at the press of any other key that repeats, as a
    // keyboard does. The digits come from the same XTEST keyboard as the test's keys, where a
    // hardware keyboard's held key would go on repeating beside them: these keys (the digit's
    // among them) are made not to repeat until the end of the test, so that a held shortcut
    // repeats while they are pressed.
    void keepRepeatingBeside(const QList<unsigned>& keycodes);
    // The layouts that a user may have, with the keys that type Escape on each.
    void addLayouts();
    // Sets a layout until the end of the test, and lets the bridge see it before any key.
    void useLayout();

    XvfbServer& m_server;
    std::unique_ptr<TargetClient> m_target;
    std::unique_ptr<XUser> m_user;
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<EngineTimer> m_timer;
    std::unique_ptr<X11Bridge> m_bridge;
    OwnWindow m_window;
    // The running flags after every start and stop, and how often a macro was about to start.
    QList<std::array<bool, 2>> m_changes;
    int m_starts = 0;
    // Every digit the engine asked the bridge to type.
    int m_postedKeys = 0;
    int m_postedTogether = 0;
    bool m_layoutChanged = false;
    bool m_capsLocked = false;
    QList<unsigned> m_notRepeating;
    // The test has released the bridge: it connects again for the next one.
    bool m_released = false;
};

void X11BridgeTest::installHooks(Engine& engine, X11Bridge& bridge)
{
    engine.changed = [this, &engine, &bridge] {
        if (&engine == m_engine.get())
            m_changes.append(engine.running);
        bridge.watch(engine.watched());
    };
    engine.permitted = [this, &engine, &bridge] {
        if (&engine == m_engine.get())
            ++m_starts;
        return engine.tap != nullptr && bridge.trusted();
    };
    engine.emit = [this, &engine, &bridge](int index) {
        if (bridge.active())
            return;
        if (index == 0) {
            if (&engine == m_engine.get())
                ++m_postedKeys;
            bridge.postKey(digits[engine.digit]);
        } else
            bridge.postClick();
    };
    engine.emitBoth = [this, &engine, &bridge] {
        if (bridge.active())
            return;
        if (&engine == m_engine.get()) {
            ++m_postedKeys;
            ++m_postedTogether;
        }
        bridge.postKeyAndClick(digits[engine.digit]);
    };
}

void X11BridgeTest::initTestCase()
{
    m_target = std::make_unique<TargetClient>();
    QVERIFY(m_target->start(m_server.display()));
    m_user = std::make_unique<XUser>(m_server.display());
    QVERIFY(m_user->connected());

    m_engine = std::make_unique<Engine>();
    m_timer = std::make_unique<EngineTimer>(*m_engine);
    m_bridge = std::make_unique<X11Bridge>();
    installHooks(*m_engine, *m_bridge);
    QVERIFY(m_bridge->trusted(true));
    m_engine->tap = m_bridge->connectListener(*m_engine);
    QVERIFY(m_engine->tap);
}

void X11BridgeTest::init()
{
    m_engine->enabled = {true, true};
    m_engine->keys = {backtick, tab};
    m_engine->intervals = {0.05, 0.001};
    m_engine->digit = 1;
    m_bridge->watch(m_engine->watched());
    activateTarget();
    m_changes.clear();
    m_starts = 0;
}

void X11BridgeTest::cleanup()
{
    stopAll();
    if (m_released) {
        QVERIFY(m_bridge->trusted(true));
        m_engine->tap = m_bridge->connectListener(*m_engine);
        QVERIFY(m_engine->tap);
        m_bridge->watch(m_engine->watched());
        m_released = false;
    }
    m_engine->held.clear();
    if (m_capsLocked) {
        m_user->tapKeycode(capsKey);
        m_capsLocked = false;
    }
    for (unsigned keycode : std::as_const(m_notRepeating))
        m_user->setKeyRepeats(keycode, true);
    m_notRepeating.clear();
    if (m_layoutChanged) {
        QVERIFY(m_user->setLayout(QStringLiteral("us")));
        syncBridge();
        m_layoutChanged = false;
    }
}

void X11BridgeTest::cleanupTestCase()
{
    m_bridge.reset();
    m_timer.reset();
    m_engine.reset();
    m_user.reset();
    m_target.reset();
}

void X11BridgeTest::runEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool X11BridgeTest::runEventLoopUntil(const std::function<bool()>& condition, int timeout)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

// Every key the user typed has reached the server (XUser waits for it), so the server sent it to
// the listener before it answers the bridge's round trip.
void X11BridgeTest::syncBridge()
{
    m_bridge->catchUp();
}

void X11BridgeTest::syncTarget()
{
    const int mark = m_target->mark();
    m_user->tap(XK_z);
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyRelease"), QStringLiteral("z")));
}

void X11BridgeTest::activateTolvane()
{
    m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    // As a click or the window manager would; Qt's own request may carry a stale time.
    m_user->focus(m_window.winId());
    QTRY_VERIFY(m_bridge->active());
}

void X11BridgeTest::activateTarget()
{
    m_user->focus(m_target->window());
    QTRY_VERIFY(!m_bridge->active());
}

void X11BridgeTest::keepRepeatingBeside(const QList<unsigned>& keycodes)
{
    for (unsigned keycode : keycodes)
        m_user->setKeyRepeats(keycode, false);
    m_notRepeating += keycodes;
}

bool X11BridgeTest::startedSince(int mark) const
{
    return m_starts > mark;
}

void X11BridgeTest::stopAll()
{
    m_engine->stopAll();
    // Ticks already on their way arrive before the next check counts anything.
    QVERIFY(m_target->waitForQuiet({QString::number(m_engine->digit)}, 20));
}

void X11BridgeTest::shortcutTogglesAndNeverReachesTheTarget()
{
    keepRepeatingBeside({ae01Key});
    KeyWitness witness(m_server.display());
    QVERIFY(witness.recording());
    const int mark = m_target->mark();
    const unsigned grave = m_user->keycodeOf(XK_grave);
    m_user->press(XK_grave);
    QTRY_VERIFY(m_engine->running[0]);
    // Held until the server repeats it, and pressed again without a release: repeats are
    // swallowed and toggle nothing.
    QTRY_VERIFY_WITH_TIMEOUT(witness.presses(grave) >= 3, 10000);
    m_user->press(XK_grave);
    m_user->release(XK_grave);
    QTRY_VERIFY(m_engine->held.isEmpty());
    QVERIFY(m_engine->running[0]);

    m_user->tap(XK_grave);
    QTRY_VERIFY(!m_engine->running[0]);
    syncTarget();
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("grave")), 0);
    // The keyboard is given back while the shortcut is down, so its last key-up may reach the
    // target, alone; never more than one per press.
    QVERIFY(m_target->count(mark, QStringLiteral("KeyRelease"), QStringLiteral("grave")) <= 2);
    QCOMPARE(m_changes.size(), 2);
}

// 0.05 s, on the server's clock: never sooner, as the ticks keep to whole periods from the start;
// and a loop kept from its timer skips what it missed rather than falling behind, so twenty
// presses come in not much more than twenty periods, however busy the machine.
void X11BridgeTest::digitsArriveAtTheInterval()
{
    constexpr qint64 period = 50;
    constexpr int presses = 20;
    m_engine->digit = 7;
    const int mark = m_target->mark();
    const quint64 before = m_target->sync();
    QVERIFY(before != 0);
    m_user->tap(XK_grave);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("7")) >= presses, 20000);
    m_user->tap(XK_Escape);
    QTRY_VERIFY(!m_engine->running[0]);
    syncTarget();

    const QList<TargetClient::Event> sevens =
        m_target->since(mark, QStringLiteral("KeyPress"), QStringLiteral("7"));
    // The server's clock counts whole milliseconds.
    for (qsizetype n = 0; n < sevens.size(); ++n)
        QVERIFY2(TargetClient::between(before, sevens[n].time) >= period * (n + 1) - 1,
                 qPrintable(QStringLiteral("press %1 came %2 ms after the shortcut")
                                .arg(n + 1)
                                .arg(TargetClient::between(before, sevens[n].time))));
    const qint64 span = TargetClient::between(sevens.first().time, sevens[presses - 1].time);
    QVERIFY2(span <= 2 * period * (presses - 1), qPrintable(QString::number(span)));
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyRelease"), QStringLiteral("7")),
             sevens.size());
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("1")), 0);
}

void X11BridgeTest::escapeStopsBothAndReachesTheTarget_data()
{
    QTest::addColumn<unsigned long>("modifier");
    QTest::newRow("alone") << 0ul;
    QTest::newRow("Shift") << static_cast<unsigned long>(XK_Shift_L);
    QTest::newRow("Control") << static_cast<unsigned long>(XK_Control_L);
    QTest::newRow("Alt") << static_cast<unsigned long>(XK_Alt_L);
    QTest::newRow("Super") << static_cast<unsigned long>(XK_Super_L);
}

void X11BridgeTest::escapeStopsBothAndReachesTheTarget()
{
    QFETCH(unsigned long, modifier);
    m_user->tap(XK_grave);
    m_user->tap(XK_Tab);
    QTRY_VERIFY(m_engine->running[0] && m_engine->running[1]);

    const int mark = m_target->mark();
    if (modifier != 0)
        m_user->tapWith(modifier, XK_Escape);
    else
        m_user->tap(XK_Escape);
    QTRY_VERIFY(!m_engine->running[0] && !m_engine->running[1]);
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyPress"), QStringLiteral("Escape")));
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyRelease"), QStringLiteral("Escape")));
}

// Nothing watches Escape between runs: a run starts only once the server sends Escape to the
// listener, so an Escape typed the moment the run has started stops it, every time.
void X11BridgeTest::escapeTypedAsARunStartsStopsIt()
{
    for (int run = 0; run < 60; ++run) {
        m_user->tap(run % 2 == 0 ? XK_Tab : XK_grave);
        QTRY_VERIFY(m_engine->running[0] || m_engine->running[1]);
        m_user->tap(XK_Escape);
        QTRY_VERIFY2(!m_engine->running[0] && !m_engine->running[1],
                     qPrintable(QStringLiteral("run %1").arg(run)));
    }
}

// An event read while the listener waits for an answer of the server's has left the socket, so
// nothing wakes the loop for it: it is handled before the loop sleeps, not when some other event
// comes. Here an Escape pressed while a run clicks is read by the grab of a new shortcut.
void X11BridgeTest::escapeReadWhileWaitingForTheServerIsHandled()
{
    m_engine->toggle(1);
    QVERIFY(m_engine->running[1]);
    m_user->press(XK_Escape);
    m_bridge->watch({{backtick, tab, f6}, true});
    // A loop that sleeps when it has nothing to do, as the program's does: QTRY_VERIFY's never
    // waits for events.
    runEventLoopUntil([this] { return !m_engine->running[1]; }, 5000);
    m_user->release(XK_Escape);
    QVERIFY(!m_engine->running[1]);
}

void X11BridgeTest::modifiedShortcutPassesThrough_data()
{
    QTest::addColumn<unsigned long>("modifier");
    QTest::addColumn<unsigned long>("keysym");
    QTest::addColumn<QString>("name");
    QTest::newRow("Shift+backtick")
        << static_cast<unsigned long>(XK_Shift_L) << static_cast<unsigned long>(XK_grave)
        << QStringLiteral("grave");
    QTest::newRow("Control+backtick")
        << static_cast<unsigned long>(XK_Control_L) << static_cast<unsigned long>(XK_grave)
        << QStringLiteral("grave");
    QTest::newRow("Alt+Tab") << static_cast<unsigned long>(XK_Alt_L)
                             << static_cast<unsigned long>(XK_Tab) << QStringLiteral("Tab");
    QTest::newRow("Super+Tab") << static_cast<unsigned long>(XK_Super_L)
                               << static_cast<unsigned long>(XK_Tab) << QStringLiteral("Tab");
}

void X11BridgeTest::modifiedShortcutPassesThrough()
{
    QFETCH(unsigned long, modifier);
    QFETCH(unsigned long, keysym);
    QFETCH(QString, name);
    const int mark = m_target->mark();
    m_user->tapWith(modifier, keysym);
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyPress"), name));
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyRelease"), name));
    syncBridge();
    QVERIFY(!startedSince(0));
    QVERIFY(m_engine->held.isEmpty());

    // The same key without the modifier still belongs to the macro.
    const int plain = m_target->mark();
    m_user->tap(keysym);
    QTRY_VERIFY(m_engine->running[0] || m_engine->running[1]);
    syncTarget();
    QCOMPARE(m_target->count(plain, QStringLiteral("KeyPress"), name), 0);
}

void X11BridgeTest::lockKeysStillToggle_data()
{
    QTest::addColumn<unsigned long>("lock");
    QTest::newRow("Caps Lock") << static_cast<unsigned long>(XK_Caps_Lock);
    QTest::newRow("Num Lock") << static_cast<unsigned long>(XK_Num_Lock);
    QTest::newRow("both") << 0ul;
}

void X11BridgeTest::lockKeysStillToggle()
{
    QFETCH(unsigned long, lock);
    const QList<unsigned long> locks =
        lock != 0 ? QList<unsigned long>{lock} : QList<unsigned long>{XK_Caps_Lock, XK_Num_Lock};
    for (unsigned long key : locks)
        m_user->tap(key);
    const int mark = m_target->mark();
    m_user->tap(XK_grave);
    QTRY_VERIFY(m_engine->running[0]);
    m_user->tap(XK_grave);
    QTRY_VERIFY(!m_engine->running[0]);
    syncTarget();
    for (unsigned long key : locks)
        m_user->tap(key);
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("grave")), 0);
    QVERIFY(m_target->since(mark, QStringLiteral("KeyPress"), QStringLiteral("z")).first().state !=
            0);
}

void X11BridgeTest::disabledMacroKeyReachesTheTarget()
{
    m_engine->enabled[0] = false;
    m_bridge->watch(m_engine->watched());
    const int mark = m_target->mark();
    m_user->tap(XK_grave);
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyPress"), QStringLiteral("grave")));
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyRelease"), QStringLiteral("grave")));
    syncBridge();
    QVERIFY(!startedSince(0));

    // The other macro's key is still taken.
    const int other = m_target->mark();
    m_user->tap(XK_Tab);
    QTRY_VERIFY(m_engine->running[1]);
    syncTarget();
    QCOMPARE(m_target->count(other, QStringLiteral("KeyPress"), QStringLiteral("Tab")), 0);
}

void X11BridgeTest::changedShortcutTakesEffectAndFreesTheOldKey()
{
    m_engine->keys[0] = f6;
    m_bridge->watch(m_engine->watched());
    const int mark = m_target->mark();
    m_user->tap(XK_grave);
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyRelease"), QStringLiteral("grave")));
    m_user->tap(XK_F6);
    QTRY_VERIFY(m_engine->running[0]);
    syncTarget();
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("F6")), 0);
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("grave")), 1);
}

void X11BridgeTest::shortcutChangedWhileHeldLeavesNothingHeld()
{
    m_user->press(XK_grave);
    QTRY_VERIFY(m_engine->held.contains(backtick));
    m_engine->keys[0] = f6;
    m_bridge->watch(m_engine->watched());
    m_user->release(XK_grave);
    QTRY_VERIFY(m_engine->held.isEmpty());
    QVERIFY(m_engine->running[0]);

    m_user->tap(XK_F6);
    QTRY_VERIFY(!m_engine->running[0]);
    const int mark = m_target->mark();
    m_user->tap(XK_grave);
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyRelease"), QStringLiteral("grave")));
}

void X11BridgeTest::clicksFollowThePointer()
{
    m_user->moveTo(100, 120);
    const int mark = m_target->mark();
    m_user->tap(XK_Tab);
    QTRY_VERIFY(m_engine->running[1]);
    QVERIFY(m_target->waitFor(mark, QStringLiteral("ButtonRelease"), QStringLiteral("1")));
    const auto first = m_target->since(mark, QStringLiteral("ButtonPress"));
    QVERIFY(!first.isEmpty());
    QCOMPARE(first.first().x, 100);
    QCOMPARE(first.first().y, 120);

    m_user->moveTo(400, 300);
    const int moved = m_target->mark();
    QVERIFY(m_target->waitFor(moved, QStringLiteral("ButtonPress"), QStringLiteral("1")));
    QTRY_VERIFY(m_target->count(moved, QStringLiteral("ButtonPress")) >= 3);
    const auto later = m_target->since(moved, QStringLiteral("ButtonPress"));
    QCOMPARE(later.last().x, 400);
    QCOMPARE(later.last().y, 300);
    stopAll();
    syncTarget();
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("Tab")), 0);
    QCOMPARE(m_target->count(mark, QStringLiteral("ButtonPress")),
             m_target->count(mark, QStringLiteral("ButtonRelease")));
}

// On equal intervals the two macros tick together: each tick's digit and click reach the
// target whole and in order, the digit first.
void X11BridgeTest::bothMacrosRunAtOnce()
{
    m_engine->intervals = {0.002, 0.002};
    m_postedTogether = 0;
    m_user->tap(XK_grave);
    m_user->tap(XK_Tab);
    QTRY_VERIFY(m_engine->running[0] && m_engine->running[1]);
    const int mark = m_target->mark();
    QTRY_VERIFY(m_target->count(mark, QStringLiteral("ButtonRelease")) >= 20);
    stopAll();
    syncTarget();
    QVERIFY(m_postedTogether >= 20);

    QStringList seen;
    for (const TargetClient::Event& event : m_target->events().mid(mark)) {
        if (event.detail == QLatin1String("1") || event.type.startsWith(QLatin1String("Button")))
            seen << event.type;
    }
    // From the first whole tick on; the mark may fall inside one.
    seen = seen.mid(seen.indexOf(QStringLiteral("KeyPress")));
    QVERIFY2(seen.size() >= 80 && seen.size() % 4 == 0, qPrintable(seen.join(' ')));
    const QStringList tick{"KeyPress", "KeyRelease", "ButtonPress", "ButtonRelease"};
    for (qsizetype i = 0; i < seen.size(); i += 4)
        QCOMPARE(seen.mid(i, 4), tick);
}

// The digit is looked up on the keymap of the moment: after a change of layout, no tick types
// the key that used to be the digit, not even one that falls due together with the change.
void X11BridgeTest::digitsFollowAChangedKeymap()
{
    const int mark = m_target->mark();
    const unsigned one = m_user->keycodeOf(XK_1);
    const unsigned two = m_user->keycodeOf(XK_2);
    // The ticks that reached the target, whichever key typed the digit.
    const auto arrived = [&] {
        return m_target->countKey(mark, QStringLiteral("KeyRelease"), one) +
               m_target->countKey(mark, QStringLiteral("KeyRelease"), two);
    };
    m_postedKeys = 0;
    m_user->tap(XK_grave);
    QTRY_VERIFY(m_engine->running[0]);
    for (int change = 0; change < 8; ++change) {
        // Once another tick has come, with none on its way while the keymap changes.
        const int posted = m_postedKeys;
        QTRY_VERIFY(m_postedKeys > posted && arrived() == m_postedKeys);
        m_user->swapKeys(XK_1, XK_2);
        // Kept from the loop for longer than a period, not waiting for anything: the next tick
        // falls due while the change notice waits, and both are there at once.
        QThread::msleep(60);
    }
    stopAll();
    syncTarget();
    QVERIFY(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("1")) >= 8);
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("2")), 0);
}

void X11BridgeTest::digitIsWhatTheTargetReceivesOnEveryLayout_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<unsigned>("group");
    QTest::addColumn<bool>("capsLock");
    // The group switched to after the first ticks, or -1.
    QTest::addColumn<int>("switchTo");
    QTest::newRow("us") << QStringLiteral("us") << 0u << false << -1;
    QTest::newRow("de") << QStringLiteral("de") << 0u << false << -1;
    // AZERTY: the number row types & é " ' ( - è _ ç à unshifted, the digits with Shift.
    QTest::newRow("fr") << QStringLiteral("fr") << 0u << false << -1;
    QTest::newRow("fr, Caps Lock on") << QStringLiteral("fr") << 0u << true << -1;
    QTest::newRow("us,fr, second group") << QStringLiteral("us,fr") << 1u << false << -1;
    QTest::newRow("us,fr, switched while running") << QStringLiteral("us,fr") << 0u << false << 1;
}

// Each tick types the digit itself into the target, whatever the layout and group in effect
// make the key type. Where the digit needs Shift on its key, it comes from a spare keycode that
// Tolvane makes type it alone, once: no Shift of Tolvane's is ever down, so the user's keys typed
// between the ticks arrive in order, typing what they type. Once the bridge is released, the
// spare keycode types nothing again.
void X11BridgeTest::digitIsWhatTheTargetReceivesOnEveryLayout()
{
    QFETCH(QString, layout);
    QFETCH(unsigned, group);
    QFETCH(bool, capsLock);
    QFETCH(int, switchTo);
    m_layoutChanged = true;
    QVERIFY(m_user->setLayout(layout));
    m_user->lockGroup(group);
    if (capsLock) {
        m_user->tapKeycode(capsKey);
        m_capsLocked = true;
    }
    syncBridge();
    syncTarget();

    const auto ticks = [&](int since) {
        int count = 0;
        for (const TargetClient::Event& event :
             m_target->since(since, QStringLiteral("KeyRelease")))
            count += event.typed == QLatin1String("1");
        return count;
    };
    m_engine->intervals[0] = 0.005;
    m_user->takeKeymapNotices();
    int mapped = 0;
    const int mark = m_target->mark();
    m_user->tapKeycode(tldeKey);
    QTRY_VERIFY(m_engine->running[0]);
    // A few ticks before each of the user's keys, and then Escape.
    for (std::size_t key = 0; key <= homeRowKeys.size(); ++key) {
        const int since = m_target->mark();
        QTRY_VERIFY(ticks(since) >= 3);
        if (key == 0 && switchTo >= 0)
            m_user->lockGroup(unsigned(switchTo));
        // The spare keycode is mapped by now where it is needed.
        if (key == 2)
            mapped = m_user->takeKeymapNotices();
        m_user->tapKeycode(key < homeRowKeys.size() ? homeRowKeys[key] : escKey);
    }
    QTRY_VERIFY(!m_engine->running[0]);
    syncTarget();
    // A spare keycode is mapped once, and the keymap changes no more after that.
    QCOMPARE(m_user->takeKeymapNotices(), 0);

    // Every other key is the user's, and Shift among them if Tolvane pressed one.
    int presses = 0;
    QList<unsigned> spares;
    QStringList typed;
    for (const TargetClient::Event& event : m_target->since(mark, QStringLiteral("KeyPress"))) {
        QVERIFY2(!(event.state & ShiftMask), qPrintable(event.detail + ' ' + event.typed));
        if (event.typed != QLatin1String("1")) {
            typed << event.typed;
            continue;
        }
        ++presses;
        if (event.keycode != ae01Key && !spares.contains(event.keycode))
            spares << event.keycode;
    }
    QVERIFY2(presses >= 10, qPrintable(QString::number(presses)));
    // The last is the target's sync, whatever it types in this group.
    const QStringList user =
        capsLock ? QStringList{"S", "D", "F", "Escape"} : QStringList{"s", "d", "f", "Escape"};
    QCOMPARE(typed.mid(0, typed.size() - 1), user);
    const bool needsShift = layout == QLatin1String("fr") || group == 1 || switchTo == 1;
    QCOMPARE(spares.size(), needsShift ? 1 : 0);
    QCOMPARE(mapped > 0, needsShift);

    m_bridge->release();
    m_released = true;
    for (unsigned spare : spares)
        QCOMPARE(m_user->keysymsOf(spare), QList<unsigned long>{});
}

// The spare keycode is mapped again for another digit, and again after another client's new
// keymap has emptied it; no Shift is ever pressed.
void X11BridgeTest::spareKeycodeFollowsTheDigitAndTheKeymap()
{
    m_layoutChanged = true;
    QVERIFY(m_user->setLayout(QStringLiteral("fr")));
    syncBridge();
    syncTarget();
    m_engine->intervals[0] = 0.005;
    const int mark = m_target->mark();
    // The keycode that typed the digit in each run.
    QList<unsigned> keycodes;
    // A run of the key macro until three digits have come, stopped with Escape.
    const auto run = [&](int digit) {
        m_engine->digit = digit;
        const QString typed = QString::number(digit);
        const int since = m_target->mark();
        m_user->tapKeycode(tldeKey);
        const bool ticked = QTest::qWaitFor(
            [&] { return m_target->count(since, QStringLiteral("KeyRelease"), typed) >= 3; });
        m_user->tapKeycode(escKey);
        if (!QTest::qWaitFor([&] { return !m_engine->running[0]; }) || !ticked)
            return false;
        keycodes << m_target->since(since, QStringLiteral("KeyPress"), typed).first().keycode;
        return true;
    };
    QVERIFY(run(1));
    QVERIFY(run(2));
    QVERIFY(m_user->setLayout(QStringLiteral("fr")));
    QCOMPARE(m_user->keysymsOf(keycodes.last()), QList<unsigned long>{});
    syncBridge();
    QVERIFY(run(2));
    syncTarget();

    QVERIFY(keycodes[0] != ae01Key);
    QCOMPARE(keycodes, QList<unsigned>(3, keycodes[0]));
    for (const TargetClient::Event& event : m_target->since(mark, QStringLiteral("KeyPress"))) {
        QVERIFY2(!(event.state & ShiftMask), qPrintable(event.detail + ' ' + event.typed));
        QVERIFY2(event.keycode == keycodes[0] || event.keycode == escKey ||
                     event.keycode == m_user->keycodeOf(XK_z),
                 qPrintable(event.detail + ' ' + event.typed));
    }
    // One level: the user's own Shift leaves it the digit.
    const int shifted = m_target->mark();
    m_user->press(XK_Shift_L);
    m_user->tapKeycode(keycodes[0]);
    m_user->release(XK_Shift_L);
    QVERIFY(m_target->waitFor(shifted, QStringLiteral("KeyRelease"), QStringLiteral("Shift_L")));
    const QList<TargetClient::Event> typed = m_target->since(shifted, QStringLiteral("KeyPress"));
    QCOMPARE(typed.size(), 2);
    QCOMPARE(typed[1].typed, QStringLiteral("2"));
    QVERIFY(typed[1].state & ShiftMask);

    m_bridge->release();
    m_released = true;
    QCOMPARE(m_user->keysymsOf(keycodes[0]), QList<unsigned long>{});
}

void X11BridgeTest::addLayouts()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QList<unsigned>>("escapes");
    QTest::newRow("us") << QStringLiteral("us") << QString() << QList<unsigned>{escKey};
    // AZERTY: grave is AltGr+7 on the è key, and the key left of 1 types ².
    QTest::newRow("fr") << QStringLiteral("fr") << QString() << QList<unsigned>{escKey};
    // No key types grave: the key left of 1 is a dead circumflex.
    QTest::newRow("de") << QStringLiteral("de") << QString() << QList<unsigned>{escKey};
    QTest::newRow("us, caps:escape") << QStringLiteral("us") << QStringLiteral("caps:escape")
                                     << QList<unsigned>{escKey, capsKey};
    QTest::newRow("us, caps:swapescape")
        << QStringLiteral("us") << QStringLiteral("caps:swapescape") << QList<unsigned>{capsKey};
}

void X11BridgeTest::useLayout()
{
    QFETCH(QString, layout);
    QFETCH(QString, option);
    m_layoutChanged = true;
    QVERIFY(m_user->setLayout(layout, option));
    syncBridge();
}

void X11BridgeTest::shortcutsAreTheirPlacesOnEveryLayout_data()
{
    addLayouts();
}

// Each shortcut is its key on the keyboard, whatever the layout makes it type, and that key
// alone: while the shortcuts are taken, every other key of the main block and the function row
// reaches the target, the è of AZERTY among them.
void X11BridgeTest::shortcutsAreTheirPlacesOnEveryLayout()
{
    useLayout();
    QList<unsigned> others;
    for (unsigned keycode = 10; keycode <= 76; ++keycode) {
        // The modifiers, locks and keypad between the main block and the function row stay.
        if ((keycode <= 61 || keycode >= 67) && keycode != tldeKey && keycode != tabKey)
            others.append(keycode);
    }
    const int typed = m_target->mark();
    for (unsigned keycode : others)
        m_user->tapKeycode(keycode);
    // In order: the last key's release comes after all the others.
    QTRY_COMPARE(m_target->countKey(typed, QStringLiteral("KeyRelease"), others.last()), 1);
    for (unsigned keycode : others) {
        const QByteArray what = "keycode " + QByteArray::number(keycode);
        QVERIFY2(m_target->countKey(typed, QStringLiteral("KeyPress"), keycode) == 1, what);
        QVERIFY2(m_target->countKey(typed, QStringLiteral("KeyRelease"), keycode) == 1, what);
    }
    syncBridge();
    QVERIFY(!startedSince(0));

    m_engine->enabled = {true, false};
    for (std::size_t i = 0; i < choices.size(); ++i) {
        m_engine->keys[0] = choices[i].code;
        m_bridge->watch(m_engine->watched());
        const int mark = m_target->mark();
        m_user->tapKeycode(places[i]);
        QTRY_VERIFY2(m_engine->running[0], choices[i].name.data());
        m_user->tapKeycode(places[i]);
        QTRY_VERIFY2(!m_engine->running[0], choices[i].name.data());
        syncTarget();
        QCOMPARE(m_target->countKey(mark, QStringLiteral("KeyPress"), places[i]), 0);
    }
}

void X11BridgeTest::everyEscapeKeyStopsBothOnEveryLayout_data()
{
    addLayouts();
}

// Every key that types Escape is the kill switch, and still reaches the target.
void X11BridgeTest::everyEscapeKeyStopsBothOnEveryLayout()
{
    QFETCH(QList<unsigned>, escapes);
    useLayout();
    for (unsigned escape : escapes) {
        m_user->tapKeycode(tldeKey);
        m_user->tapKeycode(tabKey);
        QTRY_VERIFY(m_engine->running[0] && m_engine->running[1]);
        const int mark = m_target->mark();
        m_user->tapKeycode(escape);
        QTRY_VERIFY(!m_engine->running[0] && !m_engine->running[1]);
        QTRY_COMPARE(m_target->countKey(mark, QStringLiteral("KeyPress"), escape), 1);
        QTRY_COMPARE(m_target->countKey(mark, QStringLiteral("KeyRelease"), escape), 1);
    }
}

// A key that types Escape in one group only is Escape while that group is active, and only then.
void X11BridgeTest::escapeIsWhatTheActiveGroupTypes()
{
    m_layoutChanged = true;
    QVERIFY(m_user->loadKeymap(escapeInTheSecondGroup));
    syncBridge();
    for (unsigned group : {1u, 0u}) {
        m_user->lockGroup(group);
        syncBridge();
        m_user->tapKeycode(tldeKey);
        m_user->tapKeycode(tabKey);
        QTRY_VERIFY(m_engine->running[0] && m_engine->running[1]);
        const int mark = m_target->mark();
        m_user->tapKeycode(capsKey);
        QTRY_COMPARE(m_target->countKey(mark, QStringLiteral("KeyRelease"), capsKey), 1);
        syncBridge();
        QCOMPARE(m_engine->running[0], group == 0);
        QCOMPARE(m_engine->running[1], group == 0);
    }
    // Caps Lock, off again.
    m_user->tapKeycode(capsKey);
}

// A held shortcut belongs to Tolvane, but nothing else does: keys typed while it is down, Escape
// among them, and every digit the running macro types, reach the application in front in order.
// The first key is typed before the bridge has seen the shortcut's press, while the server still
// hands it the whole keyboard. The digits stop with their own shortcut before Escape, so that
// each one the engine sent is known.
void X11BridgeTest::heldShortcutWithholdsNoOtherKey()
{
    keepRepeatingBeside({ae01Key, m_user->keycodeOf(XK_q)});
    m_engine->intervals[0] = 0.001;
    const int mark = m_target->mark();
    const auto digitsSince = [this](int since) {
        return m_target->count(since, QStringLiteral("KeyRelease"), QStringLiteral("1"));
    };
    const unsigned tabKeycode = m_user->keycodeOf(XK_Tab);
    KeyWitness witness(m_server.display());
    QVERIFY(witness.recording());
    m_postedKeys = 0;
    m_user->tap(XK_grave);
    QTRY_VERIFY(m_engine->running[0]);
    m_user->press(XK_Tab);
    m_user->tap(XK_q);
    QTRY_VERIFY(m_engine->running[1]);
    // Held until the server repeats it, with hundreds of digits typed meanwhile.
    QVERIFY(runEventLoopUntil(
        [&] { return witness.presses(tabKeycode) >= 3 && digitsSince(mark) > 500; }, 20000));
    for (unsigned long keysym : {XK_a, XK_s, XK_d}) {
        const int typed = m_target->mark();
        m_user->tap(keysym);
        // Digits between each of the user's keys and the next.
        QVERIFY(runEventLoopUntil([&] { return digitsSince(typed) >= 5; }));
    }
    m_user->tap(XK_grave);
    QTRY_VERIFY(!m_engine->running[0]);
    m_user->tap(XK_Escape);
    QTRY_VERIFY(!m_engine->running[1]);
    m_user->release(XK_Tab);
    QTRY_VERIFY(m_engine->held.isEmpty());
    syncTarget();

    QStringList typed;
    for (const TargetClient::Event& event : m_target->since(mark, QStringLiteral("KeyPress"))) {
        if (event.detail != QLatin1String("1"))
            typed << event.detail;
    }
    QCOMPARE(typed, (QStringList{"q", "a", "s", "d", "Escape", "z"}));
    QVERIFY2(m_postedKeys > 500, qPrintable(QString::number(m_postedKeys)));
    // Every digit arrives, whole.
    QTRY_COMPARE(digitsSince(mark), m_postedKeys);
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("1")), m_postedKeys);
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("Tab")), 0);
}

// Escape typed in the very moment a shortcut is pressed, while the server hands Tolvane the
// whole keyboard: it stops the macro that press started, and still reaches the target.
void X11BridgeTest::escapeRightAfterAShortcutStopsAndReachesTheTarget()
{
    const int mark = m_target->mark();
    m_user->press(XK_Tab);
    m_user->tap(XK_Escape);
    // Started, then both stopped.
    QTRY_COMPARE(m_changes.size(), 3);
    QCOMPARE(m_changes.first(), (std::array<bool, 2>{false, true}));
    QVERIFY(!m_engine->running[1]);
    m_user->release(XK_Tab);
    QTRY_VERIFY(m_engine->held.isEmpty());
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyPress"), QStringLiteral("Escape")));
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyRelease"), QStringLiteral("Escape")));
}

// Keys that another client makes up and sends to the root window with XSendEvent are not typed
// by the user: the shortcut among them toggles nothing, and none of them is typed into the
// application in front.
void X11BridgeTest::keysSentByAnotherClientAreNotTheUsers()
{
    const int mark = m_target->mark();
    for (unsigned long keysym : {XK_grave, XK_a, XK_s, XK_d})
        m_user->sendKey(keysym, m_user->root());
    syncBridge();
    syncTarget();
    QVERIFY(!startedSince(0));
    QVERIFY(m_engine->held.isEmpty());
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress")), 1);
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyRelease")), 1);
}

// A grabbed press that the engine does not take (its macro was turned off a moment before the
// grabs followed) goes to the application in front as typed, before the keys typed after it.
void X11BridgeTest::grabbedPressTheEngineLeavesGoesWhereItWasTyped()
{
    m_engine->enabled[0] = false;
    const int mark = m_target->mark();
    m_user->tap(XK_grave);
    m_user->tap(XK_q);
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyRelease"), QStringLiteral("q")));
    QStringList typed;
    for (const TargetClient::Event& event : m_target->events().mid(mark))
        typed << event.type + QLatin1Char(' ') + event.detail;
    QCOMPARE(typed,
             (QStringList{"KeyPress grave", "KeyRelease grave", "KeyPress q", "KeyRelease q"}));
    syncBridge();
    QVERIFY(!startedSince(0));
}

// Tolvane in front: its shortcuts type into its own window and toggle nothing; Escape still
// stops; once another application is in front the keys are taken again.
void X11BridgeTest::whileActiveShortcutsAreNotTaken()
{
    m_user->tap(XK_Tab);
    QTRY_VERIFY(m_engine->running[1]);
    const int started = m_starts;
    activateTolvane();
    m_window.keys.clear();
    m_user->tap(XK_grave);
    m_user->tap(XK_Tab);
    QTRY_COMPARE(m_window.keys.size(), 2);
    QCOMPARE(m_window.keys.first(), int(Qt::Key_QuoteLeft));
    QVERIFY(m_engine->running[1]);
    m_user->tap(XK_Escape);
    QTRY_VERIFY(!m_engine->running[1]);
    QVERIFY(!startedSince(started));
    activateTarget();

    const int mark = m_target->mark();
    m_user->tap(XK_grave);
    QTRY_VERIFY(m_engine->running[0]);
    syncTarget();
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("grave")), 0);
}

// A shortcut pressed in another application and released once Tolvane is in front.
void X11BridgeTest::heldShortcutReleasedWhileActiveLeavesNothingHeld()
{
    m_user->press(XK_grave);
    QTRY_VERIFY(m_engine->running[0]);
    QVERIFY(m_engine->held.contains(backtick));
    activateTolvane();
    m_user->release(XK_grave);
    QTRY_VERIFY(m_engine->held.isEmpty());
    QVERIFY(m_engine->running[0]);
}

// A shortcut that another program holds concerns that shortcut alone: it is named at once, the
// other macro's shortcut and Escape go on working, and the key is taken as soon as it is free.
// With the X focus at PointerRoot the keys go to the window under the pointer: over Tolvane's
// window that is Tolvane being active, though the toolkit does not see it. The macros pause
// there and its shortcuts type into it.
void X11BridgeTest::pointerOverTolvaneWithPointerRootFocusIsActive()
{
    m_window.setGeometry(0, 0, 200, 200);
    m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    m_user->moveTo(600, 500);
    m_user->focusPointerRoot();
    QTRY_VERIFY(!m_bridge->active());
    m_user->tap(XK_grave);
    QTRY_VERIFY(m_engine->running[0]);
    const int typing = m_target->mark();
    QVERIFY(m_target->waitFor(typing, QStringLiteral("KeyPress"), QStringLiteral("1")));

    m_window.keys.clear();
    m_window.times.clear();
    m_user->moveTo(100, 100);
    const quint64 over = m_target->sync();
    QVERIFY(over != 0);
    QTRY_VERIFY(m_bridge->active());
    // A fixed window: the check is that nothing is typed into Tolvane's window in it, but for a
    // digit already on its way when the pointer came over it.
    runEventLoop(200);
    for (const quint64 time : std::as_const(m_window.times))
        QVERIFY2(TargetClient::between(over, time) <= TargetClient::stopBound,
                 qPrintable(QStringLiteral("a key %1 ms after the pointer came")
                                .arg(TargetClient::between(over, time))));
    m_window.keys.clear();
    m_user->tap(XK_Tab);
    QTRY_COMPARE(m_window.keys, QList<int>{Qt::Key_Tab});
    QVERIFY(!m_engine->running[1]);

    m_user->moveTo(600, 500);
    QTRY_VERIFY(!m_bridge->active());
    const int resumed = m_target->mark();
    QVERIFY(m_target->waitFor(resumed, QStringLiteral("KeyPress"), QStringLiteral("1")));
    QVERIFY(m_engine->running[0]);
    m_window.hide();
}

// Only the server says where the keys go: a notice that another client made up and sent leaves
// Tolvane as it was, with the pointer over its window and the keys still going to the target.
void X11BridgeTest::focusNoticeSentByAnotherClientIsNotBelieved()
{
    m_window.setGeometry(0, 0, 200, 200);
    m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    activateTarget();
    m_user->moveTo(100, 100);
    m_user->sendPointerRootFocus();
    syncBridge();
    QVERIFY(!m_bridge->active());
    m_user->tap(XK_grave);
    QTRY_VERIFY(m_engine->running[0]);
    m_user->moveTo(600, 500);
    m_window.hide();
}

void X11BridgeTest::shortcutHeldByAnotherClientIsNamedAlone()
{
    XUser other(m_server.display());
    QVERIFY(other.grabKey(XK_F6));
    Engine engine;
    EngineTimer timer(engine);
    engine.keys = {f6, f7};
    X11Bridge bridge;
    installHooks(engine, bridge);
    QSignalSpy taken(&bridge, &Bridge::takenShortcutsChanged);
    QVERIFY(bridge.trusted(true));
    engine.tap = bridge.connectListener(engine);
    QVERIFY(engine.tap);
    bridge.watch(engine.watched());
    QCOMPARE(bridge.takenShortcuts(), QList<quint16>{f6});
    QCOMPARE(taken.count(), 1);

    m_user->tap(XK_F7);
    QTRY_VERIFY(engine.running[1]);
    m_user->tap(XK_Escape);
    QTRY_VERIFY(!engine.running[1]);

    // Known while Tolvane is in front too, when the shortcut changes to another held key.
    QVERIFY(other.grabKey(XK_F8));
    activateTolvane();
    engine.keys[0] = f8;
    bridge.watch(engine.watched());
    QCOMPARE(bridge.takenShortcuts(), QList<quint16>{f8});
    activateTarget();
    QCOMPARE(bridge.takenShortcuts(), QList<quint16>{f8});

    // Freed: the next follow after a second takes it.
    other.ungrabKey(XK_F8);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            bridge.watch(engine.watched());
            return bridge.takenShortcuts().isEmpty();
        }(),
        3000);
    const int mark = m_target->mark();
    m_user->tap(XK_F8);
    QTRY_VERIFY(engine.running[0]);
    engine.stopAll();
    syncTarget();
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("F8")), 0);
    other.ungrabKey(XK_F6);
}

void X11BridgeTest::lostDisplayIsReportedAndSurvived()
{
    XvfbServer server;
    QVERIFY(server.start());
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", server.display().toLocal8Bit());
    Engine engine;
    EngineTimer timer(engine);
    X11Bridge bridge;
    installHooks(engine, bridge);
    engine.tap = bridge.connectListener(engine);
    qputenv("DISPLAY", display);
    QVERIFY(engine.tap);
    engine.toggle(1);
    QVERIFY(engine.running[1]);

    QSignalSpy lost(&bridge, &Bridge::listenerLost);
    server.stop();
    QTRY_COMPARE(lost.count(), 1);
    bridge.postClick();
    bridge.postKey(digits[1]);
    qputenv("DISPLAY", server.display().toLocal8Bit());
    const bool trusted = bridge.trusted(true);
    qputenv("DISPLAY", display);
    QVERIFY(!trusted);
    QCOMPARE(lost.count(), 1);
}

void X11BridgeTest::noDisplayIsNotTrusted()
{
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    Engine engine;
    X11Bridge bridge;
    const bool trusted = bridge.trusted(true);
    QObject* listener = bridge.connectListener(engine);
    qputenv("DISPLAY", display);
    QVERIFY(!trusted);
    QCOMPARE(listener, nullptr);
}

void X11BridgeTest::logindSleepAndSessionAreReported()
{
    PrivateBus bus;
    QVERIFY(bus.start());
    FakeLogind logind(bus.address());
    QVERIFY(logind.registered());
    qputenv("TOLVANE_LOGIND_BUS", bus.address().toLocal8Bit());
    X11Bridge bridge;
    qunsetenv("TOLVANE_LOGIND_BUS");
    QSignalSpy sleeping(&bridge, &Bridge::sleeping);
    QSignalSpy inactive(&bridge, &Bridge::sessionInactive);
    QTRY_COMPARE(logind.sessionQueries(), 1);
    // The bridge subscribes to the session once logind has named it.
    QTRY_VERIFY(logind.sleepWatched() && logind.sessionWatched());

    logind.prepareForSleep(false);
    logind.setSessionActive(true);
    logind.prepareForSleep(true);
    QTRY_COMPARE(sleeping.count(), 1);
    logind.setSessionActive(false);
    QTRY_COMPARE(inactive.count(), 1);
    QCOMPARE(sleeping.count(), 1);
}

void X11BridgeTest::permissionsHelpOpensTheShippedPage()
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QVERIFY(m_bridge->openPermissionsHelp());
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.urls.size(), 1);
    QVERIFY(catcher.urls.first().isLocalFile());
    QFile page(catcher.urls.first().toLocalFile());
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QByteArray text = page.readAll();
    QVERIFY(text.contains("XWayland"));
    QVERIFY(text.contains("XTEST"));
    QVERIFY(text.contains("XInput 2"));
}

// The test's own windows stand for Tolvane's: they live on the same private server, so making one
// active is what makes Tolvane the active application.
TOLVANE_XVFB_TEST_MAIN(X11BridgeTest, QGuiApplication)

#include "X11BridgeTest.moc"
