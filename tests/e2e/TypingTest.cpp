// The user's typing while shortcuts are pressed in the middle of it, on a desktop: a private X
// server with a window manager, the real program, and another application in front that records
// every key it receives. The text is typed fast, and the click macro's shortcut is pressed, held
// until it repeats, and released in it again and again: everything but the shortcut must arrive
// exactly as typed.

#include "TargetClient.h"
#include "TolvaneProcess.h"
#include "WindowManager.h"
#include "XUser.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <X11/X.h>
#include <X11/keysym.h>
#include <chrono>
#include <memory>
#include <thread>

namespace
{

// What a first launch starts with: 1s on backtick every 0.05 s, clicks on Tab every 0.001 s.
const QByteArray defaultSettings =
    R"({"digit": 1, "key0": 50, "key1": 48, "interval0": 0.05, "interval1": 0.001,
        "enabled0": true, "enabled1": true})";

constexpr int textLength = 2000;
constexpr int shortcutPresses = 12;
// Keys typed while the shortcut is down.
constexpr int typedWhileHeld = 40;
// The time between two events of the typist, as a fast typist's rollover comes.
constexpr auto eventPause = std::chrono::microseconds(300);
// A held key repeats soon and fast, so that each hold repeats several times.
constexpr unsigned repeatDelay = 40; // ms
constexpr unsigned repeatInterval = 10;

// One key event as the application in front sees it: the key, and the modifiers down before it.
struct KeyEvent {
    bool down = false;
    unsigned keycode = 0;
    unsigned modifiers = 0;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

QString describe(const KeyEvent& event)
{
    return QStringLiteral("%1 %2 state %3")
        .arg(event.down ? QLatin1String("press") : QLatin1String("release"))
        .arg(event.keycode)
        .arg(event.modifiers);
}

// The keyboard's own modifiers of an event's state; the pointer's buttons are not the typist's.
constexpr unsigned keyboardModifiers = 0xFF;

} // namespace

class TypingTest : public QObject
{
    Q_OBJECT
public:
    explicit TypingTest(XvfbServer& server) : m_server(server) {}

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void shortcutsInTheMiddleOfFastTypingChangeNoOtherKey();

private:
    // Sends one event after the pause, and notes what the application in front should get.
    void type(unsigned keycode, bool down);
    void typeCharacter(QChar character);
    void pause(std::chrono::microseconds length);

    XvfbServer& m_server;
    WindowManager m_windowManager;
    std::unique_ptr<TargetClient> m_target;
    std::unique_ptr<XUser> m_user;
    std::unique_ptr<TolvaneProcess> m_tolvane;
    std::chrono::steady_clock::time_point m_next;
    unsigned m_shift = 0;
    unsigned m_shiftDown = 0;
    QList<KeyEvent> m_expected;
};

void TypingTest::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(TOLVANE_BINARY)));
    QVERIFY(m_windowManager.start(m_server.display()));
    m_target = std::make_unique<TargetClient>();
    QVERIFY(m_target->start(m_server.display()));
    m_user = std::make_unique<XUser>(m_server.display());
    QVERIFY(m_user->connected());
    m_user->setAutoRepeat(repeatDelay, repeatInterval);
    m_shift = m_user->keycodeOf(XK_Shift_L);
    m_tolvane = std::make_unique<TolvaneProcess>(m_server.display());
    QVERIFY(m_tolvane->isValid());
    QVERIFY(m_tolvane->start(defaultSettings));
    QVERIFY(m_tolvane->waitForStatus(status::connected));
    // The window manager puts the new window in front; the user goes back to the application.
    const QString inFront = m_target->bringToFront(*m_user, XK_grave, {QStringLiteral("1")});
    QVERIFY2(inFront.isEmpty(), qPrintable(inFront));
    m_user->moveTo(900, 700);
}

void TypingTest::cleanupTestCase()
{
    m_tolvane.reset();
    m_target.reset();
}

void TypingTest::pause(std::chrono::microseconds length)
{
    m_next += length;
    // The target's report is read now and then, so that its pipe never fills.
    while (std::chrono::steady_clock::now() < m_next)
        QCoreApplication::processEvents();
}

void TypingTest::type(unsigned keycode, bool down)
{
    pause(eventPause);
    m_user->keycodeEvent(keycode, down);
    m_expected.append({down, keycode, m_shiftDown});
    if (keycode == m_shift)
        m_shiftDown = down ? ShiftMask : 0;
}

void TypingTest::typeCharacter(QChar character)
{
    const bool shifted = character.isUpper();
    const unsigned keycode =
        m_user->keycodeOf(character == QLatin1Char(' ') ? XK_space : character.toLower().unicode());
    if (shifted)
        type(m_shift, true);
    type(keycode, true);
    type(keycode, false);
    if (shifted)
        type(m_shift, false);
}

// Each press of the shortcut hands Tolvane the keyboard for a moment, and each of its automatic
// repeats does again: keys typed then must reach the application in front all the same, in
// order, with the modifiers that were down, and none may be left down there. Every other press
// has keys typed the moment after it; the others are held until they repeat, and typing starts
// right after some repeat.
void TypingTest::shortcutsInTheMiddleOfFastTypingChangeNoOtherKey()
{
    static const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    QString text;
    for (int i = 0; i < textLength; ++i)
        text += alphabet.at(random.bounded(static_cast<int>(alphabet.size())));
    const unsigned tab = m_user->keycodeOf(XK_Tab);
    const int spacing = textLength / (shortcutPresses + 1);
    // Typed last: once its release has come, so has everything typed before it.
    const unsigned marker = m_user->keycodeOf(XK_F12);

    const int mark = m_target->mark();
    m_next = std::chrono::steady_clock::now();
    int presses = 0;
    for (int i = 0; i < textLength; ++i) {
        if (presses < shortcutPresses && i == spacing * (presses + 1)) {
            pause(eventPause);
            m_user->keycodeEvent(tab, true);
            if (presses % 2 == 1)
                pause(std::chrono::milliseconds(repeatDelay + 2 * repeatInterval) +
                      std::chrono::microseconds(random.bounded(3000, 30000)));
        }
        typeCharacter(text.at(i));
        if (presses < shortcutPresses && i == spacing * (presses + 1) + typedWhileHeld) {
            pause(eventPause);
            m_user->keycodeEvent(tab, false);
            ++presses;
        }
    }
    type(marker, true);
    type(marker, false);

    const auto received = [&] {
        QList<KeyEvent> keys;
        for (const TargetClient::Event& event : m_target->events().mid(mark)) {
            if (event.type.startsWith(QLatin1String("Key")) && event.keycode != tab)
                keys.append({event.type == QLatin1String("KeyPress"), event.keycode,
                             event.state & keyboardModifiers});
        }
        return keys;
    };
    QTRY_VERIFY_WITH_TIMEOUT(m_target->countKey(mark, QStringLiteral("KeyRelease"), marker) > 0,
                             20000);
    const QList<KeyEvent> keys = received();
    const QString context = QStringLiteral("seed %1").arg(seed);
    for (qsizetype i = 0; i < std::min(keys.size(), m_expected.size()); ++i)
        QVERIFY2(keys[i] == m_expected[i],
                 qPrintable(QStringLiteral("%1: key event %2 is %3, typed %4")
                                .arg(context)
                                .arg(i)
                                .arg(describe(keys[i]), describe(m_expected[i]))));
    QCOMPARE(keys.size(), m_expected.size());
    // The shortcut itself stays Tolvane's: its presses and repeats never arrive. A repeat that
    // comes while Shift is down is Shift+Tab, which is no shortcut and goes on.
    for (const TargetClient::Event& event : m_target->since(mark, QStringLiteral("KeyPress")))
        QVERIFY2(event.keycode != tab || (event.state & ShiftMask) != 0, qPrintable(context));
}

TOLVANE_XVFB_TEST_MAIN(TypingTest, QCoreApplication)

#include "TypingTest.moc"
