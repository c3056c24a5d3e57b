// The real program, as installed, on a private X server: settings prepared in a temporary home,
// keys typed through XTEST into another application, and the status file read back.

#include "FakeLogind.h"
#include "PrivateBus.h"
#include "PrivateFolders.h"
#include "TargetClient.h"
#include "XUser.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <X11/keysym.h>
#include <memory>

namespace
{

const QString connected = QStringLiteral("accessibility=true eventTap=true ready=true\n");
const QString unavailable = QStringLiteral("accessibility=true eventTap=false ready=false\n");
const QString untrusted = QStringLiteral("accessibility=false eventTap=false ready=false\n");

// Digit 7 on F6, clicks on Tab.
const QByteArray sevensOnF6 =
    R"({"digit": 7, "key0": 97, "key1": 48, "interval0": 0.05, "interval1": 0.001,
        "enabled0": true, "enabled1": true})";

// What a first launch starts with: 1s on backtick every 0.05 s, clicks on Tab every 0.001 s.
const QByteArray defaultSettings =
    R"({"digit": 1, "key0": 50, "key1": 48, "interval0": 0.05, "interval1": 0.001,
        "enabled0": true, "enabled1": true})";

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
    void escapeStopsTheClicksEveryTime();
    void grabsRefusedShowTheUnavailableStatusUntilFreed();
    void withoutDisplayTheStatusIsUnconnected();
    void logindNoticesStopRunningMacros_data();
    void logindNoticesStopRunningMacros();

private:
    void launch(const QByteArray& settings, bool withDisplay = true);
    QString statusLine() const;
    bool waitForStatus(const QString& line, int timeout = 10000) const;
    // Waits for presses of 7 to arrive, and for them to stop arriving.
    bool sevensArrive();
    bool sevensStopped();
    bool clicksStopped();

    XvfbServer& m_server;
    std::unique_ptr<TargetClient> m_target;
    std::unique_ptr<XUser> m_user;
    std::unique_ptr<QTemporaryDir> m_home;
    QProcessEnvironment m_environment;
    QProcess m_tolvane;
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
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, folder] : privateXdgFolders(*m_home))
        m_environment.insert(QString::fromLatin1(name), folder);
    m_environment.insert(QStringLiteral("DISPLAY"), m_server.display());
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_environment.remove(QStringLiteral("TOLVANE_LOGIND_BUS"));
    m_user->focus(m_target->window());
}

void TolvaneE2ETest::cleanup()
{
    if (m_tolvane.state() != QProcess::NotRunning) {
        m_tolvane.terminate();
        if (!m_tolvane.waitForFinished(5000)) {
            m_tolvane.kill();
            m_tolvane.waitForFinished(5000);
        }
    }
    // Whatever the program was doing, a key typed now reaches the target again.
    m_user->focus(m_target->window());
}

void TolvaneE2ETest::launch(const QByteArray& settings, bool withDisplay)
{
    const QString folder =
        m_environment.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/tolvane");
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/settings.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings);
    file.close();
    QProcessEnvironment environment = m_environment;
    if (!withDisplay) {
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    m_tolvane.setProcessEnvironment(environment);
    m_tolvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_tolvane.start(QStringLiteral(TOLVANE_BINARY), QStringList{});
    QVERIFY(m_tolvane.waitForStarted(10000));
}

QString TolvaneE2ETest::statusLine() const
{
    QFile file(m_environment.value(QStringLiteral("XDG_STATE_HOME")) +
               QStringLiteral("/Tolvane-status.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool TolvaneE2ETest::waitForStatus(const QString& line, int timeout) const
{
    QDeadlineTimer deadline(timeout);
    while (statusLine() != line) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool TolvaneE2ETest::sevensArrive()
{
    const int mark = m_target->mark();
    QDeadlineTimer deadline(5000);
    while (m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("7")) < 3) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

bool TolvaneE2ETest::clicksStopped()
{
    QTest::qWait(50);
    const int mark = m_target->mark();
    QTest::qWait(200);
    return m_target->count(mark, QStringLiteral("ButtonPress")) == 0;
}

bool TolvaneE2ETest::sevensStopped()
{
    // A tick already posted may still be on its way; after that, nothing for a while.
    QTest::qWait(150);
    const int mark = m_target->mark();
    QTest::qWait(400);
    return m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("7")) == 0;
}

void TolvaneE2ETest::restoredSettingsTypeSevensOnF6()
{
    launch(sevensOnF6);
    QVERIFY(waitForStatus(connected));
    m_user->focus(m_target->window());

    const int mark = m_target->mark();
    m_user->tap(XK_F6);
    QVERIFY(sevensArrive());
    m_user->tap(XK_Escape);
    QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyPress"), QStringLiteral("Escape")));
    QVERIFY(sevensStopped());
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("F6")), 0);
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyRelease"), QStringLiteral("F6")), 0);
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("1")), 0);

    // The backtick is no shortcut with these settings: it types as usual.
    const int plain = m_target->mark();
    m_user->tap(XK_grave);
    QVERIFY(m_target->waitFor(plain, QStringLiteral("KeyPress"), QStringLiteral("grave")));
}

// The kill switch at full speed, typed by another process as a user would: whatever Tolvane was
// doing when Escape came, no click follows it by more than a few milliseconds.
void TolvaneE2ETest::escapeStopsTheClicksEveryTime()
{
    constexpr int trials = 100;
    constexpr quint64 slack = 5; // ms, in the server's time
    launch(defaultSettings);
    QVERIFY(waitForStatus(connected));
    m_user->focus(m_target->window());
    // Beside Tolvane's window, over the target.
    m_user->moveTo(900, 700);
    for (int trial = 0; trial < trials; ++trial) {
        const int started = m_target->mark();
        m_user->tap(XK_Tab);
        QVERIFY(m_target->waitFor(started, QStringLiteral("ButtonPress"), QStringLiteral("1")));
        QTest::qWait(1 + QRandomGenerator::global()->bounded(30));
        const int mark = m_target->mark();
        m_user->tap(XK_Escape);
        QVERIFY(m_target->waitFor(mark, QStringLiteral("KeyPress"), QStringLiteral("Escape")));
        QTest::qWait(30);
        const quint64 escape =
            m_target->since(mark, QStringLiteral("KeyPress"), QStringLiteral("Escape"))
                .first()
                .time;
        const auto clicks = m_target->since(mark, QStringLiteral("ButtonPress"));
        if (!clicks.isEmpty())
            QVERIFY2(clicks.last().time <= escape + slack,
                     qPrintable(QStringLiteral("trial %1: clicks still coming %2 ms after Escape")
                                    .arg(trial)
                                    .arg(clicks.last().time - escape)));
    }
}

// Another program holding one shortcut takes that shortcut alone: the status says the listener
// is unavailable, in front or not, while the other shortcut and Escape go on working.
void TolvaneE2ETest::grabsRefusedShowTheUnavailableStatusUntilFreed()
{
    XUser hotkeyTool(m_server.display());
    QVERIFY(hotkeyTool.grabKey(XK_F6));
    launch(sevensOnF6);
    QVERIFY(waitForStatus(unavailable));
    m_user->focus(m_target->window());
    m_user->moveTo(900, 700);
    const int mark = m_target->mark();
    m_user->tap(XK_Tab);
    QVERIFY(m_target->waitFor(mark, QStringLiteral("ButtonPress"), QStringLiteral("1")));
    m_user->tap(XK_Escape);
    QVERIFY(clicksStopped());
    QCOMPARE(m_target->count(mark, QStringLiteral("KeyPress"), QStringLiteral("Tab")), 0);

    // With Tolvane in front its grabs are let go, and the key is still known to be taken.
    QTRY_VERIFY(m_user->findWindow(QStringLiteral("Tolvane")) != 0);
    m_user->focus(m_user->findWindow(QStringLiteral("Tolvane")));
    QTest::qWait(1500); // the poll retries, and keeps failing while the key is held
    QCOMPARE(statusLine(), unavailable);
    m_user->focus(m_target->window());
    QTest::qWait(1200);
    QCOMPARE(statusLine(), unavailable);

    hotkeyTool.ungrabKey(XK_F6);
    QVERIFY(waitForStatus(connected));
    m_user->tap(XK_F6);
    QVERIFY(sevensArrive());
    m_user->tap(XK_Escape);
    QVERIFY(sevensStopped());
}

void TolvaneE2ETest::withoutDisplayTheStatusIsUnconnected()
{
    launch(sevensOnF6, false);
    QVERIFY(waitForStatus(untrusted));
    QTest::qWait(1200);
    QCOMPARE(statusLine(), untrusted);
    QCOMPARE(m_tolvane.state(), QProcess::Running);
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
    m_environment.insert(QStringLiteral("TOLVANE_LOGIND_BUS"), bus.address());
    launch(sevensOnF6);
    QVERIFY(waitForStatus(connected));
    QTRY_COMPARE(logind.sessionQueries(), 1);
    // Tolvane subscribes to the session once logind has named it.
    QTRY_VERIFY(logind.sleepWatched() && logind.sessionWatched());

    m_user->focus(m_target->window());
    m_user->tap(XK_F6);
    QVERIFY(sevensArrive());
    if (sleep)
        logind.prepareForSleep(true);
    else
        logind.setSessionActive(false);
    QVERIFY(sevensStopped());
}

TOLVANE_XVFB_TEST_MAIN(TolvaneE2ETest, QCoreApplication)

#include "TolvaneE2ETest.moc"
