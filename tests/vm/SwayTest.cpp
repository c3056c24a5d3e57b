// The real program on sway, seen from a Wayland client in front: sway reads the user's keyboard,
// Tolvane's pass-through keyboard and its output device through libinput (udev running, the
// packaged quirk where libinput reads it), and the recording client, which has the focus and the
// pointer, says what reached it. Tolvane runs as a user of the input group would run it, with
// its window on sway. Runs in the test guest, as root.

#include "EventDevice.h"
#include "FakeKeyboard.h"
#include "GuestTestMain.h"
#include "LibinputDataFolder.h"
#include "MacroOutput.h"
#include "Recording.h"
#include "StopProcess.h"
#include "SwaySession.h"
#include "UdevDaemon.h"
#include "Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

namespace
{

// Digit 1 on backtick every 0.05 s, clicks on Tab every 0.001 s.
const QByteArray settings =
    R"({"digit": 1, "key0": 50, "key1": 48, "interval0": 0.05, "interval1": 0.001,
        "enabled0": true, "enabled1": true})";

// Both windows float apart, so that a window's corner is only its own.
const QByteArray layout =
    "for_window [app_id=\"org.tolvane.Tolvane\"] floating enable, move position 0 0\n"
    "for_window [title=\"^Recording$\"] floating enable, resize set 640 480, "
    "move position 1000 100\n";

// A key the tests type to know that everything typed before it has arrived.
constexpr quint16 markerKey = KEY_M;
constexpr int patience = 30000;
// A run of the click macro until the client has this many presses, and how many runs may be
// made until one in which sway missed none of Tolvane's events (runClicks).
constexpr int clicksPerAttempt = 100;
constexpr int clickAttempts = 10;

bool isKeyCode(const RecordedEvent& event, quint16 code)
{
    return event.kind == RecordedEvent::Key && evdevKey(event).code == code;
}

// How sway's input settings name a device: its vendor and product in decimal, and its name with
// underscores for spaces.
QString swayIdentifier(const FakeKeyboard& keyboard)
{
    return QStringLiteral("%1:%2:%3")
        .arg(keyboard.id().vendor)
        .arg(keyboard.id().product)
        .arg(QString::fromUtf8(keyboard.name()).replace(QLatin1Char(' '), QLatin1Char('_')));
}

bool isDigit(const RecordedEvent& event)
{
    return event.kind == RecordedEvent::Key && event.code == Qt::Key_1;
}

} // namespace

class SwayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void keysReachTheClient_data();
    void keysReachTheClient();
    void theKeyboardsOwnLayoutHoldsWhileItIsTaken();
    void everyClickArrivesAsPressAndRelease();
    void escapeReachesTheClientAndStopsBoth();
    void whileTolvaneIsFocusedTheMacrosPauseAndItsShortcutsTypeThere();

private:
    // Types the marker key and waits until the client has it: whatever was typed on the user's
    // keyboard before has arrived by then.
    bool typeMarker();
    void stopBoth();

    UdevDaemon m_udev;
    LibinputDataFolder m_quirks;
    FakeKeyboard m_keyboard;
    SwaySession m_sway;
    QTemporaryDir m_home;
    QProcess m_tolvane;
    Recording m_client;
    qint64 m_clientPid = 0;
};

bool SwayTest::typeMarker()
{
    const qsizetype before = releasesOf(m_client.events(), markerKey);
    return m_keyboard.send(taps({markerKey})) &&
           m_client.waitFor(
               [&](const auto& events) { return releasesOf(events, markerKey) > before; },
               patience);
}

void SwayTest::stopBoth()
{
    m_keyboard.send(taps({KEY_ESC}));
    typeMarker();
}

void SwayTest::initTestCase()
{
    QVERIFY(m_udev.start());
    QVERIFY(m_quirks.fill(QStringLiteral(QUIRK_FILE)));
    // The user may make input devices and read the keyboards, as a member of the input group.
    QVERIFY(::chown("/dev/uinput", 0, 0) == 0);
    QProcess::execute(QStringLiteral("chgrp"),
                      {QStringLiteral("input"), QStringLiteral("/dev/uinput")});
    QVERIFY(QFile::setPermissions(QStringLiteral("/dev/uinput"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                      QFile::WriteGroup));
    QVERIFY2(m_keyboard.plugIn(), qPrintable(m_keyboard.errorString()));
    QVERIFY(m_udev.settle());
    QVERIFY2(m_sway.start(layout), qPrintable(m_sway.log()));
    QVERIFY2(QTest::qWaitFor([&] { return m_sway.hasInput(QString::fromUtf8(m_keyboard.name())); },
                             patience),
             qPrintable(m_sway.log()));

    QVERIFY(m_home.isValid());
    QVERIFY(m_sway.startTolvane(m_tolvane, m_home.path(), settings));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return m_sway.hasInput(QString::fromUtf8(outputDeviceName)) &&
                            !m_sway.windowOf(m_tolvane.processId()).isEmpty();
                 },
                 patience),
             qPrintable(m_sway.log()));

    QVERIFY2(m_client.start(m_sway.clientEnvironment(), QStringLiteral("Recording")),
             qPrintable(m_client.log() + m_sway.log()));
    m_clientPid = m_client.processId();
}

void SwayTest::init()
{
    QVERIFY(m_sway.pointAt(m_clientPid));
    QVERIFY(m_sway.focus(m_clientPid));
    QVERIFY2(m_client.waitForFocus(patience), qPrintable(m_client.log()));
    // Tolvane takes the keyboard once its window is no longer the active one. The taps that
    // tell reach the client: those that reach the readers until then from the keyboard's own
    // device, which sway reads apart from Tolvane's, and the last, which Tolvane passes on.
    m_client.clear();
    int leaked = 0;
    QVERIFY(m_keyboard.waitUntilReachesReaders(false, patience, &leaked));
    QVERIFY(m_client.waitFor(
        [&](const auto& events) { return releasesOf(events, KEY_LEFTSHIFT) > leaked; }, patience));
    QVERIFY(typeMarker());
    m_client.clear();
}

void SwayTest::cleanup()
{
    stopBoth();
}

void SwayTest::cleanupTestCase()
{
    m_client.stop();
    stopProcess(m_tolvane, 10000);
}

void SwayTest::keysReachTheClient_data()
{
    QTest::addColumn<QList<KeyEvent>>("typed");
    QTest::addColumn<QList<KeyEvent>>("arrived");
    // Whether the keys toggle macro 0 on (it is toggled off again by the shortcut).
    QTest::addColumn<bool>("toggles");
    // The key whose press must carry `modifiers` at the client, 0 for none.
    QTest::addColumn<quint16>("modifiedKey");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    QTest::newRow("the shortcut toggles and is swallowed")
        << taps({KEY_GRAVE}) << QList<KeyEvent>() << true << quint16(0) << Qt::KeyboardModifiers();
    const QList<KeyEvent> shifted{KeyEvent::press(KEY_LEFTSHIFT), KeyEvent::press(KEY_GRAVE),
                                  KeyEvent::release(KEY_GRAVE), KeyEvent::release(KEY_LEFTSHIFT)};
    QTest::newRow("Shift and the shortcut pass")
        << shifted << shifted << false << quint16(KEY_GRAVE)
        << Qt::KeyboardModifiers(Qt::ShiftModifier);
    const QList<KeyEvent> around{KeyEvent::press(KEY_A),   KeyEvent::release(KEY_A),
                                 KeyEvent::press(KEY_S),   KeyEvent::press(KEY_GRAVE),
                                 KeyEvent::release(KEY_S), KeyEvent::release(KEY_GRAVE),
                                 KeyEvent::press(KEY_D),   KeyEvent::release(KEY_D)};
    QTest::newRow("keys around a shortcut arrive all, in order")
        << around
        << (taps({KEY_A}) << KeyEvent::press(KEY_S) << KeyEvent::release(KEY_S) << taps({KEY_D}))
        << true << quint16(0) << Qt::KeyboardModifiers();
    // Ctrl+Z is no shortcut of Tolvane's: it stops a program in a terminal, and it is undo.
    const QList<KeyEvent> undo{KeyEvent::press(KEY_LEFTCTRL), KeyEvent::press(KEY_Z),
                               KeyEvent::release(KEY_Z), KeyEvent::release(KEY_LEFTCTRL)};
    QTest::newRow("Ctrl+Z passes")
        << undo << undo << false << quint16(KEY_Z) << Qt::KeyboardModifiers(Qt::ControlModifier);
}

void SwayTest::keysReachTheClient()
{
    QFETCH(QList<KeyEvent>, typed);
    QFETCH(QList<KeyEvent>, arrived);
    QFETCH(bool, toggles);
    QFETCH(quint16, modifiedKey);
    QFETCH(Qt::KeyboardModifiers, modifiers);

    QVERIFY(m_keyboard.send(typed));
    if (toggles) {
        QVERIFY2(m_client.waitFor([](const auto& events) { return typedDigits(events, true) >= 3; },
                                  patience),
                 qPrintable(m_client.log()));
        QVERIFY(m_keyboard.send(taps({KEY_GRAVE})));
    }
    QVERIFY(typeMarker());
    QList<RecordedEvent> events = m_client.events();
    QCOMPARE(keysButDigits(events), arrived + taps({markerKey}));
    for (const RecordedEvent& event : events) {
        if (modifiedKey != 0 && isKeyCode(event, modifiedKey) && event.press)
            QCOMPARE(event.modifiers, modifiers);
        QVERIFY(!event.autoRepeat);
    }
    if (!toggles) {
        QCOMPARE(typedDigits(events, true), 0);
        return;
    }
    const RecordedEvent digit = *std::find_if(events.begin(), events.end(), isDigit);
    QCOMPARE(digit.text, QStringLiteral("1"));
    QVERIFY(outputFallsQuiet(patience));
    // sway reads each device on its own: the last digit's release, on Tolvane's device, may come
    // after the marker typed on the user's keyboard. Every press gets its release.
    QVERIFY(awaitOutputMarker(m_client, patience));
    events = m_client.events();
    QCOMPARE(typedDigits(events, true), typedDigits(events, false));
}

// sway gives each keyboard the settings made for its identifier (vendor, product and name). A
// layout set for the user's keyboard holds for its keys while Tolvane has taken it, as they reach
// sway through its pass-through device.
void SwayTest::theKeyboardsOwnLayoutHoldsWhileItIsTaken()
{
    const QString identifier = swayIdentifier(m_keyboard);
    QVERIFY2(m_sway.hasInput(identifier, QStringLiteral("identifier")), qPrintable(identifier));
    const auto setLayout = [&](const QString& layout) {
        return m_sway.message(
            {QStringLiteral("input"), identifier, QStringLiteral("xkb_layout"), layout});
    };
    QVERIFY(setLayout(QStringLiteral("de")));
    const auto american = qScopeGuard([&] { setLayout(QStringLiteral("us")); });

    const QList<KeyEvent> typed = taps({KEY_Y, KEY_Z, KEY_SEMICOLON});
    QVERIFY(m_keyboard.send(typed));
    QVERIFY(typeMarker());
    const QList<RecordedEvent> events = m_client.events();
    QCOMPARE(keysButDigits(events), typed + taps({markerKey}));
    QStringList texts;
    for (const RecordedEvent& event : events) {
        if (event.kind == RecordedEvent::Key && event.press)
            texts << event.text;
    }
    QCOMPARE(texts, (QStringList{QStringLiteral("z"), QStringLiteral("y"), QStringLiteral("\u00f6"),
                                 QStringLiteral("m")}));
}

// Every click Tolvane posts at 0.001 s reaches the client as a press and a release, none held,
// as many as it posted: the quirk keeps libinput from taking them for a bouncing button, which
// would merge them into one long press. An emulated sway can fall further behind in reading
// Tolvane's device than the kernel keeps events for it; a run in which it did is made again.
void SwayTest::everyClickArrivesAsPressAndRelease()
{
    const ClickRuns runs = runClicks(
        m_keyboard, KEY_TAB, m_client, [this] { return m_sway.droppedEvents(outputDeviceName); },
        clicksPerAttempt, clickAttempts, patience);
    QVERIFY2(runs.fault.isEmpty(), qPrintable(runs.fault));
}

// Escape reaches the client and stops both macros where the user looks: by the compositor's own
// time stamps (the kernel's, as each event was posted), no digit or click comes later than a
// moment after the Escape, and nothing goes on.
void SwayTest::escapeReachesTheClientAndStopsBoth()
{
    QVERIFY(m_keyboard.send(taps({KEY_GRAVE, KEY_TAB})));
    QVERIFY2(m_client.waitFor(
                 [](const auto& events) {
                     return typedDigits(events, true) >= 2 && clicks(events, true) >= 2;
                 },
                 patience),
             qPrintable(m_client.log()));
    QVERIFY(m_keyboard.send(taps({KEY_ESC})));
    QVERIFY(typeMarker());
    QCOMPARE(keysButDigits(m_client.events()), taps({KEY_ESC, markerKey}));
    QVERIFY(outputFallsQuiet(patience));
    QVERIFY(awaitOutputMarker(m_client, patience));
    const QList<RecordedEvent> events = m_client.events();
    const qint64 escape = std::find_if(events.begin(), events.end(), [](const RecordedEvent& e) {
                              return isKeyCode(e, KEY_ESC);
                          })->time;
    const qsizetype late = countEvents(events, [escape](const RecordedEvent& e) {
        return (isDigit(e) || e.kind == RecordedEvent::Button) &&
               e.time > escape + escapeAllowanceMilliseconds;
    });
    QCOMPARE(late, 0);
}

// While Tolvane's window has the focus it takes no keyboard: its shortcuts reach it as keys
// (Tab moves its focus) and toggle nothing, and the running macros post nothing until another
// window has the focus again, when they go on by themselves.
void SwayTest::whileTolvaneIsFocusedTheMacrosPauseAndItsShortcutsTypeThere()
{
    QVERIFY(m_keyboard.send(taps({KEY_GRAVE, KEY_TAB})));
    QVERIFY(m_client.waitFor(
        [](const auto& events) {
            return typedDigits(events, true) >= 2 && clicks(events, true) >= 2;
        },
        patience));

    // A click gives the window under it the focus (the desktop's own when there is none): the
    // clicks that come until Tolvane knows it is in front land on a corner of its window, away
    // from its controls, and leave the focus there.
    const QRect window = m_sway.windowOf(m_tolvane.processId());
    QVERIFY(m_sway.pointAt(window.topLeft() + QPoint(2, 2)));
    QVERIFY(m_sway.focus(m_tolvane.processId()));
    QVERIFY(QTest::qWaitFor([&] { return !m_client.hasFocus(); }, patience));
    QVERIFY(m_keyboard.waitUntilReachesReaders(true, patience));
    EventDevice output(EventDevice::named(outputDeviceName).value(0));
    QVERIFY(output.isOpen());
    // Paused once half a second passes with nothing posted (a window in which nothing may come).
    QVERIFY(QTest::qWaitFor([&] { return output.readKeys(1 << 30, 500).isEmpty(); }, patience));
    m_client.clear();
    EventDevice keyboard(m_keyboard.eventDevice());
    QVERIFY(m_keyboard.send(taps({KEY_TAB})));
    QCOMPARE(keyboard.pendingKeys(), taps({KEY_TAB}));
    // The shortcut toggles nothing: half a second in which nothing may be posted.
    QCOMPARE(output.readKeys(1 << 30, 500), QList<KeyEvent>());
    const QList<RecordedEvent> paused = m_client.events();
    QCOMPARE(clicks(paused, true), 0);
    QCOMPARE(typedDigits(paused, true), 0);

    // The pointer goes first: the clicks that come once Tolvane is no longer in front land
    // on the client.
    QVERIFY(m_sway.pointAt(m_clientPid));
    QVERIFY(m_sway.focus(m_clientPid));
    QVERIFY(m_client.waitForFocus(patience));
    QVERIFY2(m_client.waitFor(
                 [](const auto& events) {
                     return typedDigits(events, true) >= 2 && clicks(events, true) >= 2;
                 },
                 patience),
             qPrintable(m_client.log()));
}

TOLVANE_GUEST_TEST_MAIN(SwayTest, QCoreApplication)

#include "SwayTest.moc"
