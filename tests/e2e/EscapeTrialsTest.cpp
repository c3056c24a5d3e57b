// The kill switch of the real program at full speed, on a private X server: clicks every
// millisecond into another application, and Escape typed by another process as a user would,
// a hundred times at random moments of the run.

#include "StopProcess.h"
#include "TargetClient.h"
#include "TolvaneProcess.h"
#include "XUser.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <X11/keysym.h>
#include <memory>
#include <signal.h>

namespace
{

// What a first launch starts with: 1s on backtick every 0.05 s, clicks on Tab every 0.001 s.
const QByteArray defaultSettings =
    R"({"digit": 1, "key0": 50, "key1": 48, "interval0": 0.05, "interval1": 0.001,
        "enabled0": true, "enabled1": true})";

// The clicks come every millisecond: any that go on after Escape are seen going on in this.
constexpr int quiet = 40;

} // namespace

class EscapeTrialsTest : public QObject
{
    Q_OBJECT
public:
    explicit EscapeTrialsTest(XvfbServer& server) : m_server(server) {}

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void escapeStopsTheClicksEveryTime();
    void noClickFollowsAnEscapeTypedWhileTolvaneWasHeldUp();

private:
    XvfbServer& m_server;
    std::unique_ptr<TargetClient> m_target;
    std::unique_ptr<XUser> m_user;
    std::unique_ptr<TolvaneProcess> m_tolvane;
};

void EscapeTrialsTest::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(TOLVANE_BINARY)));
    m_target = std::make_unique<TargetClient>();
    QVERIFY(m_target->start(m_server.display()));
    m_user = std::make_unique<XUser>(m_server.display());
    QVERIFY(m_user->connected());
}

void EscapeTrialsTest::init()
{
    m_tolvane = std::make_unique<TolvaneProcess>(m_server.display());
    QVERIFY(m_tolvane->isValid());
    m_user->focus(m_target->window());
}

void EscapeTrialsTest::cleanup()
{
    m_tolvane.reset();
    m_user->focus(m_target->window());
}

// The kill switch at full speed, typed by another process as a user would: whatever Tolvane was
// doing when Escape came, no click reaches the target later than a moment after it.
void EscapeTrialsTest::escapeStopsTheClicksEveryTime()
{
    constexpr int trials = 100;
    QVERIFY(m_tolvane->start(defaultSettings));
    QVERIFY(m_tolvane->waitForStatus(status::connected));
    m_user->focus(m_target->window());
    // Beside Tolvane's window, over the target.
    m_user->moveTo(900, 700);
    for (int trial = 0; trial < trials; ++trial) {
        const int started = m_target->mark();
        m_user->tap(XK_Tab);
        QVERIFY(m_target->waitFor(started, QStringLiteral("ButtonPress"), QStringLiteral("1")));
        // Escape at a random moment of the run: a pause, not a wait for anything.
        QTest::qWait(1 + QRandomGenerator::global()->bounded(30));
        const int mark = m_target->mark();
        m_user->tap(XK_Escape);
        const QString late = m_target->outputAfterEscape(mark, {}, quiet);
        QVERIFY2(late.isEmpty(), qPrintable(QStringLiteral("trial %1: %2").arg(trial).arg(late)));
    }
}

namespace
{

// Stops the process where its keyboard thread waits for its next event. One stopped in the
// middle of a tick sends that tick when it goes on, which it had decided before any Escape was
// typed. The process's other threads are not what sends the clicks.
bool stopWhileWaiting(pid_t pid)
{
    const pid_t keyboard = keyboardThread(pid);
    if (keyboard == 0)
        return false;
    const QString thread = QStringLiteral("/proc/%1/task/%2/").arg(pid).arg(keyboard);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::kill(pid, SIGSTOP) != 0 ||
            !QTest::qWaitFor([&] { return threadState(thread + QStringLiteral("stat")) == 'T'; }))
            return false;
        QFile call(thread + QStringLiteral("syscall"));
        const QByteArray number =
            call.open(QIODevice::ReadOnly) ? call.readAll().split(' ').first() : QByteArray();
        // poll and ppoll, where the event loop sleeps.
        if (number == "7" || number == "271")
            return true;
        ::kill(pid, SIGCONT);
        // It runs a moment before the next try, so that the stop falls elsewhere.
        QTest::qWait(1);
    }
    return false;
}

} // namespace

// A Tolvane that the machine keeps from running for a while (here: stopped, as a loaded machine
// or a debugger would) finds, when it runs again, both a tick due and the Escape typed meanwhile.
// Whichever it comes to first, the Escape wins: a click decided once it runs again would reach the
// target later than a click on its way may come.
void EscapeTrialsTest::noClickFollowsAnEscapeTypedWhileTolvaneWasHeldUp()
{
    constexpr int trials = 20;
    QVERIFY(m_tolvane->start(defaultSettings));
    QVERIFY(m_tolvane->waitForStatus(status::connected));
    m_user->focus(m_target->window());
    m_user->moveTo(900, 700);
    const auto pid = static_cast<pid_t>(m_tolvane->process().processId());
    for (int trial = 0; trial < trials; ++trial) {
        const int started = m_target->mark();
        m_user->tap(XK_Tab);
        QVERIFY(m_target->waitFor(started, QStringLiteral("ButtonPress"), QStringLiteral("1")));
        QVERIFY(stopWhileWaiting(pid));
        const int mark = m_target->mark();
        m_user->tap(XK_Escape);
        QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyPress"), QStringLiteral("Escape")));
        // Held still, longer than a click on its way may come late after the Escape, and longer
        // than a loaded machine may keep the server from writing the Escape to Tolvane: many
        // ticks fall due meanwhile.
        QTest::qWait(4 * TargetClient::stopBound);
        QCOMPARE(::kill(pid, SIGCONT), 0);
        const QString late = m_target->outputAfterEscape(mark, {}, quiet);
        QVERIFY2(late.isEmpty(), qPrintable(QStringLiteral("trial %1: %2").arg(trial).arg(late)));
    }
}

TOLVANE_XVFB_TEST_MAIN(EscapeTrialsTest, QCoreApplication)

#include "EscapeTrialsTest.moc"
