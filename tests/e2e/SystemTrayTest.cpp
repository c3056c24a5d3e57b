// The tray icon of the App with its real window and the X11 bridge on a private X server whose
// desktop has an X11 system tray (trayer), and no status notifier host: the tray starts after the
// launch and the icon docks into it; hovering it shows the tooltip that names each macro's state,
// and a click on it brings the window. When the tray is killed the icon goes while the macros go
// on, and a tray started again gets the icon back, saying what the macros do then. The macros'
// output is seen at another application.

#include "App.h"
#include "Engine.h"
#include "PrivateBus.h"
#include "SystemTrayHost.h"
#include "TargetClient.h"
#include "X11Bridge.h"
#include "XUser.h"
#include "XvfbTestMain.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolTip>
#include <memory>
#include <unistd.h>

class SystemTrayTest : public QObject
{
    Q_OBJECT
public:
    explicit SystemTrayTest(XvfbServer& server) : m_server(server) {}

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void aTrayThatComesAfterTheLaunchGetsTheIcon();
    void theTooltipFollowsTheMacrosAndAClickBringsTheWindow();
    void theIconGoesWithTheTrayAndComesBackWithIt();

private:
    bool hasIcon() const { return !m_app->findChildren<QSystemTrayIcon*>().isEmpty(); }
    // The window of Tolvane's icon in the tray, once it is docked there.
    unsigned long waitForDockedIcon();
    // Points at the icon, as a user does to read its tooltip, and waits for that text.
    bool hoverShows(const QString& keys, const QString& clicks);
    // Goes back to the application in front, with the pointer over it.
    void backToTarget();

    XvfbServer& m_server;
    std::unique_ptr<TargetClient> m_target;
    std::unique_ptr<XUser> m_user;
    std::unique_ptr<SystemTrayHost> m_tray;
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<X11Bridge> m_bridge;
    std::unique_ptr<App> m_app;
};

void SystemTrayTest::initTestCase()
{
    m_target = std::make_unique<TargetClient>();
    QVERIFY(m_target->start(m_server.display()));
    m_user = std::make_unique<XUser>(m_server.display());
    QVERIFY(m_user->connected());
    m_tray = std::make_unique<SystemTrayHost>(m_server.display());
    QVERIFY(m_tray->connected());

    m_engine = std::make_unique<Engine>();
    m_bridge = std::make_unique<X11Bridge>();
    m_app = std::make_unique<App>(*m_engine, *m_bridge, LaunchMode::Normal);
    m_app->applicationDidFinishLaunching();
    QVERIFY(QTest::qWaitForWindowExposed(m_app->window));
    QVERIFY(m_engine->tap);
    backToTarget();
}

void SystemTrayTest::cleanupTestCase()
{
    if (m_engine)
        m_engine->stopAll();
    m_app.reset();
    m_bridge.reset();
    m_engine.reset();
    m_tray.reset();
}

unsigned long SystemTrayTest::waitForDockedIcon()
{
    unsigned long docked = 0;
    if (!QTest::qWaitFor([&] { return (docked = m_tray->dockedWindow(::getpid())) != 0; }, 10000))
        qWarning("no window of Tolvane's is docked in the tray");
    return docked;
}

bool SystemTrayTest::hoverShows(const QString& keys, const QString& clicks)
{
    const QString expected =
        QStringLiteral("Tolvane\nKeyboard repeat: %1\nLeft mouse click: %2").arg(keys, clicks);
    // A tooltip shown already says what it said then: the pointer leaves first.
    m_user->moveTo(900, 700);
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 10000))
        return false;
    // A user's pointer rests on the icon and moves a little: the toolkit shows a tooltip once the
    // pointer has moved on it, and takes a move to where it last saw the pointer for none.
    const QPoint at = m_tray->centre(waitForDockedIcon());
    bool shown = false;
    for (int nudge = 0; nudge < 6 && !shown; ++nudge) {
        m_user->moveTo(at.x() + nudge % 2, at.y());
        shown = QTest::qWaitFor(
            [&] { return QToolTip::isVisible() && QToolTip::text() == expected; }, 2000);
    }
    if (!shown)
        qWarning().noquote() << "the tooltip reads" << QToolTip::text();
    m_user->moveTo(900, 700);
    return shown;
}

void SystemTrayTest::backToTarget()
{
    m_user->focus(m_target->window());
    m_user->moveTo(900, 700);
    QTRY_VERIFY(!m_bridge->active());
}

void SystemTrayTest::aTrayThatComesAfterTheLaunchGetsTheIcon()
{
    QVERIFY(!hasIcon());
    QVERIFY(m_tray->start());
    QVERIFY(waitForDockedIcon() != 0);
    QVERIFY(hoverShows(QStringLiteral("OFF"), QStringLiteral("OFF")));
}

void SystemTrayTest::theTooltipFollowsTheMacrosAndAClickBringsTheWindow()
{
    const int mark = m_target->mark();
    m_app->toggleMacro(0);
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyPress"), QStringLiteral("1")));
    QVERIFY(hoverShows(QStringLiteral("RUNNING"), QStringLiteral("OFF")));

    const QPoint at = m_tray->centre(waitForDockedIcon());
    m_user->moveTo(at.x(), at.y());
    m_user->click();
    QTRY_VERIFY(m_bridge->active());
    QTRY_COMPARE(m_app->states[0]->text(), QStringLiteral("PAUSED · app focused"));
    QVERIFY(hoverShows(QStringLiteral("PAUSED · app focused"), QStringLiteral("OFF")));

    backToTarget();
    m_app->stopAll();
    QVERIFY(hoverShows(QStringLiteral("OFF"), QStringLiteral("OFF")));
}

// The tray is killed while the keyboard repeat runs, which goes on meanwhile; the next tray gets
// the icon, saying what the macros do at that moment. Twice, as a panel may be restarted again.
void SystemTrayTest::theIconGoesWithTheTrayAndComesBackWithIt()
{
    m_app->toggleMacro(0);
    QVERIFY(hoverShows(QStringLiteral("RUNNING"), QStringLiteral("OFF")));
    for (int round = 0; round < 2; ++round) {
        QVERIFY(m_tray->kill());
        QTRY_VERIFY(!hasIcon());
        const int mark = m_target->mark();
        QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyPress"), QStringLiteral("1")));
        QVERIFY(m_app->window->isVisible());

        QVERIFY(m_tray->start());
        QVERIFY(waitForDockedIcon() != 0);
        QVERIFY(hoverShows(QStringLiteral("RUNNING"), QStringLiteral("OFF")));
    }
    m_app->stopAll();
    QVERIFY(hoverShows(QStringLiteral("OFF"), QStringLiteral("OFF")));
}

// The program's session bus is a private one without a status notifier host, as on a desktop
// whose only tray is an X11 one.
int main(int argc, char** argv)
{
    PrivateBus bus;
    if (!bus.start()) {
        qCritical("dbus-daemon could not be started");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    return runOnPrivateXServer<QApplication, SystemTrayTest>(argc, argv);
}

#include "SystemTrayTest.moc"
