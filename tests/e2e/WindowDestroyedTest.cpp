// The real program's window destroyed by another X client on a desktop with a window manager, as
// `xdotool windowclose` does: the program ends as closing the window does, at once, with both
// macros stopped, exit status 0, the keyboard given back and its settings as they were. A tray
// that ends, with the icon's window docked in it, ends nothing. An application in front records
// what reaches it.

#include "SystemTrayHost.h"
#include "TargetClient.h"
#include "TolvaneProcess.h"
#include "WindowManager.h"
#include "XUser.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <X11/keysym.h>
#include <memory>

namespace
{

// 1s on backtick every 0.01 s, clicks on Tab every 0.001 s.
const QByteArray fastSettings =
    R"({"digit": 1, "key0": 50, "key1": 48, "interval0": 0.01, "interval1": 0.001,
        "enabled0": true, "enabled1": true})";

// How long after the window is gone a tick already under way may still land; the macros go on
// for good when nothing notices.
constexpr quint64 stopBound = 500; // ms of the server's clock

// What destroys the window, from a client other than Tolvane.
enum class Destroyer {
    // xdotool windowclose on Tolvane's own window.
    Xdotool,
    // XDestroyWindow on the window manager's frame around it, which takes the window with it.
    Frame,
};

} // namespace

Q_DECLARE_METATYPE(Destroyer)

class WindowDestroyedTest : public QObject
{
    Q_OBJECT
public:
    explicit WindowDestroyedTest(XvfbServer& server) : m_server(server) {}

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void aWindowDestroyedFromOutsideEndsTheProgram_data();
    void aWindowDestroyedFromOutsideEndsTheProgram();
    void aTrayThatEndsLeavesTheProgramRunning();

private:
    // Presses the shortcut until its macro's output reaches the application in front: the window
    // manager puts Tolvane's new window in front, and the user goes back as often as it takes.
    bool startBy(unsigned long shortcut, const QString& output, const QString& detail);
    bool destroy(Destroyer destroyer, unsigned long window);
    QString settingsFile() const;

    XvfbServer& m_server;
    WindowManager m_windowManager;
    std::unique_ptr<TargetClient> m_target;
    std::unique_ptr<XUser> m_user;
    std::unique_ptr<TolvaneProcess> m_tolvane;
};

void WindowDestroyedTest::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(TOLVANE_BINARY)));
    QVERIFY(m_windowManager.start(m_server.display()));
    m_target = std::make_unique<TargetClient>();
    QVERIFY(m_target->start(m_server.display()));
    m_user = std::make_unique<XUser>(m_server.display());
    QVERIFY(m_user->connected());
}

void WindowDestroyedTest::cleanupTestCase()
{
    m_target.reset();
}

void WindowDestroyedTest::init()
{
    m_tolvane = std::make_unique<TolvaneProcess>(m_server.display());
    QVERIFY(m_tolvane->isValid());
}

void WindowDestroyedTest::cleanup()
{
    m_tolvane.reset();
    m_user->focus(m_target->window());
}

bool WindowDestroyedTest::startBy(unsigned long shortcut, const QString& output,
                                  const QString& detail)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        m_user->focus(m_target->window());
        const int mark = m_target->mark();
        m_user->tap(shortcut);
        if (m_target->waitFor(mark, output, detail, 500))
            return true;
    }
    return false;
}

bool WindowDestroyedTest::destroy(Destroyer destroyer, unsigned long window)
{
    if (destroyer == Destroyer::Xdotool) {
        return QProcess::execute(QStringLiteral("xdotool"),
                                 {QStringLiteral("windowclose"), QString::number(window)}) == 0;
    }
    const unsigned long frame = m_user->frameOf(window);
    if (frame == 0)
        return false;
    m_user->destroyWindow(frame);
    return true;
}

QString WindowDestroyedTest::settingsFile() const
{
    return m_tolvane->environment().value(QStringLiteral("XDG_CONFIG_HOME")) +
           QStringLiteral("/tolvane/settings.json");
}

void WindowDestroyedTest::aWindowDestroyedFromOutsideEndsTheProgram_data()
{
    QTest::addColumn<Destroyer>("destroyer");
    QTest::newRow("xdotool windowclose") << Destroyer::Xdotool;
    QTest::newRow("its frame destroyed") << Destroyer::Frame;
}

void WindowDestroyedTest::aWindowDestroyedFromOutsideEndsTheProgram()
{
    QFETCH(Destroyer, destroyer);
    QVERIFY(m_tolvane->start(fastSettings));
    QVERIFY(m_tolvane->waitForStatus(status::connected));
    unsigned long window = 0;
    QTRY_VERIFY_WITH_TIMEOUT((window = m_user->findWindow(QStringLiteral("Tolvane"))) != 0, 10000);
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray settings = file.readAll();
    file.close();

    // Both macros run into the application in front, the clicks beside Tolvane's window.
    m_user->moveTo(XvfbServer::screen.width() - 20, XvfbServer::screen.height() - 20);
    QVERIFY(startBy(XK_grave, QStringLiteral("KeyPress"), QStringLiteral("1")));
    QVERIFY(startBy(XK_Tab, QStringLiteral("ButtonPress"), QStringLiteral("1")));
    const int running = m_target->mark();
    QVERIFY(m_target->waitFor(running, QStringLiteral("KeyPress"), QStringLiteral("1")));
    QVERIFY(m_target->waitFor(running, QStringLiteral("ButtonPress"), QStringLiteral("1")));

    QVERIFY(destroy(destroyer, window));
    // A key typed right after it stamps the moment on the server's clock.
    const int destroyed = m_target->mark();
    m_user->tap(XK_x);
    QVERIFY(m_target->waitFor(destroyed, QStringLiteral("KeyPress"), QStringLiteral("x")));
    const quint64 moment =
        m_target->since(destroyed, QStringLiteral("KeyPress"), QStringLiteral("x")).first().time;

    QProcess& process = m_tolvane->process();
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 10000);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    // The recorder has reported all it received before the program ended.
    const int ended = m_target->mark();
    m_user->tap(XK_y);
    QVERIFY(m_target->waitFor(ended, QStringLiteral("KeyPress"), QStringLiteral("y")));
    quint64 last = moment;
    for (const QString& type : {QStringLiteral("KeyPress"), QStringLiteral("ButtonPress")}) {
        for (const TargetClient::Event& event : m_target->since(running, type)) {
            if (event.detail == QLatin1String("1"))
                last = std::max(last, event.time);
        }
    }
    qInfo("the last tick reached the application %llu ms after the window was gone",
          static_cast<unsigned long long>(last - moment));
    QVERIFY2(last <= moment + stopBound, "the macros went on after the window was gone");

    // The shortcuts are keys like any other again.
    const int afterwards = m_target->mark();
    m_user->tap(XK_grave);
    m_user->tap(XK_Tab);
    QVERIFY(m_target->waitFor(afterwards, QStringLiteral("KeyPress"), QStringLiteral("Tab")));
    QCOMPARE(m_target->count(afterwards, QStringLiteral("KeyPress"), QStringLiteral("grave")), 1);
    QCOMPARE(m_target->count(afterwards, QStringLiteral("KeyPress"), QStringLiteral("1")), 0);

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), settings);
}

// The X11 system tray that holds Tolvane's icon is killed while the keyboard repeat runs: the
// icon's window goes with it, and that is no window of Tolvane's closing. The program runs on,
// and a tray started again gets the icon back.
void WindowDestroyedTest::aTrayThatEndsLeavesTheProgramRunning()
{
    SystemTrayHost tray(m_server.display());
    QVERIFY(tray.connected());
    QVERIFY(tray.start());
    QVERIFY(m_tolvane->start(fastSettings));
    QVERIFY(m_tolvane->waitForStatus(status::connected));
    QProcess& process = m_tolvane->process();
    QTRY_VERIFY_WITH_TIMEOUT(tray.dockedWindow(process.processId()) != 0, 10000);
    QVERIFY(startBy(XK_grave, QStringLiteral("KeyPress"), QStringLiteral("1")));

    QVERIFY(tray.kill());
    QTest::qWait(1000); // the program would end in this time
    QCOMPARE(process.state(), QProcess::Running);
    const int mark = m_target->mark();
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyPress"), QStringLiteral("1")));
    QVERIFY(tray.start());
    QTRY_VERIFY_WITH_TIMEOUT(tray.dockedWindow(process.processId()) != 0, 10000);
    m_user->tap(XK_Escape);
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyPress"), QStringLiteral("Escape")));
    QCOMPARE(m_tolvane->statusLine(), status::connected);
}

TOLVANE_XVFB_TEST_MAIN(WindowDestroyedTest, QCoreApplication)

#include "WindowDestroyedTest.moc"
