// The whole chain of a Wayland desktop, as far as an application in front: Weston on DRM in the
// test guest, reading the user's keyboard (made through uinput) and Tolvane's devices through
// libinput, with libinput's quirks and Tolvane's in the folder libinput reads; the real Tolvane
// as a client of that Weston; and the recording client, full screen with the focus, writing down
// every key and button the compositor gives it. Runs in the test guest, as root.

#include "EventDevice.h"
#include "FakeKeyboard.h"
#include "FakePointer.h"
#include "GuestTestMain.h"
#include "LibinputDataFolder.h"
#include "MacroOutput.h"
#include "Recording.h"
#include "StopProcess.h"
#include "UdevDaemon.h"
#include "WestonSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace
{

const QByteArray outputName = "Tolvane output";
const QString connected = QStringLiteral("accessibility=true eventTap=true ready=true\n");

// Digit 1 on backtick every 0.05 s, clicks on Tab every 0.001 s: what a first launch has.
const QByteArray defaultSettings =
    R"({"digit": 1, "key0": 50, "key1": 48, "interval0": 0.05, "interval1": 0.001,
        "enabled0": true, "enabled1": true})";

// Generous: the guest may be emulated, and the clicks load it fully.
constexpr int arriveMilliseconds = 30000;

} // namespace

class WestonDrmTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void shortcutIsSwallowedAndDigitsArrive();
    void clicksAtAMillisecondArriveAsPressesAndReleases();
    void modifiedKeysPassThrough_data();
    void modifiedKeysPassThrough();
    void keysAroundAShortcutArriveInOrder();
    void escapeReachesTheClientAndStopsBoth();
    void pausedWhileTolvanesWindowHasTheFocus();

private:
    bool launchTolvane();
    QString statusLine() const;
    // Moves the keyboard focus to the next window, with Weston's own binding (Super+Tab).
    bool switchWindows();
    // Whether a reader of the user's keyboard gets its keys: it does not while Tolvane has it.
    bool keyboardReachesReaders();
    bool waitUntilTolvaneHasTheKeyboard();
    // Waits until the client has got `count` digits of the key macro.
    bool waitForDigits(qsizetype count);
    // The user presses Escape, and nothing is left on the way.
    void stopBoth();

    UdevDaemon m_udev;
    LibinputDataFolder m_libinputData;
    FakeKeyboard m_keyboard;
    FakePointer m_mouse;
    WestonSession m_session{WestonSession::Backend::Drm};
    Recording m_recording;
    QTemporaryDir m_home;
    QProcess m_tolvane;
    std::unique_ptr<EventDevice> m_output;
};

bool WestonDrmTest::launchTolvane()
{
    QProcessEnvironment environment = m_session.clientEnvironment();
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath("config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_home.filePath("state"));
    QDir().mkpath(m_home.filePath("config/tolvane"));
    QFile settings(m_home.filePath("config/tolvane/settings.json"));
    if (!settings.open(QIODevice::WriteOnly) || settings.write(defaultSettings) < 0)
        return false;
    settings.close();
    m_tolvane.setProcessEnvironment(environment);
    m_tolvane.setProcessChannelMode(QProcess::ForwardedChannels);
    m_tolvane.start(QStringLiteral(TOLVANE_BINARY), QStringList{});
    return m_tolvane.waitForStarted(30000);
}

QString WestonDrmTest::statusLine() const
{
    QFile file(m_home.filePath("state/Tolvane-status.txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool WestonDrmTest::switchWindows()
{
    const bool hadFocus = m_recording.hasFocus();
    return m_keyboard.send({KeyEvent::press(KEY_LEFTMETA), KeyEvent::press(KEY_TAB),
                            KeyEvent::release(KEY_TAB), KeyEvent::release(KEY_LEFTMETA)}) &&
           m_recording.waitFor(
               [&](const QList<RecordedEvent>&) { return m_recording.hasFocus() != hadFocus; },
               arriveMilliseconds);
}

bool WestonDrmTest::keyboardReachesReaders()
{
    EventDevice reader(m_keyboard.eventDevice());
    return reader.isOpen() && m_keyboard.send(taps({KEY_Z})) &&
           reader.readKeys(2, 500) == taps({KEY_Z});
}

bool WestonDrmTest::waitUntilTolvaneHasTheKeyboard()
{
    const QDeadlineTimer deadline(arriveMilliseconds);
    while (keyboardReachesReaders()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    // The keys typed to find out reached the client.
    QTest::qWait(200);
    m_recording.clear();
    return true;
}

bool WestonDrmTest::waitForDigits(qsizetype count)
{
    return m_recording.waitFor(
        [count](const QList<RecordedEvent>& events) { return typedDigits(events, true) >= count; },
        arriveMilliseconds);
}

void WestonDrmTest::stopBoth()
{
    m_keyboard.send(taps({KEY_ESC}));
    m_recording.waitFor(
        [](const QList<RecordedEvent>& events) {
            return countEvents(events, [](const RecordedEvent& event) {
                       return event.isKey(Qt::Key_Escape, false);
                   }) > 0;
        },
        arriveMilliseconds);
    QTest::qWait(300);
}

void WestonDrmTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_udev.start());
    // Read by Weston's libinput when it starts.
    QVERIFY(m_libinputData.fill(QStringLiteral(QUIRK_FILE)));
    QVERIFY2(m_keyboard.plugIn(), qPrintable(m_keyboard.errorString()));
    QVERIFY2(m_mouse.plugIn(), qPrintable(m_mouse.errorString()));
    QVERIFY(m_udev.settle());
    if (!m_session.start()) {
        // Longer than a failure's message may be.
        qWarning("%s", qPrintable(m_session.log()));
        QFAIL("Weston did not start");
    }
    QVERIFY2(m_recording.start(m_session.clientEnvironment(), QStringLiteral("Recording"),
                               Recording::Size::FullScreen),
             qPrintable(m_recording.log() + m_session.log()));
    QVERIFY2(m_recording.waitForFocus(arriveMilliseconds),
             qPrintable(m_recording.log() + m_session.log()));

    // Tolvane's window takes the focus when it is shown; the user gives it back to the client.
    QVERIFY(launchTolvane());
    QTRY_COMPARE_WITH_TIMEOUT(statusLine(), connected, 60000);
    QVERIFY2(m_recording.waitFor(
                 [this](const QList<RecordedEvent>&) { return !m_recording.hasFocus(); }, 60000),
             qPrintable(m_session.log()));
    QVERIFY(switchWindows());
    QVERIFY(m_recording.hasFocus());
    // Weston gives a click to the window under the pointer only once the pointer has moved
    // there; the user's mouse has, as it had on any desktop.
    QVERIFY(m_mouse.move(10, 10) && m_mouse.move(-10, -10));
    QVERIFY(waitUntilTolvaneHasTheKeyboard());
    QCOMPARE(EventDevice::named(outputName).size(), 1);
    m_output = std::make_unique<EventDevice>(EventDevice::named(outputName).first());
    QVERIFY(m_output->isOpen());
}

void WestonDrmTest::init()
{
    m_recording.clear();
    if (m_output)
        m_output->pendingKeys();
}

void WestonDrmTest::cleanup()
{
    if (m_tolvane.state() == QProcess::Running)
        stopBoth();
}

void WestonDrmTest::cleanupTestCase()
{
    stopProcess(m_tolvane, 10000);
    m_recording.stop();
    m_session.stop();
    m_udev.stop();
}

void WestonDrmTest::shortcutIsSwallowedAndDigitsArrive()
{
    QVERIFY(m_keyboard.send(taps({KEY_GRAVE})));
    QVERIFY2(waitForDigits(3), qPrintable(m_recording.log()));
    QVERIFY(m_keyboard.send(taps({KEY_GRAVE})));
    // Every digit is typed whole, and the shortcut never reaches the client.
    QVERIFY(m_recording.waitFor(
        [](const QList<RecordedEvent>& events) {
            return typedDigits(events, true) == typedDigits(events, false);
        },
        arriveMilliseconds));
    QTest::qWait(300);
    const QList<RecordedEvent> events = m_recording.events();
    QCOMPARE(keysButDigits(events), QList<KeyEvent>());
    m_recording.clear();
    m_output->pendingKeys();
    QTest::qWait(500);
    QVERIFY(m_output->pendingKeys().isEmpty());
    QCOMPARE(m_recording.events().size(), 0);
}

// The count is what Tolvane posted, read from its device beside Weston; how many that is depends
// on the guest's speed and is only printed.
void WestonDrmTest::clicksAtAMillisecondArriveAsPressesAndReleases()
{
    PostedCounter posted(*m_output, BTN_LEFT);
    QVERIFY(m_keyboard.send(taps({KEY_TAB})));
    QVERIFY2(m_recording.waitFor(
                 [](const QList<RecordedEvent>& events) { return clicks(events, true) >= 200; },
                 arriveMilliseconds),
             qPrintable(QString::number(posted.presses())));
    QVERIFY(m_keyboard.send(taps({KEY_TAB})));
    const auto allArrived = [&posted](const QList<RecordedEvent>& events) {
        return posted.presses() == posted.releases() && clicks(events, true) == posted.presses() &&
               clicks(events, false) == posted.releases();
    };
    m_recording.waitFor(allArrived, arriveMilliseconds);
    // Nothing more comes once the clicks have stopped.
    QTest::qWait(500);
    posted.stop();
    const QList<RecordedEvent> events = m_recording.events();
    qInfo("clicks posted: %d presses, %d releases; at the client: %lld presses, %lld releases",
          posted.presses(), posted.releases(), static_cast<long long>(clicks(events, true)),
          static_cast<long long>(clicks(events, false)));
    QVERIFY(!m_output->lostEvents());
    QCOMPARE(posted.releases(), posted.presses());
    QCOMPARE(clicks(events, true), qsizetype(posted.presses()));
    QCOMPARE(clicks(events, false), qsizetype(posted.releases()));
    QCOMPARE(keysButDigits(events), QList<KeyEvent>());
}

void WestonDrmTest::modifiedKeysPassThrough_data()
{
    QTest::addColumn<QList<KeyEvent>>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    const auto chord = [](quint16 modifier, quint16 code) {
        return QList<KeyEvent>{KeyEvent::press(modifier), KeyEvent::press(code),
                               KeyEvent::release(code), KeyEvent::release(modifier)};
    };
    QTest::newRow("Shift+backtick") << chord(KEY_LEFTSHIFT, KEY_GRAVE) << int(Qt::Key_AsciiTilde)
                                    << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Tab") << chord(KEY_LEFTCTRL, KEY_TAB) << int(Qt::Key_Tab)
                              << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Ctrl+Z") << chord(KEY_LEFTCTRL, KEY_Z) << int(Qt::Key_Z)
                            << Qt::KeyboardModifiers(Qt::ControlModifier);
}

// Every event arrives, in order, and neither macro starts.
void WestonDrmTest::modifiedKeysPassThrough()
{
    QFETCH(QList<KeyEvent>, typed);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QVERIFY(m_keyboard.send(typed));
    QVERIFY(m_recording.waitFor(
        [&typed](const QList<RecordedEvent>& events) { return events.size() >= typed.size(); },
        arriveMilliseconds));
    const QList<RecordedEvent> events = m_recording.events();
    QCOMPARE(keysButDigits(events), typed);
    QVERIFY(events.at(1).isKey(key, true));
    QCOMPARE(events.at(1).modifiers, modifiers);
    QTest::qWait(300);
    QVERIFY(m_output->pendingKeys().isEmpty());
}

// The shortcut goes down between two keys and up between two others: the client gets the four in
// the order typed, with the digits the shortcut started among them.
void WestonDrmTest::keysAroundAShortcutArriveInOrder()
{
    const QList<KeyEvent> typed{KeyEvent::press(KEY_A),       KeyEvent::press(KEY_GRAVE),
                                KeyEvent::release(KEY_A),     KeyEvent::press(KEY_S),
                                KeyEvent::release(KEY_GRAVE), KeyEvent::release(KEY_S),
                                KeyEvent::press(KEY_D),       KeyEvent::release(KEY_D)};
    QVERIFY(m_keyboard.send(typed));
    QVERIFY(waitForDigits(2));
    QVERIFY(m_keyboard.send(taps({KEY_GRAVE, KEY_F})));
    const QList<KeyEvent> expected{KeyEvent::press(KEY_A), KeyEvent::release(KEY_A),
                                   KeyEvent::press(KEY_S), KeyEvent::release(KEY_S),
                                   KeyEvent::press(KEY_D), KeyEvent::release(KEY_D),
                                   KeyEvent::press(KEY_F), KeyEvent::release(KEY_F)};
    QVERIFY(m_recording.waitFor(
        [&expected](const QList<RecordedEvent>& events) {
            return keysButDigits(events).size() >= expected.size();
        },
        arriveMilliseconds));
    QCOMPARE(keysButDigits(m_recording.events()), expected);
}

void WestonDrmTest::escapeReachesTheClientAndStopsBoth()
{
    QVERIFY(m_keyboard.send(taps({KEY_GRAVE, KEY_TAB})));
    QVERIFY(m_recording.waitFor(
        [](const QList<RecordedEvent>& events) {
            return typedDigits(events, true) > 0 && clicks(events, true) > 0;
        },
        arriveMilliseconds));
    QVERIFY(m_keyboard.send(taps({KEY_ESC})));
    QVERIFY(m_recording.waitFor(
        [](const QList<RecordedEvent>& events) { return keysButDigits(events).size() >= 2; },
        arriveMilliseconds));
    QCOMPARE(keysButDigits(m_recording.events()), taps({KEY_ESC}));
    // What was posted before the Escape may still be on its way.
    QTest::qWait(300);
    m_recording.clear();
    m_output->pendingKeys();
    QTest::qWait(500);
    QVERIFY(m_output->pendingKeys().isEmpty());
    QCOMPARE(m_recording.events().size(), 0);
}

// With the focus on Tolvane's window the running key macro types nothing, and stays on: once the
// client has the focus again, its digits come again by themselves.
void WestonDrmTest::pausedWhileTolvanesWindowHasTheFocus()
{
    QVERIFY(m_keyboard.send(taps({KEY_GRAVE})));
    QVERIFY(waitForDigits(2));
    QVERIFY(switchWindows());
    QVERIFY(!m_recording.hasFocus());
    QTest::qWait(300);
    m_output->pendingKeys();
    QTest::qWait(1000);
    QCOMPARE(m_output->pendingKeys(), QList<KeyEvent>());

    QVERIFY(switchWindows());
    QVERIFY(waitUntilTolvaneHasTheKeyboard());
    QVERIFY(waitForDigits(2));
}

TOLVANE_GUEST_TEST_MAIN(WestonDrmTest, QCoreApplication)

#include "WestonDrmTest.moc"
