// The real program, as installed, on a private X server: settings prepared in a temporary home,
// keys typed through XTEST into another application, and the status file read back. The Escape
// trials at full speed are EscapeTrialsTest.

#include "FakeLogind.h"
#include "PrivateBus.h"
#include "TargetClient.h"
#include "TolvaneProcess.h"
#include "XUser.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <X11/keysym.h>
#include <memory>

using namespace status;

namespace
{

// Digit 7 on F6, clicks on Tab.
const QByteArray sevensOnF6 =
    R"({"digit": 7, "key0": 97, "key1": 48, "interval0": 0.05, "interval1": 0.001,
        "enabled0": true, "enabled1": true})";
const TargetClient::Output sevens{QStringLiteral("7")};
const TargetClient::Output clicks{};

} // namespace

class TolvaneE2ETest : public QObject
{
    Q_OBJECT
public:
    explicit TolvaneE2ETest(XvfbServer& server) : m_server(server) {}

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void restoredSettingsTypeSevensOnF6();
    void grabsRefusedShowTheUnavailableStatusUntilFreed();
    void withoutDisplayTheStatusIsUnconnected();
    void logindNoticesStopRunningMacros_data();
    void logindNoticesStopRunningMacros();

private:
    // Waits for presses of 7 to arrive.
    bool sevensArrive();

    XvfbServer& m_server;
    std::unique_ptr<TargetClient> m_target;
    std::unique_ptr<XUser> m_user;
    std::unique_ptr<TolvaneProcess> m_tolvane;
};

void TolvaneE2ETest::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(TOLVANE_BINARY)));
    m_target = std::make_unique<TargetClient>();
    QVERIFY(m_target->start(m_server.display()));
    m_user = std::make_unique<XUser>(m_server.display());
    QVERIFY(m_user->connected());
}

void TolvaneE2ETest::init()
{
    m_tolvane = std::make_unique<TolvaneProcess>(m_server.display());
    QVERIFY(m_tolvane->isValid());
    m_user->focus(m_target->window());
}

void TolvaneE2ETest::cleanup()
{
    m_tolvane.reset();
    // Whatever the program was doing, a key typed now reaches the target again.
    m_user->focus(m_target->window());
}

bool TolvaneE2ETest::sevensArrive()
{
    const int mark = m_target->mark();
    return QTest::qWaitFor([&] {
        return m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("7")) >= 3;
    });
}

void TolvaneE2ETest::restoredSettingsTypeSevensOnF6()
{
    QVERIFY(m_tolvane->start(sevensOnF6));
    QVERIFY(m_tolvane->waitForStatus(connected));
    const QString inFront = m_target->bringToFront(*m_user, XK_F6, sevens);
    QVERIFY2(inFront.isEmpty(), qPrintable(inFront));

    const int mark = m_target->mark();
    m_user->tap(XK_F6);
    QVERIFY(sevensArrive());
    m_user->tap(XK_Escape);
    const QString late = m_target->outputAfterEscape(mark, sevens);
    QVERIFY2(late.isEmpty(), qPrintable(late));
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("F6")), 0);
    // The keyboard is given back while the shortcut is down, so its key-up may reach the
    // target, alone.
    QVERIFY(m_target->count(mark, QStringLiteral("KeyRelease"), QStringLiteral("F6")) <= 1);
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("1")), 0);

    // The backtick is no shortcut with these settings: it types as usual.
    const int plain = m_target->mark();
    m_user->tap(XK_grave);
    QVERIFY(m_target->waitFor(plain, QStringLiteral("KeyPress"), QStringLiteral("grave")));
}

// Another program holding one shortcut takes that shortcut alone: the status says the listener
// is unavailable, in front or not, while the other shortcut and Escape go on working.
void TolvaneE2ETest::grabsRefusedShowTheUnavailableStatusUntilFreed()
{
    XUser hotkeyTool(m_server.display());
    QVERIFY(hotkeyTool.grabKey(XK_F6));
    QVERIFY(m_tolvane->start(sevensOnF6));
    QVERIFY(m_tolvane->waitForStatus(unavailable));
    m_user->moveTo(900, 700);
    const QString inFront = m_target->bringToFront(*m_user, XK_Tab, clicks);
    QVERIFY2(inFront.isEmpty(), qPrintable(inFront));
    const int mark = m_target->mark();
    m_user->tap(XK_Tab);
    QVERIFY(m_target->waitFor(mark, QStringLiteral("ButtonPress"), QStringLiteral("1")));
    m_user->tap(XK_Escape);
    const QString late = m_target->outputAfterEscape(mark, clicks);
    QVERIFY2(late.isEmpty(), qPrintable(late));
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("Tab")), 0);

    // With Tolvane in front its grabs are let go, and the key is still known to be taken. Fixed
    // windows: the check is that the status does not change in them while the poll retries.
    m_user->focus(m_user->findWindow(QStringLiteral("Tolvane")));
    QTest::qWait(1500);
    QCOMPARE(m_tolvane->statusLine(), unavailable);
    m_user->focus(m_target->window());
    QTest::qWait(1200);
    QCOMPARE(m_tolvane->statusLine(), unavailable);

    hotkeyTool.ungrabKey(XK_F6);
    QVERIFY(m_tolvane->waitForStatus(connected));
    const int freed = m_target->mark();
    m_user->tap(XK_F6);
    QVERIFY(sevensArrive());
    m_user->tap(XK_Escape);
    const QString stopped = m_target->outputAfterEscape(freed, sevens);
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
}

void TolvaneE2ETest::withoutDisplayTheStatusIsUnconnected()
{
    QVERIFY(m_tolvane->start(sevensOnF6, false));
    QVERIFY(m_tolvane->waitForStatus(untrusted));
    // A fixed window: the check is that the status stays as it is while the poll retries.
    QTest::qWait(1200);
    QCOMPARE(m_tolvane->statusLine(), untrusted);
    QCOMPARE(m_tolvane->process().state(), QProcess::Running);
}

void TolvaneE2ETest::logindNoticesStopRunningMacros_data()
{
    QTest::addColumn<bool>("sleep");
    QTest::newRow("going to sleep") << true;
    QTest::newRow("session no longer active") << false;
}

void TolvaneE2ETest::logindNoticesStopRunningMacros()
{
    QFETCH(bool, sleep);
    PrivateBus bus;
    QVERIFY(bus.start());
    FakeLogind logind(bus.address());
    QVERIFY(logind.registered());
    m_tolvane->environment().insert(QStringLiteral("TOLVANE_LOGIND_BUS"), bus.address());
    QVERIFY(m_tolvane->start(sevensOnF6));
    QVERIFY(m_tolvane->waitForStatus(connected));
    QTRY_COMPARE(logind.sessionQueries(), 1);
    // Tolvane subscribes to the session once logind has named it.
    QTRY_VERIFY(logind.sleepWatched() && logind.sessionWatched());

    const QString inFront = m_target->bringToFront(*m_user, XK_F6, sevens);
    QVERIFY2(inFront.isEmpty(), qPrintable(inFront));
    m_user->tap(XK_F6);
    QVERIFY(sevensArrive());
    if (sleep)
        logind.prepareForSleep(true);
    else
        logind.setSessionActive(false);
    // No key of the user's marks the moment: the sevens stop, and stay stopped.
    QVERIFY(m_target->waitForQuiet(sevens));
}

TOLVANE_XVFB_TEST_MAIN(TolvaneE2ETest, QCoreApplication)

#include "TolvaneE2ETest.moc"
