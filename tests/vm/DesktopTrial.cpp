#include "DesktopTrial.h"

#include "DroppedEvents.h"
#include "EventDevice.h"
#include "FakeKeyboard.h"
#include "FakePointer.h"
#include "LibinputDataFolder.h"
#include "LocalSocket.h"
#include "MacroOutput.h"
#include "OpenDevices.h"
#include "PrivateBus.h"
#include "Recording.h"
#include "StopProcess.h"
#include "TolvaneStatus.h"
#include "UdevDaemon.h"
#include "WestonSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

namespace
{

const QString socketName = QStringLiteral("tolvane-test");
const QByteArray defaultSettings =
    R"({"digit": 1, "key0": 50, "key1": 48, "interval0": 0.05, "interval1": 0.001,
        "enabled0": true, "enabled1": true})";
constexpr int arriveMilliseconds = 30000;
constexpr int startMilliseconds = 120000;
// A key the checks type to know that everything typed before it has arrived.
constexpr quint16 markerKey = KEY_M;
// A run of the click macro until the client has this many presses, and how many runs may be made
// until one in which the compositor missed none of Tolvane's events (runClicks).
constexpr int clicksPerAttempt = 200;
constexpr int clickAttempts = 10;

using Outcome = DesktopTrial::Outcome;

Outcome ok(const QString& said = {})
{
    return {true, said};
}

Outcome failed(const QString& said)
{
    return {false, said};
}

QString keyList(const QList<KeyEvent>& keys)
{
    QStringList words;
    for (const KeyEvent& key : keys)
        words << QStringLiteral("%1%2").arg(key.value ? '+' : '-').arg(key.code);
    return words.join(QLatin1Char(' '));
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The guest's session as a desktop's login makes it: udev, the buses, logind and the files of
// systemd's session records that sd-login reads (Mutter asks them which session is its own).
class Login
{
public:
    explicit Login(const DesktopTrial::Programs& programs) : m_programs(programs) {}
    bool start()
    {
        if (!m_udev.start() || !m_udev.coldplug() || !m_libinputData.fill(m_programs.quirks))
            return false;
        if (!writeFile(QStringLiteral("/run/systemd/users/0"),
                       "NAME=root\nSTATE=active\nSESSIONS=1\nDISPLAY=1\n") ||
            !writeFile(QStringLiteral("/run/systemd/sessions/1"),
                       "UID=0\nUSER=root\nACTIVE=1\nSTATE=active\nTYPE=wayland\nCLASS=user\n"
                       "SEAT=seat0\nVTNR=1\nTTY=tty1\n"))
            return false;
        QDir().mkpath(QStringLiteral("/run/dbus"));
        if (!m_systemBus.start(QStringLiteral("unix:path=/run/dbus/system_bus_socket")) ||
            !m_sessionBus.start())
            return false;
        m_logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_logind.start(m_programs.logind, QStringList());
        return m_logind.waitForStarted() && m_logind.waitForReadyRead(startMilliseconds) &&
               m_logind.readLine().startsWith("logind: ready");
    }
    ~Login() { stopProcess(m_logind); }
    QString sessionBus() const { return m_sessionBus.address(); }
    bool settle() { return m_udev.settle(); }

private:
    DesktopTrial::Programs m_programs;
    UdevDaemon m_udev;
    LibinputDataFolder m_libinputData;
    PrivateBus m_systemBus;
    PrivateBus m_sessionBus;
    QProcess m_logind;
};

// KWin or Mutter on DRM, as the session's one compositor, on a socket of its own.
class Compositor
{
public:
    explicit Compositor(const QString& name) : m_name(name) {}
    ~Compositor() { stopProcess(m_process, 10000); }

    bool start(const QString& sessionBus)
    {
        if (m_name == QLatin1String("weston"))
            return m_weston.start();
        if (!m_runtime.isValid())
            return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.insert(QStringLiteral("XDG_SESSION_ID"), QStringLiteral("1"));
        preloadDropProbe(environment, dropLog());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus);
        QStringList arguments;
        QString program;
        if (m_name == QLatin1String("kwin")) {
            program = QStringLiteral("kwin_wayland");
            arguments << QStringLiteral("--drm") << QStringLiteral("--no-lockscreen")
                      << QStringLiteral("--socket") << socketName;
            // The virtual GPU has no 3D: KWin paints with QPainter, as it falls back to.
            environment.insert(QStringLiteral("KWIN_COMPOSE"), QStringLiteral("Q"));
        } else {
            program = QStringLiteral("mutter");
            arguments << QStringLiteral("--wayland") << QStringLiteral("--display-server")
                      << QStringLiteral("--no-x11") << QStringLiteral("--wayland-display")
                      << socketName;
            // No dconf in the guest: the settings' defaults.
            environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(startMilliseconds))
            return false;
        return QTest::qWaitFor(
                   [&] {
                       LocalSocket client;
                       return m_process.state() != QProcess::Running ||
                              client.connectTo(m_runtime.filePath(socketName));
                   },
                   startMilliseconds) &&
               m_process.state() == QProcess::Running;
    }
    QString log()
    {
        if (m_name == QLatin1String("weston"))
            return m_weston.log();
        return QString::fromLocal8Bit(m_process.readAll());
    }
    // How many times the compositor fell so far behind in reading the device named `device` that
    // the kernel dropped its events.
    qsizetype droppedEvents(const QByteArray& device) const
    {
        if (m_name == QLatin1String("weston"))
            return m_weston.droppedEvents(device);
        return ::droppedEvents(dropLog(), device);
    }
    QProcessEnvironment clientEnvironment() const
    {
        if (m_name == QLatin1String("weston"))
            return m_weston.clientEnvironment();
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName);
        return environment;
    }
    // The key binding that gives the focus to the next window.
    QList<KeyEvent> switchKeys() const
    {
        const quint16 modifier = m_name == QLatin1String("weston") ? KEY_LEFTMETA : KEY_LEFTALT;
        return {KeyEvent::press(modifier), KeyEvent::press(KEY_TAB), KeyEvent::release(KEY_TAB),
                KeyEvent::release(modifier)};
    }

private:
    QString dropLog() const { return m_runtime.filePath(QStringLiteral("dropped")); }

    QString m_name;
    QTemporaryDir m_runtime;
    QProcess m_process;
    WestonSession m_weston{WestonSession::Backend::Drm};
};

} // namespace

class DesktopTrial::Parts
{
public:
    Parts(const QString& compositor, const Programs& programs)
        : m_name(compositor), m_programs(programs), m_login(programs), m_compositor(compositor)
    {
    }
    ~Parts() { stopProcess(m_tolvane, 10000); }

    bool setUp();
    QString setUpFailure() const { return m_failure; }
    Outcome run(Check check);

private:
    Outcome digitsArrive();
    Outcome clicksArrive();
    Outcome shortcutSwallowed();
    Outcome passes(const QList<KeyEvent>& typed, int key, Qt::KeyboardModifiers modifiers);
    Outcome keysAroundShortcutInOrder();
    Outcome escapeStopsBoth();
    Outcome pausedWhileTolvaneHasTheFocus();
    bool say(const QString& what, bool done);
    bool launchTolvane();
    QString statusLine() const;
    bool clickOnTheClient();
    // False when Tolvane did not take the keyboard in time; m_takeFailure says how it stood.
    bool waitUntilTolvaneHasTheKeyboard();
    bool waitForDigits(qsizetype count);
    // Types the marker key and waits until the client has it: whatever was typed before has
    // arrived by then.
    bool typeMarker();
    // Escape, and everything on its way has arrived.
    void stopBoth();
    // Whether nothing is posted and nothing reaches the client for a while: a window in which
    // nothing may happen.
    bool quietFor(int milliseconds);

    QString m_name;
    Programs m_programs;
    QString m_failure;
    QString m_takeFailure;
    Login m_login;
    FakeKeyboard m_keyboard;
    FakePointer m_mouse;
    Compositor m_compositor;
    Recording m_recording;
    QTemporaryDir m_home;
    QProcess m_tolvane;
    std::unique_ptr<EventDevice> m_output;
};

bool DesktopTrial::Parts::say(const QString& what, bool done)
{
    if (!done)
        m_failure = QStringLiteral("%1 failed\ncompositor said:\n%2\nrecording client said:\n%3")
                        .arg(what, m_compositor.log(), m_recording.log());
    return done;
}

DesktopTrial::Outcome DesktopTrial::Parts::run(Check check)
{
    // Each check starts with the client in front and the keyboard Tolvane's: a window of
    // Tolvane's shown late takes the focus whenever it comes.
    if (!m_recording.hasFocus() && !clickOnTheClient())
        return failed(QStringLiteral("the client could not be given the focus"));
    if (!waitUntilTolvaneHasTheKeyboard())
        return failed(m_takeFailure + QStringLiteral("; its status: ") + statusLine().trimmed());
    m_recording.clear();
    m_output->pendingKeys();
    const auto chord = [](quint16 modifier, quint16 code) {
        return QList<KeyEvent>{KeyEvent::press(modifier), KeyEvent::press(code),
                               KeyEvent::release(code), KeyEvent::release(modifier)};
    };
    Outcome outcome;
    switch (check) {
    case Check::Digits:
        outcome = digitsArrive();
        break;
    case Check::Clicks:
        outcome = clicksArrive();
        break;
    case Check::ShortcutSwallowed:
        outcome = shortcutSwallowed();
        break;
    case Check::ShiftShortcutPasses:
        outcome = passes(chord(KEY_LEFTSHIFT, KEY_GRAVE), Qt::Key_AsciiTilde, Qt::ShiftModifier);
        break;
    case Check::CtrlShortcutPasses:
        outcome = passes(chord(KEY_LEFTCTRL, KEY_TAB), Qt::Key_Tab, Qt::ControlModifier);
        break;
    case Check::CtrlZPasses:
        outcome = passes(chord(KEY_LEFTCTRL, KEY_Z), Qt::Key_Z, Qt::ControlModifier);
        break;
    case Check::KeysInOrder:
        outcome = keysAroundShortcutInOrder();
        break;
    case Check::Escape:
        outcome = escapeStopsBoth();
        break;
    case Check::Pause:
        outcome = pausedWhileTolvaneHasTheFocus();
        break;
    }
    // Where a failure comes from: the focus, or a Tolvane that let the keyboard go (it does
    // while it is paused, or has lost its devices).
    if (!outcome.passed)
        outcome.said +=
            QStringLiteral("; the client %1 the focus; the keyboard %2 other readers; "
                           "Tolvane %3; its status: %4")
                .arg(m_recording.hasFocus() ? QStringLiteral("has")
                                            : QStringLiteral("does not have"),
                     m_keyboard.reachesReaders() ? QStringLiteral("reaches")
                                                 : QStringLiteral("does not reach"),
                     m_tolvane.state() == QProcess::Running ? QStringLiteral("runs")
                                                            : QStringLiteral("has ended"),
                     statusLine().trimmed());
    stopBoth();
    return outcome;
}

bool DesktopTrial::Parts::launchTolvane()
{
    QProcessEnvironment environment = m_compositor.clientEnvironment();
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath("config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_home.filePath("state"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_login.sessionBus());
    if (!writeFile(m_home.filePath("config/tolvane/settings.json"), defaultSettings))
        return false;
    m_tolvane.setProcessEnvironment(environment);
    m_tolvane.setProcessChannelMode(QProcess::ForwardedChannels);
    m_tolvane.start(m_programs.tolvane, QStringList{});
    return m_tolvane.waitForStarted(30000);
}

QString DesktopTrial::Parts::statusLine() const
{
    return tolvaneStatus(m_home.path());
}

// At the screen's bottom right corner, where no window of Tolvane's is placed, the full-screen
// client is under the pointer; the click gives it the focus.
bool DesktopTrial::Parts::clickOnTheClient()
{
    return m_mouse.move(10000, 10000) && m_mouse.move(-20, -20) && m_mouse.click() &&
           m_recording.waitForFocus(arriveMilliseconds);
}

// The taps that tell whether Tolvane holds the keyboard reach the client in front: those that
// reach the readers until it does, and the last, which it passes on. They are awaited there, so
// that none comes into a check's record.
bool DesktopTrial::Parts::waitUntilTolvaneHasTheKeyboard()
{
    m_recording.clear();
    int leaked = 0;
    if (!m_keyboard.waitUntilReachesReaders(false, arriveMilliseconds, &leaked)) {
        m_takeFailure =
            QStringLiteral("Tolvane did not take the keyboard; it holds open %1 and %2 uinput "
                           "devices")
                .arg(eventDevicesOpen(m_tolvane.processId()).join(QLatin1Char(' ')))
                .arg(uinputsOpen(m_tolvane.processId()));
        return false;
    }
    const bool arrived = m_recording.waitFor(
        [leaked](const QList<RecordedEvent>& events) {
            return releasesOf(events, KEY_LEFTSHIFT) > leaked;
        },
        arriveMilliseconds);
    if (!arrived)
        m_takeFailure = QStringLiteral("Tolvane took the keyboard, but the client got %1 of the "
                                       "%2 taps that told")
                            .arg(releasesOf(m_recording.events(), KEY_LEFTSHIFT))
                            .arg(leaked + 1);
    m_recording.clear();
    return arrived;
}

bool DesktopTrial::Parts::typeMarker()
{
    const qsizetype before = releasesOf(m_recording.events(), markerKey);
    return m_keyboard.send(taps({markerKey})) &&
           m_recording.waitFor(
               [before](const QList<RecordedEvent>& events) {
                   return releasesOf(events, markerKey) > before;
               },
               arriveMilliseconds);
}

bool DesktopTrial::Parts::waitForDigits(qsizetype count)
{
    return m_recording.waitFor(
        [count](const QList<RecordedEvent>& events) { return typedDigits(events, true) >= count; },
        arriveMilliseconds);
}

// The macros have stopped once Tolvane's output is quiet, and what they posted has arrived once
// the output marker has.
void DesktopTrial::Parts::stopBoth()
{
    m_keyboard.send(taps({KEY_ESC}));
    typeMarker();
    outputFallsQuiet(arriveMilliseconds);
    awaitOutputMarker(m_recording, arriveMilliseconds);
    m_recording.clear();
    m_output->pendingKeys();
}

bool DesktopTrial::Parts::quietFor(int milliseconds)
{
    m_recording.clear();
    m_output->pendingKeys();
    QTest::qWait(milliseconds);
    return m_output->pendingKeys().isEmpty() && m_recording.events().isEmpty();
}

bool DesktopTrial::Parts::setUp()
{
    if (!say(QStringLiteral("guest's login (udev, buses, logind)"),
             m_home.isValid() && m_login.start()))
        return false;
    if (!say(QStringLiteral("user's keyboard and mouse"),
             m_keyboard.plugIn() && m_mouse.plugIn() && m_login.settle()))
        return false;
    if (!say(QStringLiteral("compositor on DRM"), m_compositor.start(m_login.sessionBus())))
        return false;
    if (!say(QStringLiteral("recording client shown"),
             m_recording.start(m_compositor.clientEnvironment(), QStringLiteral("Recording"),
                               Recording::Size::FullScreen)) ||
        !say(QStringLiteral("recording client focused"),
             m_recording.waitForFocus(arriveMilliseconds) || clickOnTheClient()))
        return false;
    if (!say(QStringLiteral("Tolvane connected"),
             launchTolvane() && QTest::qWaitFor([&] { return statusLine() == connectedStatus; },
                                                startMilliseconds)))
        return false;
    // Its window takes the focus when it is shown, which on a loaded machine (a build with the
    // sanitizers, emulated) comes well after it has connected: shown later, it would take the
    // focus in the middle of the checks. Then the user clicks the client.
    m_recording.waitFor([&](const QList<RecordedEvent>&) { return !m_recording.hasFocus(); },
                        startMilliseconds);
    if (!say(QStringLiteral("client has the focus, Tolvane the keyboard"),
             (m_recording.hasFocus() || clickOnTheClient()) && waitUntilTolvaneHasTheKeyboard() &&
                 EventDevice::named(outputDeviceName).size() == 1))
        return false;
    m_output = std::make_unique<EventDevice>(EventDevice::named(outputDeviceName).first());
    return say(QStringLiteral("Tolvane's output read"), m_output->isOpen());
}

DesktopTrial::Outcome DesktopTrial::Parts::digitsArrive()
{
    if (!m_keyboard.send(taps({KEY_GRAVE})) || !waitForDigits(5))
        return failed(QStringLiteral("%1 digits").arg(typedDigits(m_recording.events(), true)));
    m_keyboard.send(taps({KEY_GRAVE}));
    const bool stopped = outputFallsQuiet(arriveMilliseconds);
    const bool arrived = awaitOutputMarker(m_recording, arriveMilliseconds);
    const QList<RecordedEvent> events = m_recording.events();
    const QString counted = QStringLiteral("%1 presses, %2 releases")
                                .arg(typedDigits(events, true))
                                .arg(typedDigits(events, false));
    if (!stopped)
        return failed(counted + QStringLiteral(", still typing"));
    if (!arrived)
        return failed(counted + QStringLiteral(", the output marker did not come"));
    return typedDigits(events, true) == typedDigits(events, false) ? ok(counted) : failed(counted);
}

// Every click reaches the client as a press and a release, none held: runClicks.
DesktopTrial::Outcome DesktopTrial::Parts::clicksArrive()
{
    const ClickRuns runs = runClicks(
        m_keyboard, KEY_TAB, m_recording,
        [this] { return m_compositor.droppedEvents(outputDeviceName); }, clicksPerAttempt,
        clickAttempts, arriveMilliseconds);
    QString counted =
        QStringLiteral("posted %1/%2, at the client %3/%4 (presses/releases), %5 runs")
            .arg(runs.presses)
            .arg(runs.releases)
            .arg(clicks(runs.events, true))
            .arg(clicks(runs.events, false))
            .arg(runs.runs);
    if (!runs.fault.isEmpty())
        counted += QStringLiteral(": ") + runs.fault;
    return {runs.fault.isEmpty(), counted};
}

// Had the shortcut been passed on, it would have come through the same device before the marker.
DesktopTrial::Outcome DesktopTrial::Parts::shortcutSwallowed()
{
    m_keyboard.send(taps({KEY_GRAVE}));
    if (!waitForDigits(2))
        return failed(QStringLiteral("the key macro did not start"));
    m_keyboard.send(taps({KEY_GRAVE}));
    if (!typeMarker())
        return failed(QStringLiteral("the marker did not come"));
    const QList<KeyEvent> others = keysButDigits(m_recording.events());
    return others == taps({markerKey})
               ? ok()
               : failed(QStringLiteral("the client got ") + keyList(others));
}

DesktopTrial::Outcome DesktopTrial::Parts::passes(const QList<KeyEvent>& typed, int key,
                                                  Qt::KeyboardModifiers modifiers)
{
    m_keyboard.send(typed);
    if (!typeMarker())
        return failed(QStringLiteral("the marker did not come"));
    const QList<RecordedEvent> events = m_recording.events();
    if (keysButDigits(events) != typed + taps({markerKey}))
        return failed(QStringLiteral("the client got ") + keyList(keysButDigits(events)));
    if (!events.at(1).isKey(key, true) || events.at(1).modifiers != modifiers)
        return failed(QStringLiteral("key 0x%1 modifiers 0x%2")
                          .arg(events.at(1).code, 0, 16)
                          .arg(uint(events.at(1).modifiers), 0, 16));
    // A macro started would keep its device from falling quiet; what it posted stays for reading.
    if (!outputFallsQuiet(arriveMilliseconds) || !m_output->pendingKeys().isEmpty())
        return failed(QStringLiteral("a macro started"));
    return ok();
}

DesktopTrial::Outcome DesktopTrial::Parts::keysAroundShortcutInOrder()
{
    m_keyboard.send({KeyEvent::press(KEY_A), KeyEvent::press(KEY_GRAVE), KeyEvent::release(KEY_A),
                     KeyEvent::press(KEY_S), KeyEvent::release(KEY_GRAVE), KeyEvent::release(KEY_S),
                     KeyEvent::press(KEY_D), KeyEvent::release(KEY_D)});
    waitForDigits(2);
    m_keyboard.send(taps({KEY_GRAVE, KEY_F}));
    const QList<KeyEvent> expected = taps({KEY_A, KEY_S, KEY_D, KEY_F, markerKey});
    if (!typeMarker())
        return failed(QStringLiteral("the marker did not come"));
    const QList<KeyEvent> got = keysButDigits(m_recording.events());
    return got == expected ? ok() : failed(QStringLiteral("the client got ") + keyList(got));
}

// Escape reaches the client and stops both macros where the user looks: by the compositor's own
// time stamps (the kernel's, as each event was posted), no digit or click comes later than a
// moment after the Escape, and nothing goes on.
DesktopTrial::Outcome DesktopTrial::Parts::escapeStopsBoth()
{
    m_keyboard.send(taps({KEY_GRAVE, KEY_TAB}));
    if (!m_recording.waitFor(
            [](const QList<RecordedEvent>& events) {
                return typedDigits(events, true) > 0 && clicks(events, true) > 0;
            },
            arriveMilliseconds))
        return failed(QStringLiteral("the macros did not start"));
    m_keyboard.send(taps({KEY_ESC}));
    if (!typeMarker())
        return failed(QStringLiteral("the marker did not come"));
    const QList<KeyEvent> got = keysButDigits(m_recording.events());
    if (got != taps({KEY_ESC, markerKey}))
        return failed(QStringLiteral("the client got ") + keyList(got));
    if (!outputFallsQuiet(arriveMilliseconds))
        return failed(QStringLiteral("Tolvane went on posting after the Escape"));
    if (!awaitOutputMarker(m_recording, arriveMilliseconds))
        return failed(QStringLiteral("the output marker did not come"));
    const QList<RecordedEvent> events = m_recording.events();
    const qint64 escape = std::find_if(events.begin(), events.end(), [](const RecordedEvent& e) {
                              return e.isKey(Qt::Key_Escape, true);
                          })->time;
    const qsizetype late = countEvents(events, [escape](const RecordedEvent& e) {
        return (e.isKey(Qt::Key_1, true) || e.isKey(Qt::Key_1, false) ||
                e.kind == RecordedEvent::Button) &&
               e.time > escape + escapeAllowanceMilliseconds;
    });
    return late == 0 ? ok()
                     : failed(QStringLiteral("%1 digits or clicks came later than %2 ms after the "
                                             "Escape")
                                  .arg(late)
                                  .arg(escapeAllowanceMilliseconds));
}

DesktopTrial::Outcome DesktopTrial::Parts::pausedWhileTolvaneHasTheFocus()
{
    m_keyboard.send(taps({KEY_GRAVE}));
    if (!waitForDigits(2))
        return failed(QStringLiteral("the key macro did not start"));
    m_keyboard.send(m_compositor.switchKeys());
    if (!m_recording.waitFor([&](const QList<RecordedEvent>&) { return !m_recording.hasFocus(); },
                             10000))
        return failed(
            QStringLiteral("not tried: the window switch binding did not move the focus"));
    // Paused once Tolvane's output is quiet; then it stays so.
    const bool paused = outputFallsQuiet(arriveMilliseconds) && quietFor(1000);
    const bool back = clickOnTheClient() && waitUntilTolvaneHasTheKeyboard();
    const bool resumed = back && waitForDigits(2);
    if (!paused)
        return failed(QStringLiteral("typed while Tolvane had the focus"));
    return resumed ? ok() : failed(QStringLiteral("did not resume once the client had the focus"));
}

const QList<std::pair<DesktopTrial::Check, QString>>& DesktopTrial::checks()
{
    static const QList<std::pair<Check, QString>> named{
        {Check::Digits, QStringLiteral("digits of macro 0 (every 0.05 s)")},
        {Check::Clicks, QStringLiteral("clicks of macro 1 (every 0.001 s)")},
        {Check::ShortcutSwallowed, QStringLiteral("shortcut swallowed")},
        {Check::ShiftShortcutPasses, QStringLiteral("Shift+shortcut passed")},
        {Check::CtrlShortcutPasses, QStringLiteral("Ctrl+shortcut passed")},
        {Check::CtrlZPasses, QStringLiteral("Ctrl+Z passed")},
        {Check::KeysInOrder, QStringLiteral("keys around a shortcut press in order")},
        {Check::Escape, QStringLiteral("Escape reaches the client, stops both")},
        {Check::Pause, QStringLiteral("pause while Tolvane's window has the focus")}};
    return named;
}

DesktopTrial::DesktopTrial(const QString& compositor, const Programs& programs)
    : m_parts(std::make_unique<Parts>(compositor, programs))
{
}

DesktopTrial::~DesktopTrial() = default;

bool DesktopTrial::setUp()
{
    return m_parts->setUp();
}

QString DesktopTrial::setUpFailure() const
{
    return m_parts->setUpFailure();
}

DesktopTrial::Outcome DesktopTrial::run(Check check)
{
    return m_parts->run(check);
}
