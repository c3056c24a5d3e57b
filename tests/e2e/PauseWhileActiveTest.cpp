// The App with its real window and the X11 bridge, both on a private X server: while Tolvane's
// window is the active one the running macro posts nothing and says so, and it resumes once
// another application is in front again.

#include "App.h"
#include "Engine.h"
#include "TargetClient.h"
#include "X11Bridge.h"
#include "XUser.h"
#include "XvfbTestMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <X11/keysym.h>
#include <memory>

class PauseWhileActiveTest : public QObject
{
    Q_OBJECT
public:
    explicit PauseWhileActiveTest(XvfbServer& server) : m_server(server) {}

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void runningMacroPausesWhileTolvaneIsActive();
    void typingInTolvaneKeepsItsModifiers();

private:
    int onesDuring(int milliseconds);

    XvfbServer& m_server;
    std::unique_ptr<TargetClient> m_target;
    std::unique_ptr<XUser> m_user;
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<X11Bridge> m_bridge;
    std::unique_ptr<App> m_app;
};

void PauseWhileActiveTest::initTestCase()
{
    m_target = std::make_unique<TargetClient>();
    QVERIFY(m_target->start(m_server.display()));
    m_user = std::make_unique<XUser>(m_server.display());
    QVERIFY(m_user->connected());

    m_engine = std::make_unique<Engine>();
    m_bridge = std::make_unique<X11Bridge>();
    m_app = std::make_unique<App>(*m_engine, *m_bridge, LaunchMode::Normal);
    m_app->applicationDidFinishLaunching();
    QVERIFY(QTest::qWaitForWindowExposed(m_app->window));
    QVERIFY(m_engine->tap);
    m_user->focus(m_target->window());
    QTRY_VERIFY(!m_bridge->active());
}

void PauseWhileActiveTest::cleanupTestCase()
{
    m_engine->stopAll();
    m_app.reset();
    m_bridge.reset();
    m_engine.reset();
}

int PauseWhileActiveTest::onesDuring(int milliseconds)
{
    const int mark = m_target->mark();
    QTest::qWait(milliseconds);
    return m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("1"));
}

void PauseWhileActiveTest::runningMacroPausesWhileTolvaneIsActive()
{
    m_user->tap(XK_grave);
    QTRY_VERIFY(m_engine->running[0]);
    QTRY_COMPARE(m_app->states[0]->text(), QStringLiteral("RUNNING"));
    QVERIFY(onesDuring(400) >= 2);

    m_user->focus(m_app->window->winId());
    QTRY_VERIFY(m_bridge->active());
    QTRY_COMPARE(m_app->states[0]->text(), QStringLiteral("PAUSED · app focused"));
    QTest::qWait(100); // a tick posted before the switch may still be on its way
    QCOMPARE(onesDuring(400), 0);
    QVERIFY(m_engine->running[0]);

    m_user->focus(m_target->window());
    QTRY_VERIFY(!m_bridge->active());
    QVERIFY(onesDuring(400) >= 2);
    QTRY_COMPARE(m_app->states[0]->text(), QStringLiteral("RUNNING"));
    m_user->tap(XK_Escape);
    QTRY_COMPARE(m_app->states[0]->text(), QStringLiteral("OFF"));
}

// The program narrows the keyboard-state events of the toolkit's own connection; Shift and Caps
// Lock must still reach the window's fields.
void PauseWhileActiveTest::typingInTolvaneKeepsItsModifiers()
{
    m_user->focus(m_app->window->winId());
    QTRY_VERIFY(m_bridge->active());
    m_app->presetName->setFocus();
    m_app->presetName->clear();
    m_user->tapWith(XK_Shift_L, XK_a);
    m_user->tap(XK_b);
    m_user->tap(XK_Caps_Lock);
    m_user->tap(XK_c);
    m_user->tap(XK_Caps_Lock);
    m_user->tap(XK_d);
    QTRY_COMPARE(m_app->presetName->text(), QStringLiteral("AbCd"));
    m_user->focus(m_target->window());
    QTRY_VERIFY(!m_bridge->active());
}

TOLVANE_XVFB_TEST_MAIN(PauseWhileActiveTest, QApplication)

#include "PauseWhileActiveTest.moc"
