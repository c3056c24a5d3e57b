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
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <X11/keysym.h>
#include <memory>

namespace
{

// The digits typed into Tolvane's own window, by the server's time of each.
class OnesTyped : public QObject
{
public:
    QList<quint64> times;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_1)
            times.append(static_cast<QKeyEvent*>(event)->timestamp());
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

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
    // Waits until the running macro's ones arrive at the target.
    bool onesArrive();

    XvfbServer& m_server;
    std::unique_ptr<TargetClient> m_target;
    std::unique_ptr<XUser> m_user;
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<X11Bridge> m_bridge;
    std::unique_ptr<App> m_app;
    OnesTyped m_onesTyped;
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
    qApp->installEventFilter(&m_onesTyped);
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

bool PauseWhileActiveTest::onesArrive()
{
    const int mark = m_target->mark();
    return QTest::qWaitFor([&] {
        return m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("1")) >= 2;
    });
}

void PauseWhileActiveTest::runningMacroPausesWhileTolvaneIsActive()
{
    m_user->tap(XK_grave);
    QTRY_VERIFY(m_engine->running[0]);
    QTRY_COMPARE(m_app->states[0]->text(), QStringLiteral("RUNNING"));
    QVERIFY(onesArrive());

    m_onesTyped.times.clear();
    m_user->focus(m_app->window->winId());
    // The keys go to Tolvane's window from this moment of the server's clock on: a tick already
    // on its way then may still come a moment later, and nothing after that while it is in front.
    const quint64 focused = m_target->sync();
    QVERIFY(focused != 0);
    QTRY_VERIFY(m_bridge->active());
    QTRY_COMPARE(m_app->states[0]->text(), QStringLiteral("PAUSED · app focused"));
    // A fixed window: the check is that no digit is typed into the window in it.
    QTest::qWait(TargetClient::stopBound + 400);
    for (const quint64 time : std::as_const(m_onesTyped.times))
        QVERIFY2(TargetClient::between(focused, time) <= TargetClient::stopBound,
                 qPrintable(QStringLiteral("a digit typed into Tolvane %1 ms after it came to "
                                           "the front")
                                .arg(TargetClient::between(focused, time))));
    QVERIFY(m_engine->running[0]);

    m_user->focus(m_target->window());
    QTRY_VERIFY(!m_bridge->active());
    QVERIFY(onesArrive());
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
