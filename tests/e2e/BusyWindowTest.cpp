// The keyboard path while Tolvane's window is busy: a private X server with a window manager,
// the real program, and another application in front that records every key and click it gets.
// The window is kept busy by a real save into a settings folder on a slow disk, whose fsync takes
// minutes unless the test lets the disk catch up: loading a preset from the command line saves
// the settings. Everything below happens during that one sync, and must happen as it does when
// the window is idle.

#include "Defaults.h"
#include "Preset.h"
#include "PresetStore.h"
#include "TargetClient.h"
#include "TolvaneProcess.h"
#include "UnsyncableFolder.h"
#include "WindowManager.h"
#include "XUser.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <X11/keysym.h>
#include <chrono>
#include <memory>

namespace
{

// What a first launch starts with: 1s on backtick every 0.05 s, clicks on Tab every 0.001 s.
const QJsonObject defaultSettings{{"digit", 1},        {"key0", 50},         {"key1", 48},
                                  {"interval0", 0.05}, {"interval1", 0.001}, {"enabled0", true},
                                  {"enabled1", true}};
const QString presetName = QStringLiteral("Same as ever");
const TargetClient::Output ones{QStringLiteral("1")};
// Far longer than the case takes: the disk catches up when the case says so.
constexpr std::chrono::minutes slowSync{5};

} // namespace

class BusyWindowTest : public QObject
{
    Q_OBJECT
public:
    explicit BusyWindowTest(XvfbServer& server) : m_server(server) {}

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void keysTicksAndEscapeDoNotWaitForABusyWindow();
    void leavingABusyWindowIsKnownAtOnce();

private:
    // Starts Tolvane with its settings folder on the slow disk; false (with the case failed or
    // skipped) when it could not.
    bool startOnSlowDisk();
    // Loads the saved preset from the command line, as a bound key would: the window saves the
    // settings, and is held in the first sync of that save.
    bool startSave(QProcess& load);
    // Presses the shortcut until its macro starts: in a moment once Tolvane has taken the key.
    bool toggleBy(unsigned long shortcut, const QString& output, const QString& detail = {});
    // The settings file the program starts with: the defaults and one saved preset, written by
    // the settings model itself.
    QByteArray settingsWithPreset();
    // The key presses (not clicks, not the digits Tolvane types) since the mark, by name.
    QStringList typedSince(int mark) const;

    XvfbServer& m_server;
    WindowManager m_windowManager;
    std::unique_ptr<TargetClient> m_target;
    std::unique_ptr<XUser> m_user;
    std::unique_ptr<TolvaneProcess> m_tolvane;
    std::unique_ptr<UnsyncableFolder> m_folder;
};

void BusyWindowTest::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(TOLVANE_BINARY)));
    QVERIFY(m_windowManager.start(m_server.display()));
    m_target = std::make_unique<TargetClient>();
    QVERIFY(m_target->start(m_server.display()));
    m_user = std::make_unique<XUser>(m_server.display());
    QVERIFY(m_user->connected());
}

void BusyWindowTest::init()
{
    m_tolvane = std::make_unique<TolvaneProcess>(m_server.display());
    QVERIFY(m_tolvane->isValid());
}

void BusyWindowTest::cleanup()
{
    // The program first, then the folder it saves into, then its home with that folder.
    if (m_folder)
        m_folder->catchUp();
    m_tolvane->stop();
    m_folder.reset();
    m_tolvane.reset();
}

void BusyWindowTest::cleanupTestCase()
{
    m_target.reset();
}

QByteArray BusyWindowTest::settingsWithPreset()
{
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME",
            m_tolvane->environment().value(QStringLiteral("XDG_CONFIG_HOME")).toLocal8Bit());
    const Preset preset{
        .intervals = {0.05, 0.001}, .keys = {50, 48}, .digit = 1, .enabled = {true, true}};
    const bool saved = PresetStore(Defaults::standard()).save(preset, presetName);
    QFile file(Defaults::folder() + QStringLiteral("/settings.json"));
    qputenv("XDG_CONFIG_HOME", home);
    if (!saved || !file.open(QIODevice::ReadOnly))
        return {};
    QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    for (auto entry = defaultSettings.begin(); entry != defaultSettings.end(); ++entry)
        stored.insert(entry.key(), entry.value());
    return QJsonDocument(stored).toJson(QJsonDocument::Compact);
}

QStringList BusyWindowTest::typedSince(int mark) const
{
    QStringList typed;
    for (const TargetClient::Event& event : m_target->since(mark, QStringLiteral("KeyPress"))) {
        if (event.detail != QLatin1String("1"))
            typed << event.detail;
    }
    return typed;
}

bool BusyWindowTest::startOnSlowDisk()
{
    const QByteArray settings = settingsWithPreset();
    if (settings.isEmpty()) {
        QTest::qFail("the preset could not be saved", __FILE__, __LINE__);
        return false;
    }
    m_folder = std::make_unique<UnsyncableFolder>(
        m_tolvane->environment().value(QStringLiteral("XDG_CONFIG_HOME")) +
            QStringLiteral("/tolvane"),
        slowSync);
    if (!m_folder->mounted()) {
        QTest::qSkip("mounting a FUSE filesystem is not permitted here", __FILE__, __LINE__);
        return false;
    }
    if (!m_tolvane->start(settings) || !m_tolvane->waitForStatus(status::connected)) {
        QTest::qFail("Tolvane did not connect", __FILE__, __LINE__);
        return false;
    }
    // Beside Tolvane's window, over the target.
    m_user->moveTo(900, 700);
    return true;
}

bool BusyWindowTest::startSave(QProcess& load)
{
    QProcessEnvironment environment = m_tolvane->environment();
    environment.remove(QStringLiteral("DISPLAY"));
    load.setProcessEnvironment(environment);
    load.start(QStringLiteral(TOLVANE_BINARY), {QStringLiteral("--load-preset"), presetName});
    return load.waitForStarted() && QTest::qWaitFor([this] { return m_folder->syncing(); }, 10000);
}

bool BusyWindowTest::toggleBy(unsigned long shortcut, const QString& output, const QString& detail)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int mark = m_target->mark();
        m_user->tap(shortcut);
        if (m_target->waitFor(mark, output, detail, 500))
            return true;
    }
    return false;
}

// While the window waits for the disk, the shortcuts toggle at once, both macros tick, the
// user's keys arrive as typed and Escape stops both: the window is never between a key and its
// delivery.
void BusyWindowTest::keysTicksAndEscapeDoNotWaitForABusyWindow()
{
    if (!startOnSlowDisk())
        return;
    const QString inFront = m_target->bringToFront(*m_user, XK_grave, ones);
    QVERIFY2(inFront.isEmpty(), qPrintable(inFront));
    QProcess load;
    QVERIFY(startSave(load));

    const int started = m_target->mark();
    m_user->tap(XK_grave);
    m_user->tap(XK_Tab);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_target->count(started, QStringLiteral("KeyPress"), QStringLiteral("1")) >= 5 &&
            m_target->count(started, QStringLiteral("ButtonPress")) >= 5,
        10000);

    const QStringList word{QStringLiteral("b"), QStringLiteral("u"), QStringLiteral("s"),
                           QStringLiteral("y")};
    for (const unsigned long key : {XK_b, XK_u, XK_s, XK_y})
        m_user->tap(key);
    m_user->tap(XK_Escape);
    m_user->tap(XK_z);
    QVERIFY(m_target->waitFor(started, QStringLiteral("KeyPress"), QStringLiteral("z"), 10000));
    // The shortcuts stayed Tolvane's; everything else arrived in the order typed.
    const QStringList typed = word + QStringList{QStringLiteral("Escape"), QStringLiteral("z")};
    QCOMPARE(typedSince(started), typed);

    // What the user sees of the Escape: a tick already on its way may still come a moment
    // after it, and then, for ten periods of the slower macro, nothing more of either.
    const QString late = m_target->outputAfterEscape(started, ones, 500);
    QVERIFY2(late.isEmpty(), qPrintable(late));

    // All of it during the first sync of the window's save.
    QVERIFY(m_folder->syncing());
    QCOMPARE(m_folder->slowSyncs(), 1);
    m_folder->catchUp();
    QVERIFY(load.waitForFinished(20000));
}

// The user was in Tolvane's window, and goes to another application while the window is held
// in its save, before its thread can hear that it lost the focus: Tolvane knows at once, so its
// shortcut toggles there and does not type.
void BusyWindowTest::leavingABusyWindowIsKnownAtOnce()
{
    if (!startOnSlowDisk())
        return;
    const QString inFront = m_target->bringToFront(*m_user, XK_grave, ones);
    QVERIFY2(inFront.isEmpty(), qPrintable(inFront));
    const unsigned long window = m_user->findWindow(QStringLiteral("Tolvane"));
    m_user->focus(window);
    // The window's thread has heard that it is in front once it answers what came after that.
    QVERIFY(m_user->ping(window));
    QProcess load;
    QVERIFY(startSave(load));

    m_user->focus(m_target->window());
    const int started = m_target->mark();
    QVERIFY(toggleBy(XK_Tab, QStringLiteral("ButtonPress")));
    m_user->tap(XK_Escape);
    QVERIFY(m_target->waitFor(started, QStringLiteral("KeyPress"), QStringLiteral("Escape")));

    QVERIFY(m_folder->syncing());
    QCOMPARE(m_folder->slowSyncs(), 1);
    m_folder->catchUp();
    QVERIFY(load.waitForFinished(20000));
}

TOLVANE_XVFB_TEST_MAIN(BusyWindowTest, QCoreApplication)

#include "BusyWindowTest.moc"
