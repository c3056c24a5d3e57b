// The real program on a Wayland session below the display server: a headless Weston in the test
// guest, the user's keyboard made through uinput, and Tolvane launched as a user would launch it
// (WAYLAND_DISPLAY set, nothing else chosen; a stand-in logind on a bus of the test's own). What
// it passes on and what it types are read from its own devices through evdev. Runs in the test
// guest, as root.

#include "EventDevice.h"
#include "FakeKeyboard.h"
#include "FakeLogind.h"
#include "GuestTestMain.h"
#include "MacroOutput.h"
#include "OpenDevices.h"
#include "PrivateBus.h"
#include "PrivateFolders.h"
#include "ReferencePoster.h"
#include "StopProcess.h"
#include "TolvaneStatus.h"
#include "Unprivileged.h"
#include "WestonSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <linux/uinput.h>
#include <memory>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace
{

// Tolvane's own devices carry a phys of its own; a pass-through device has its keyboard's name
// and ids.
const QByteArray passThroughPhys = "tolvane/pass-through";

// A key the tests type to know that everything passed on before it has been read.
constexpr quint16 markerKey = KEY_M;
// How long anything the tests wait for may take on a loaded machine, in milliseconds.
constexpr int patience = 30000;

const QString untrusted = QStringLiteral("accessibility=false eventTap=false ready=false\n");

// Digit 1 on backtick every 0.05 s, clicks on Tab every 0.001 s: what a first launch has.
const QByteArray defaultSettings =
    R"({"digit": 1, "key0": 50, "key1": 48, "interval0": 0.05, "interval1": 0.001,
        "enabled0": true, "enabled1": true})";

int countPresses(const QList<KeyEvent>& events, quint16 code)
{
    return static_cast<int>(std::count(events.begin(), events.end(), KeyEvent::press(code)));
}

// The presses of `code` that a device delivers in a time, counted as they come: where none may
// come, the time is a window in which nothing may happen.
int pressesDuring(EventDevice& device, quint16 code, int milliseconds)
{
    device.pendingKeys();
    return countPresses(device.readKeys(1 << 30, milliseconds), code);
}

// The pass-through devices Tolvane made for this keyboard, found without opening any device.
QStringList passThroughsOf(const FakeKeyboard& keyboard)
{
    const input_id id = keyboard.id();
    const EventDevice::Identity expected{keyboard.name(), passThroughPhys, id.bustype,
                                         id.vendor,       id.product,      id.version};
    QStringList found;
    for (const QString& path : EventDevice::withPhys(passThroughPhys)) {
        if (EventDevice::identity(path) == expected)
            found << path;
    }
    return found;
}

std::unique_ptr<EventDevice> openPassThroughOf(const FakeKeyboard& keyboard)
{
    if (!QTest::qWaitFor([&] { return passThroughsOf(keyboard).size() == 1; }, patience))
        return nullptr;
    auto device = std::make_unique<EventDevice>(passThroughsOf(keyboard).first());
    return device->isOpen() ? std::move(device) : nullptr;
}

// The names of the files under /dev/input opened, by anyone, since the watch began.
class InputOpens
{
public:
    InputOpens() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(m_fd, "/dev/input", IN_OPEN);
    }
    ~InputOpens() { ::close(m_fd); }
    InputOpens(const InputOpens&) = delete;
    InputOpens& operator=(const InputOpens&) = delete;

    QStringList opened()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                if (event->len > 0)
                    m_opened << QStringLiteral("/dev/input/") + QLatin1String(event->name);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return m_opened;
    }

private:
    int m_fd;
    QStringList m_opened;
};

qsizetype keyboardsOpen(qint64 pid)
{
    return eventDevicesOpen(pid).size();
}

// Types the marker on a keyboard Tolvane holds and reads its pass-through device up to the
// marker's release: whatever Tolvane passed on before, such as the taps that told whether it held
// the keyboard, has been read by then. `passed` gets what came, the marker last.
bool passMarker(FakeKeyboard& keyboard, EventDevice& passThrough, QList<KeyEvent>* passed = nullptr)
{
    if (!keyboard.send(taps({markerKey})))
        return false;
    QList<KeyEvent> read;
    const QDeadlineTimer deadline(patience);
    while (!read.contains(KeyEvent::release(markerKey)) && !deadline.hasExpired())
        read << passThrough.readKeys(1, static_cast<int>(deadline.remainingTime()));
    if (passed)
        *passed = read;
    return read.contains(KeyEvent::release(markerKey));
}

// Whether Tolvane has passed on nothing more through the pass-through device: the marker comes
// alone.
bool passesNothingMore(FakeKeyboard& keyboard, EventDevice& passThrough)
{
    QList<KeyEvent> passed;
    return passMarker(keyboard, passThrough, &passed) && passed == taps({markerKey});
}

} // namespace

class TolvaneEvdevTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void shortcutTogglesAndNeverPassesThrough();
    void otherKeysPassThroughInOrderAtOnce();
    void escapePassesThroughAndStopsBoth();
    void noClickFollowsAnEscapeReadWhileTheLoopWasHeldUp();
    void modifiedShortcutPassesThrough();
    void keyboardPluggedInLaterIsTaken();
    void eachKeyboardPassesThroughADeviceWithItsIdentity();
    void theDesktopsLedsReachTheGrabbedKeyboard();
    void anUnpluggedKeyboardTakesItsDeviceAndItsHeldKeysAlong();
    void digitsAndClicksArriveAtTheInterval();
    void stoppedFromTheTerminalItLetsTheKeyboardGo();
    void keysTypedWhileStoppedAreNotTypedLate_data();
    void keysTypedWhileStoppedAreNotTypedLate();
    void anInactiveSessionHoldsNoKeyboard();
    void killedItLeavesTheKeyboardWorking();
    void itNeverOpensADeviceOfItsOwn();
    void startedInAnInactiveSessionItOpensNoKeyboard();
    void withoutPermissionNothingIsTaken();

private:
    bool launch(QProcess& process, const QString& home, bool asNobody = false);
    // Escape, and both macros have stopped: Tolvane's output falls quiet.
    void stopBoth();

    WestonSession m_session;
    PrivateBus m_systemBus;
    std::unique_ptr<FakeLogind> m_logind;
    FakeKeyboard m_keyboard;
    QTemporaryDir m_home;
    QProcess m_tolvane;
    std::unique_ptr<EventDevice> m_passThrough;
    std::unique_ptr<EventDevice> m_output;
};

bool TolvaneEvdevTest::launch(QProcess& process, const QString& home, bool asNobody)
{
    QProcessEnvironment environment = m_session.clientEnvironment();
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    environment.insert(QStringLiteral("TOLVANE_LOGIND_BUS"), m_systemBus.address());
    const QString folder = home + QStringLiteral("/config/tolvane");
    QDir().mkpath(folder);
    QFile settings(folder + QStringLiteral("/settings.json"));
    if (!settings.open(QIODevice::WriteOnly) || settings.write(defaultSettings) < 0)
        return false;
    settings.close();
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    if (asNobody) {
        // Its own home, and a runtime folder of its own: the session's is root's, which lets it
        // reach the compositor's socket and nothing else there.
        const QString sessionRuntime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
        const QString socket = sessionRuntime + QLatin1Char('/') +
                               environment.value(QStringLiteral("WAYLAND_DISPLAY"));
        QFile::setPermissions(sessionRuntime, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ExeOther);
        QFile::setPermissions(socket, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                          QFile::WriteOther);
        const QString runtime = home + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        process.setProcessEnvironment(environment);
        QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"), QString::number(nobody), home});
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        startAsNobody(process, QStringLiteral(TOLVANE_BINARY));
    } else {
        process.start(QStringLiteral(TOLVANE_BINARY), QStringList{});
    }
    return process.waitForStarted(30000);
}

void TolvaneEvdevTest::stopBoth()
{
    m_keyboard.send(taps({KEY_ESC}));
    if (m_output)
        m_output->readUntilQuiet(quietMilliseconds, patience);
}

void TolvaneEvdevTest::initTestCase()
{
    QVERIFY2(m_session.start(), qPrintable(m_session.log()));
    QVERIFY(m_systemBus.start());
    m_logind = std::make_unique<FakeLogind>(m_systemBus.address());
    QVERIFY(m_logind->registered());
    QVERIFY2(m_keyboard.plugIn(), qPrintable(m_keyboard.errorString()));
    QVERIFY(m_home.isValid());
    QVERIFY(m_keyboard.reachesReaders());
    QVERIFY(launch(m_tolvane, m_home.path()));
    QVERIFY2(waitForTolvaneStatus(m_home.path(), connectedStatus, 60000),
             qPrintable(tolvaneStatus(m_home.path())));
    m_passThrough = openPassThroughOf(m_keyboard);
    QVERIFY(m_passThrough);
    QTRY_VERIFY_WITH_TIMEOUT(EventDevice::named(outputDeviceName).size() == 1, patience);
    m_output = std::make_unique<EventDevice>(EventDevice::named(outputDeviceName).first());
    QVERIFY(m_output->isOpen());
    // The keyboard is Tolvane's once it watches its shortcuts: no other reader gets its keys.
    QVERIFY(m_keyboard.waitUntilReachesReaders(false, patience));
}

// Each test starts with the keyboard Tolvane's and nothing left to read on its devices.
void TolvaneEvdevTest::init()
{
    if (m_passThrough && m_tolvane.state() == QProcess::Running)
        QVERIFY(passMarker(m_keyboard, *m_passThrough));
    if (m_output)
        m_output->pendingKeys();
}

void TolvaneEvdevTest::cleanup()
{
    if (m_tolvane.state() == QProcess::Running)
        stopBoth();
}

void TolvaneEvdevTest::cleanupTestCase()
{
    m_tolvane.kill();
    m_tolvane.waitForFinished(10000);
}

void TolvaneEvdevTest::shortcutTogglesAndNeverPassesThrough()
{
    QVERIFY(m_keyboard.send(taps({KEY_GRAVE})));
    const QList<KeyEvent> typed = m_output->readKeys(6, patience);
    QVERIFY2(countPresses(typed, KEY_1) >= 3, qPrintable(QString::number(typed.size())));
    QVERIFY(m_keyboard.send(taps({KEY_GRAVE})));
    QVERIFY(m_output->readUntilQuiet(quietMilliseconds, patience));
    // Tolvane has read the shortcut long before: it passed on nothing of it.
    QVERIFY(passesNothingMore(m_keyboard, *m_passThrough));
}

// Measured from the write to the user's keyboard to the read of the pass-through: the delay
// Tolvane adds to every ordinary key, printed for the record.
void TolvaneEvdevTest::otherKeysPassThroughInOrderAtOnce()
{
    const QList<KeyEvent> typed = taps({KEY_A, KEY_S, KEY_D, KEY_1, KEY_SPACE});
    QList<qint64> delays;
    QList<KeyEvent> passed;
    for (const KeyEvent& event : typed) {
        QElapsedTimer sent;
        sent.start();
        QVERIFY(m_keyboard.send({event}));
        const QList<KeyEvent> arrived = m_passThrough->readKeys(1, patience);
        delays << sent.nsecsElapsed() / 1000;
        passed << arrived;
    }
    QCOMPARE(passed, typed);
    std::sort(delays.begin(), delays.end());
    qInfo("pass-through delay per key, median %lld us, max %lld us", delays[delays.size() / 2],
          delays.last());
    QCOMPARE(pressesDuring(*m_output, KEY_1, quietMilliseconds), 0);
}

// Escape passes on and stops both macros: by the kernel's time stamps, nothing comes out of
// Tolvane's output later than a moment after the Escape came out of its pass-through device, and
// the output falls quiet.
void TolvaneEvdevTest::escapePassesThroughAndStopsBoth()
{
    QVERIFY(m_keyboard.send(taps({KEY_GRAVE, KEY_TAB})));
    QList<KeyEvent> typed;
    QVERIFY(QTest::qWaitFor(
        [&] {
            typed << m_output->pendingKeys();
            return countPresses(typed, BTN_LEFT) > 0 && countPresses(typed, KEY_1) > 0;
        },
        patience));
    QVERIFY(m_keyboard.send(taps({KEY_ESC})));
    const QList<StampedKey> escape = m_passThrough->readStampedKeys(2, patience);
    QCOMPARE(withoutStamps(escape), taps({KEY_ESC}));
    QList<StampedKey> posted;
    QVERIFY(m_output->readUntilQuiet(quietMilliseconds, patience, &posted));
    const qint64 latest = escape.first().time + escapeAllowanceMilliseconds * 1000;
    for (const StampedKey& key : posted)
        QVERIFY2(key.time <= latest,
                 qPrintable(
                     QStringLiteral("%1 us after the Escape").arg(key.time - escape.first().time)));
}

// Tolvane's keyboard thread held up (a loaded machine) while the keyboard's own thread reads an
// Escape and passes it on: when the thread goes on it finds both a tick due and the Escape, and
// the Escape wins. No click goes out after it.
void TolvaneEvdevTest::noClickFollowsAnEscapeReadWhileTheLoopWasHeldUp()
{
    const pid_t keyboard = keyboardThread(static_cast<pid_t>(m_tolvane.processId()));
    QVERIFY(keyboard != 0);
    for (int trial = 0; trial < 5; ++trial) {
        QVERIFY(m_keyboard.send(taps({KEY_TAB})));
        QVERIFY(countPresses(m_output->readKeys(2, patience), BTN_LEFT) > 0);
        m_passThrough->pendingKeys();
        {
            HeldThread held(keyboard);
            QVERIFY(held.held());
            // What went out before the hold.
            m_output->pendingKeys();
            QVERIFY(m_keyboard.send(taps({KEY_ESC})));
            QCOMPARE(m_passThrough->readKeys(2, patience), taps({KEY_ESC}));
            // Several ticks fall due meanwhile: the least time the hold lasts, which a slower
            // machine only lengthens.
            QTest::qWait(5);
        }
        // The loop was held since before the Escape: no click at all may come.
        const int clicks = pressesDuring(*m_output, BTN_LEFT, quietMilliseconds);
        QVERIFY2(
            clicks == 0,
            qPrintable(
                QStringLiteral("trial %1: %2 clicks after the Escape").arg(trial).arg(clicks)));
    }
}

void TolvaneEvdevTest::modifiedShortcutPassesThrough()
{
    const QList<KeyEvent> typed{KeyEvent::press(KEY_LEFTSHIFT), KeyEvent::press(KEY_GRAVE),
                                KeyEvent::release(KEY_GRAVE), KeyEvent::release(KEY_LEFTSHIFT)};
    QVERIFY(m_keyboard.send(typed));
    QCOMPARE(m_passThrough->readKeys(4, patience), typed);
    QCOMPARE(pressesDuring(*m_output, KEY_1, quietMilliseconds), 0);
}

void TolvaneEvdevTest::keyboardPluggedInLaterIsTaken()
{
    FakeKeyboard second("Tolvane test keyboard, plugged in later");
    QVERIFY2(second.plugIn(), qPrintable(second.errorString()));
    QVERIFY(second.waitUntilReachesReaders(false, patience));
    const std::unique_ptr<EventDevice> passThrough = openPassThroughOf(second);
    QVERIFY(passThrough);
    QVERIFY(passMarker(second, *passThrough));
    QVERIFY(second.send(taps({KEY_Q})));
    QCOMPARE(passThrough->readKeys(2, patience), taps({KEY_Q}));
    QVERIFY(second.send(taps({KEY_GRAVE})));
    QVERIFY(countPresses(m_output->readKeys(4, patience), KEY_1) > 0);
    // Tolvane read the shortcut before it typed: it passed on nothing of it.
    QVERIFY(passesNothingMore(second, *passThrough));
}

// The desktop applies a keyboard's own settings (sway's input "<vendor>:<product>:<name>") to
// its pass-through device as well. A key held on one keyboard comes up where it went down.
void TolvaneEvdevTest::eachKeyboardPassesThroughADeviceWithItsIdentity()
{
    FakeKeyboard second("Tolvane test keyboard, German", {BUS_BLUETOOTH, 0x046d, 0xb35b, 0x0111});
    QVERIFY2(second.plugIn(), qPrintable(second.errorString()));
    QVERIFY(second.waitUntilReachesReaders(false, patience));
    const std::unique_ptr<EventDevice> secondPassThrough = openPassThroughOf(second);
    QVERIFY(secondPassThrough);
    QVERIFY(passMarker(second, *secondPassThrough));
    QCOMPARE(passThroughsOf(m_keyboard).size(), 1);
    for (int key : {int(KEY_A), int(KEY_Z), int(KEY_102ND), int(KEY_F24)})
        QVERIFY(secondPassThrough->hasKey(key));
    QVERIFY(secondPassThrough->hasEventType(EV_LED));

    QVERIFY(m_keyboard.send({KeyEvent::press(KEY_LEFTSHIFT)}));
    QVERIFY(second.send(taps({KEY_Y})));
    QVERIFY(m_keyboard.send(QList<KeyEvent>{KeyEvent::release(KEY_LEFTSHIFT)} << taps({KEY_X})));
    QList<KeyEvent> first{KeyEvent::press(KEY_LEFTSHIFT), KeyEvent::release(KEY_LEFTSHIFT)};
    first << taps({KEY_X});
    QCOMPARE(m_passThrough->readKeys(4, patience), first);
    QCOMPARE(secondPassThrough->readKeys(2, patience), taps({KEY_Y}));
    QVERIFY(passesNothingMore(m_keyboard, *m_passThrough));
    QVERIFY(passesNothingMore(second, *secondPassThrough));
}

// The kernel takes no LED from the desktop for a grabbed keyboard: Caps Lock's LED, set by the
// desktop on the pass-through device, is set on the keyboard from there.
void TolvaneEvdevTest::theDesktopsLedsReachTheGrabbedKeyboard()
{
    QVERIFY(!m_keyboard.reachesReaders());
    m_keyboard.ledsSet();
    const int desktop = ::open(QFile::encodeName(passThroughsOf(m_keyboard).value(0)).constData(),
                               O_WRONLY | O_CLOEXEC);
    QVERIFY(desktop >= 0);
    auto close = qScopeGuard([&] { ::close(desktop); });
    const auto setCapsLock = [&](int value) {
        const input_event events[] = {{{}, EV_LED, LED_CAPSL, value}, {{}, EV_SYN, SYN_REPORT, 0}};
        return ::write(desktop, events, sizeof events) == sizeof events;
    };
    QVERIFY(setCapsLock(1));
    QList<QPair<int, int>> set;
    QTRY_VERIFY_WITH_TIMEOUT((set += m_keyboard.ledsSet()).contains(qMakePair(LED_CAPSL, 1)),
                             patience);
    QVERIFY(setCapsLock(0));
    QTRY_VERIFY_WITH_TIMEOUT((set += m_keyboard.ledsSet()).endsWith(qMakePair(LED_CAPSL, 0)),
                             patience);
}

// Its keys come up: a Shift held on it when it goes holds no Shift in Tolvane, whose shortcut
// on the other keyboard still toggles.
void TolvaneEvdevTest::anUnpluggedKeyboardTakesItsDeviceAndItsHeldKeysAlong()
{
    FakeKeyboard second("Tolvane test keyboard, unplugged", {BUS_USB, 0x1209, 0x7002, 2});
    QVERIFY2(second.plugIn(), qPrintable(second.errorString()));
    QVERIFY(second.waitUntilReachesReaders(false, patience));
    const std::unique_ptr<EventDevice> secondPassThrough = openPassThroughOf(second);
    QVERIFY(secondPassThrough);
    QVERIFY(passMarker(second, *secondPassThrough));
    QVERIFY(second.send({KeyEvent::press(KEY_LEFTSHIFT)}));
    QCOMPARE(secondPassThrough->readKeys(1, patience),
             QList<KeyEvent>{KeyEvent::press(KEY_LEFTSHIFT)});
    second.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(passThroughsOf(second).isEmpty(), patience);
    QCOMPARE(passThroughsOf(m_keyboard).size(), 1);

    QVERIFY(m_keyboard.send(taps({KEY_GRAVE})));
    QVERIFY(countPresses(m_output->readKeys(4, patience), KEY_1) > 0);
    // Tolvane read the shortcut before it typed: it passed on nothing of it.
    QVERIFY(passesNothingMore(m_keyboard, *m_passThrough));
}

// The rates are printed beside a minimal poster's in the same guest; the test asks only that
// the clicks keep coming, since this guest's speed is the emulator's.
void TolvaneEvdevTest::digitsAndClicksArriveAtTheInterval()
{
    QVERIFY(m_keyboard.send(taps({KEY_TAB})));
    QVERIFY(countPresses(m_output->readKeys(2, patience), BTN_LEFT) > 0);
    const int clicks = pressesDuring(*m_output, BTN_LEFT, 2000);
    stopBoth();
    QVERIFY(clicks > 0);

    ReferencePoster reference;
    QVERIFY(reference.start("Reference poster"));
    QTRY_VERIFY_WITH_TIMEOUT(EventDevice::named("Reference poster").size() == 1, patience);
    EventDevice counted(EventDevice::named("Reference poster").first());
    // Read as they come, as Tolvane's are: the kernel keeps only a few dozen events per reader.
    std::thread posting([&reference] { reference.run(2000); });
    const int referenceClicks = pressesDuring(counted, BTN_LEFT, 2000);
    posting.join();
    qInfo("clicks at 0.001 s: Tolvane %.1f/s, reference %.1f/s", clicks / 2.0,
          referenceClicks / 2.0);
}

void TolvaneEvdevTest::stoppedFromTheTerminalItLetsTheKeyboardGo()
{
    const auto pid = static_cast<pid_t>(m_tolvane.processId());
    // A key held then comes up where it went down.
    QVERIFY(m_keyboard.send({KeyEvent::press(KEY_LEFTCTRL)}));
    QCOMPARE(m_passThrough->readKeys(1, patience), QList<KeyEvent>{KeyEvent::press(KEY_LEFTCTRL)});
    QCOMPARE(::kill(pid, SIGTSTP), 0);
    QCOMPARE(m_passThrough->readKeys(1, patience),
             QList<KeyEvent>{KeyEvent::release(KEY_LEFTCTRL)});
    QVERIFY(m_keyboard.send({KeyEvent::release(KEY_LEFTCTRL)}));
    QVERIFY(m_keyboard.waitUntilReachesReaders(true, patience));
    // Continued as a shell's fg would, once the job has stopped: the keyboards are let go a
    // moment before the stop itself.
    QTRY_VERIFY_WITH_TIMEOUT(processState(pid) == 'T', patience);
    QCOMPARE(::kill(pid, SIGCONT), 0);
    QVERIFY(m_keyboard.waitUntilReachesReaders(false, patience));
    QVERIFY(passMarker(m_keyboard, *m_passThrough));
    QVERIFY(m_keyboard.send(taps({KEY_W})));
    QCOMPARE(m_passThrough->readKeys(2, patience), taps({KEY_W}));
}

// A stop that Tolvane does not see coming (a debugger) leaves the keyboards taken; what was
// typed meanwhile waits in them and must not be typed, late, once it continues. A key that went
// on before the stop (Shift) comes up; one pressed during it gives no release on its own. The
// kernel keeps a few dozen events for each reader of a keyboard and drops them all when more come
// unread, the release of Shift among them: Shift comes up all the same, or the desktop would hold
// it down and change every key after it. So too for a Tolvane starved on a loaded machine.
void TolvaneEvdevTest::keysTypedWhileStoppedAreNotTypedLate_data()
{
    QTest::addColumn<QList<KeyEvent>>("whileStopped");
    QTest::addColumn<QList<KeyEvent>>("afterwards");
    QTest::addColumn<QList<KeyEvent>>("passed");

    const QList<KeyEvent> shiftUp{KeyEvent::release(KEY_LEFTSHIFT)};
    QTest::newRow("a few keys") << (shiftUp + taps({KEY_B}) << KeyEvent::press(KEY_D))
                                << (QList<KeyEvent>{KeyEvent::release(KEY_D)} + taps({KEY_C}))
                                << (shiftUp + taps({KEY_C}));
    // 53 key events and their reports.
    QList<KeyEvent> letters = shiftUp;
    for (const quint16 letter : letterKeys)
        letters << KeyEvent::press(letter) << KeyEvent::release(letter);
    QTest::newRow("more than the kernel keeps") << letters << QList<KeyEvent>() << shiftUp;
}

void TolvaneEvdevTest::keysTypedWhileStoppedAreNotTypedLate()
{
    QFETCH(QList<KeyEvent>, whileStopped);
    QFETCH(QList<KeyEvent>, afterwards);
    QFETCH(QList<KeyEvent>, passed);
    const auto pid = static_cast<pid_t>(m_tolvane.processId());
    QVERIFY(m_keyboard.send({KeyEvent::press(KEY_LEFTSHIFT)}));
    QCOMPARE(m_passThrough->readKeys(1, patience), QList<KeyEvent>{KeyEvent::press(KEY_LEFTSHIFT)});
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    QTRY_VERIFY_WITH_TIMEOUT(processState(pid) == 'T', patience);
    QVERIFY(m_keyboard.send(whileStopped));
    // The time the keys spend waiting is what makes them late: they must be older than Tolvane
    // lets a key be (a quarter of a second) when it continues. The least time; a slower machine
    // only adds to it.
    QTest::qWait(600);
    QCOMPARE(::kill(pid, SIGCONT), 0);
    QVERIFY(m_keyboard.send(afterwards));
    QList<KeyEvent> arrived;
    QVERIFY(passMarker(m_keyboard, *m_passThrough, &arrived));
    QCOMPARE(arrived, passed + taps({markerKey}));
}

// An open keyboard keeps reading after the seat has gone to another session: none stays open,
// nor the pass-through device, until the session is the active one again.
void TolvaneEvdevTest::anInactiveSessionHoldsNoKeyboard()
{
    const qint64 pid = m_tolvane.processId();
    QTRY_VERIFY_WITH_TIMEOUT(m_logind->sessionWatched(), patience);
    QVERIFY(keyboardsOpen(pid) > 0);
    // The output device and a pass-through device for each keyboard.
    QCOMPARE(uinputsOpen(pid), 1 + keyboardsOpen(pid));

    // Held as the seat goes to another session (Ctrl+Alt+F2) and released there: the shortcut
    // is not taken for a modified one once the session is back.
    QVERIFY(m_keyboard.send({KeyEvent::press(KEY_LEFTCTRL)}));
    QCOMPARE(m_passThrough->readKeys(1, patience), QList<KeyEvent>{KeyEvent::press(KEY_LEFTCTRL)});
    m_logind->setSessionActive(false);
    QTRY_VERIFY_WITH_TIMEOUT(keyboardsOpen(pid) == 0, patience);
    QTRY_VERIFY_WITH_TIMEOUT(EventDevice::withPhys(passThroughPhys).isEmpty(), patience);
    QVERIFY(m_keyboard.send({KeyEvent::release(KEY_LEFTCTRL)}));
    // The output device alone is left. A device's node goes away as it is destroyed, a moment
    // before its descriptor is closed.
    QTRY_COMPARE_WITH_TIMEOUT(uinputsOpen(pid), 1, patience);
    QVERIFY(m_keyboard.reachesReaders());

    m_logind->setSessionActive(true);
    m_passThrough = openPassThroughOf(m_keyboard);
    QVERIFY(m_passThrough);
    QVERIFY(m_keyboard.waitUntilReachesReaders(false, patience));
    QVERIFY(passMarker(m_keyboard, *m_passThrough));
    QVERIFY(m_keyboard.send(taps({KEY_A})));
    QCOMPARE(m_passThrough->readKeys(2, patience), taps({KEY_A}));
    QVERIFY(m_keyboard.send(taps({KEY_GRAVE})));
    QVERIFY(countPresses(m_output->readKeys(4, patience), KEY_1) > 0);
    QVERIFY(m_keyboard.send(taps({KEY_GRAVE})));
    QVERIFY(passesNothingMore(m_keyboard, *m_passThrough));
}

void TolvaneEvdevTest::killedItLeavesTheKeyboardWorking()
{
    QVERIFY(!m_keyboard.reachesReaders());
    m_tolvane.kill();
    QVERIFY(m_tolvane.waitForFinished(10000));
    QVERIFY(m_keyboard.waitUntilReachesReaders(true, patience));
    QTRY_VERIFY_WITH_TIMEOUT(EventDevice::withPhys(passThroughPhys).isEmpty(), patience);
    m_passThrough.reset();
    m_output.reset();
}

// Neither its own pass-through devices, made as it watches for keyboards plugged in, nor a
// device with its phys that it did not make (as one left by an earlier Tolvane would be) is
// opened, even for a moment; it holds exactly the user's keyboards.
void TolvaneEvdevTest::itNeverOpensADeviceOfItsOwn()
{
    FakeKeyboard standIn("Tolvane test keyboard, not the user's", {BUS_USB, 0x1209, 0x7003, 1},
                         passThroughPhys);
    QVERIFY2(standIn.plugIn(), qPrintable(standIn.errorString()));
    InputOpens opens;
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess tolvane;
    QVERIFY(launch(tolvane, home.path()));
    auto stop = qScopeGuard([&] { stopProcess(tolvane, 10000); });
    QVERIFY2(waitForTolvaneStatus(home.path(), connectedStatus, 60000),
             qPrintable(tolvaneStatus(home.path())));
    QTRY_VERIFY_WITH_TIMEOUT(passThroughsOf(m_keyboard).size() == 1, patience);
    const QString ownDevice = passThroughsOf(m_keyboard).first();
    // The keyboards it holds, each with a pass-through device: a keyboard is taken at once.
    QTRY_VERIFY_WITH_TIMEOUT(
        uinputsOpen(tolvane.processId()) == 1 + keyboardsOpen(tolvane.processId()), patience);
    const QStringList opened = opens.opened();
    QVERIFY2(!opened.contains(ownDevice) && !opened.contains(standIn.eventDevice()),
             qPrintable(opened.join(QLatin1Char(' '))));
    const QStringList held = eventDevicesOpen(tolvane.processId());
    QVERIFY2(held.contains(m_keyboard.eventDevice()) && !held.contains(ownDevice) &&
                 !held.contains(standIn.eventDevice()),
             qPrintable(held.join(QLatin1Char(' '))));
    QVERIFY(m_keyboard.waitUntilReachesReaders(false, patience));
    QVERIFY(standIn.reachesReaders());
}

void TolvaneEvdevTest::startedInAnInactiveSessionItOpensNoKeyboard()
{
    m_logind->setSessionActive(false);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess tolvane;
    QVERIFY(launch(tolvane, home.path()));
    auto stop = qScopeGuard([&] { stopProcess(tolvane, 10000); });
    QVERIFY2(waitForTolvaneStatus(home.path(), connectedStatus, 60000),
             qPrintable(tolvaneStatus(home.path())));
    // Each keyboard is opened before its pass-through device is made, and closed before it goes.
    QTRY_VERIFY_WITH_TIMEOUT(EventDevice::withPhys(passThroughPhys).isEmpty() &&
                                 keyboardsOpen(tolvane.processId()) == 0,
                             patience);
    QVERIFY(m_keyboard.reachesReaders());

    m_logind->setSessionActive(true);
    QTRY_VERIFY_WITH_TIMEOUT(passThroughsOf(m_keyboard).size() == 1, patience);
    QVERIFY(m_keyboard.waitUntilReachesReaders(false, patience));
}

void TolvaneEvdevTest::withoutPermissionNothingIsTaken()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess tolvane;
    QVERIFY(launch(tolvane, home.path(), true));
    QVERIFY2(waitForTolvaneStatus(home.path(), untrusted, 60000),
             qPrintable(tolvaneStatus(home.path())));
    QVERIFY(m_keyboard.reachesReaders());
    QVERIFY(EventDevice::withPhys(passThroughPhys).isEmpty());
    tolvane.kill();
    tolvane.waitForFinished(10000);
}

TOLVANE_GUEST_TEST_MAIN(TolvaneEvdevTest, QCoreApplication)

#include "TolvaneEvdevTest.moc"
