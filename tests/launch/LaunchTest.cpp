#include "Action.h"
#include "LaunchMode.h"
#include "PrivateBus.h"
#include "StopProcess.h"
#include "XUser.h"
#include "XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <vector>
#include <xcb/xcb.h>

class LaunchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void modeComesFromWholeArguments_data();
    void modeComesFromWholeArguments();
    void selfTestPrintsExactlyThreePassLines();
    void selfTestWinsAndNeedsNoDisplay();
    void helpAndVersionPrintAndExitWithoutADisplay_data();
    void helpAndVersionPrintAndExitWithoutADisplay();
    void withoutADisplayItSaysSoAndExits_data();
    void withoutADisplayItSaysSoAndExits();
    void aFullXServerEndsTheLaunchWithStatusOne_data();
    void aFullXServerEndsTheLaunchWithStatusOne();
    void theWindowOpensOnAnXServerThatResetsWhenItsLastClientLeaves();
    void aTestModeRunsWhateverElseIsOnTheLine_data();
    void aTestModeRunsWhateverElseIsOnTheLine();
    void actionsComeInTheirOrderEachPresetNamedByTheNextArgument();
    void withNoTolvaneRunningAnActionSaysSoAndStartsNothing_data();
    void withNoTolvaneRunningAnActionSaysSoAndStartsNothing();
};

void LaunchTest::modeComesFromWholeArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<LaunchMode>("mode");

    QTest::newRow("none") << QStringList{} << LaunchMode::Normal;
    QTest::newRow("self-test") << QStringList{"--self-test"} << LaunchMode::SelfTest;
    QTest::newRow("self-test anywhere")
        << QStringList{"a", "b", "--self-test"} << LaunchMode::SelfTest;
    QTest::newRow("ui-test") << QStringList{"--ui-test"} << LaunchMode::UiTest;
    QTest::newRow("self-test wins")
        << QStringList{"--ui-test", "--self-test"} << LaunchMode::SelfTest;
    QTest::newRow("one hyphen") << QStringList{"-self-test"} << LaunchMode::Normal;
    QTest::newRow("other case") << QStringList{"--Self-Test"} << LaunchMode::Normal;
    QTest::newRow("appended value") << QStringList{"--self-test=1"} << LaunchMode::Normal;
    QTest::newRow("ui look-alike") << QStringList{"--ui-test "} << LaunchMode::Normal;
    QTest::newRow("help") << QStringList{"x", "--help"} << LaunchMode::Help;
    QTest::newRow("version") << QStringList{"--version", "y"} << LaunchMode::Version;
    QTest::newRow("help wins over version")
        << QStringList{"--version", "--help"} << LaunchMode::Help;
    QTest::newRow("self-test wins over help and version")
        << QStringList{"--self-test", "--version", "--help"} << LaunchMode::SelfTest;
    QTest::newRow("ui-test wins over help")
        << QStringList{"--ui-test", "--help"} << LaunchMode::UiTest;
    QTest::newRow("ui-test wins over version")
        << QStringList{"--version", "x", "--ui-test"} << LaunchMode::UiTest;
    QTest::newRow("self-test wins over everything")
        << QStringList{"--ui-test", "--version", "--help", "--stop-all", "--self-test"}
        << LaunchMode::SelfTest;
    QTest::newRow("short help") << QStringList{"-h"} << LaunchMode::Normal;
    QTest::newRow("version with a value") << QStringList{"--version=1"} << LaunchMode::Normal;
    QTest::newRow("an action") << QStringList{"x", "--toggle-click"} << LaunchMode::Action;
    QTest::newRow("a preset to load")
        << QStringList{"--load-preset", "Evening"} << LaunchMode::Action;
    QTest::newRow("a preset to load, its name missing")
        << QStringList{"--load-preset"} << LaunchMode::Action;
    QTest::newRow("self-test wins over an action")
        << QStringList{"--self-test", "--stop-all"} << LaunchMode::SelfTest;
    QTest::newRow("ui-test wins over an action")
        << QStringList{"--toggle-click", "--ui-test"} << LaunchMode::UiTest;
    QTest::newRow("self-test wins over a preset to load, its name missing")
        << QStringList{"--self-test", "--load-preset"} << LaunchMode::SelfTest;
    QTest::newRow("a test mode is no preset's name")
        << QStringList{"--load-preset", "--ui-test"} << LaunchMode::UiTest;
    QTest::newRow("help wins over an action")
        << QStringList{"--toggle-key-repeat", "--help"} << LaunchMode::Help;
    QTest::newRow("version wins over an action")
        << QStringList{"--version", "--load-preset"} << LaunchMode::Version;
    QTest::newRow("an action with a value") << QStringList{"--stop-all=1"} << LaunchMode::Normal;
    QTest::newRow("an action without its hyphens") << QStringList{"stop-all"} << LaunchMode::Normal;
}

void LaunchTest::modeComesFromWholeArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(LaunchMode, mode);
    QCOMPARE(launchMode(QStringList{"/usr/bin/tolvane"} + arguments), mode);
    // The program path itself is never an argument.
    QCOMPARE(launchMode({"--self-test"}), LaunchMode::Normal);
}

namespace
{

struct Run {
    QProcess::ExitStatus exitStatus;
    int exitCode;
    QString out;
    QString err;
};

// What a launch of the case sees: private folders under HOME, a bus and a display only where
// the case gives one.
QProcessEnvironment tolvaneEnvironment(const QString& home, bool withDisplay,
                                       const QList<std::pair<QString, QString>>& variables)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_STATE_HOME", home + "/state");
    env.insert("XDG_RUNTIME_DIR", home);
    env.insert("TMPDIR", home);
    // Without a UTF-8 locale Qt warns on standard error, which the cases read; the locale is
    // not what they test.
    env.insert("LC_ALL", "C.UTF-8");
    // A case that wants a bus starts its own: an action must never reach the user's Tolvane.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    if (!withDisplay) {
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
    }
    for (const auto& [name, value] : variables)
        env.insert(name, value);
    return env;
}

Run runTolvane(const QStringList& arguments, const QString& home, bool withDisplay,
               const QList<std::pair<QString, QString>>& variables = {})
{
    QProcess process;
    const QProcessEnvironment env = tolvaneEnvironment(home, withDisplay, variables);
    process.setProcessEnvironment(env);
    process.start(TOLVANE_BINARY, arguments);
    if (!process.waitForFinished(60000))
        process.kill();
    return {process.exitStatus(), process.exitCode(),
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Connections of the case's own to an X server: every client slot it has, but FREE of them.
class XClients
{
public:
    XClients(const QString& display, int free)
    {
        const QByteArray name = display.toLocal8Bit();
        // libxcb writes each refusal's reason on standard error. Bounded, should none come.
        while (m_connections.size() < 4096) {
            xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
            if (xcb_connection_has_error(connection)) {
                xcb_disconnect(connection);
                break;
            }
            m_connections.push_back(connection);
        }
        for (int i = 0; i < free && !m_connections.empty(); ++i) {
            xcb_disconnect(m_connections.back());
            m_connections.pop_back();
        }
    }
    ~XClients()
    {
        for (xcb_connection_t* connection : m_connections)
            xcb_disconnect(connection);
    }
    XClients(const XClients&) = delete;
    XClients& operator=(const XClients&) = delete;

    qsizetype held() const { return static_cast<qsizetype>(m_connections.size()); }

private:
    std::vector<xcb_connection_t*> m_connections;
};

// The fewest clients the X server had at once since its first came, as its audit log (-audit 4)
// tells; -1 while none has come.
int fewestClientsSinceTheFirst(const QString& logFile)
{
    QFile log(logFile);
    if (!log.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression repeated(QStringLiteral("last message repeated (\\d+) times"));
    int clients = 0;
    int fewest = -1;
    int lastChange = 0;
    for (const QByteArray& line : log.readAll().split('\n')) {
        int change = 0;
        int times = 1;
        if (line.contains("AUDIT:") && line.contains(" connected from ")) {
            change = 1;
        } else if (line.contains("AUDIT:") && line.endsWith(" disconnected")) {
            change = -1;
        } else if (const QRegularExpressionMatch match = repeated.match(QString::fromLatin1(line));
                   match.hasMatch()) {
            change = lastChange;
            times = match.captured(1).toInt();
        }
        for (int i = 0; i < times && change != 0; ++i) {
            clients += change;
            if (fewest >= 0 || clients > 0)
                fewest = fewest < 0 ? clients : std::min(fewest, clients);
        }
        lastChange = change;
    }
    return fewest;
}

} // namespace

void LaunchTest::selfTestPrintsExactlyThreePassLines()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const Run run = runTolvane({"--self-test"}, home.path(), false);
    QCOMPARE(run.exitCode, 0);
    const QRegularExpression expected(
        "\\APASS: rename preserves values, rejects collisions/empty names; deletion persists "
        "and handles last preset\\.\n"
        "PASS: named preset persistence, all fields round-trip, trimmed names, replacement and "
        "invalid-input rejection\\.\n"
        "PASS: interval validation, toggle, autorepeat suppression, independent timers, "
        "disabled macro, Escape stop, no output after stop\\. Simulated counts: \\[(\\d+), "
        "(\\d+)\\]\\. No physical events emitted\\.\n\\z");
    const QRegularExpressionMatch match = expected.match(run.out);
    QVERIFY2(match.hasMatch(), qPrintable(run.out + run.err));
    QVERIFY(match.captured(1).toInt() >= 4);
    QVERIFY(match.captured(2).toInt() > 20);

    // The throw-away suite is gone and the user's own settings were never created.
    const QDir config(home.path() + "/config/tolvane");
    const QStringList left = config.entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
}

void LaunchTest::selfTestWinsAndNeedsNoDisplay()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // No display at all: a window system connection would fail the run.
    const Run run = runTolvane({"--ui-test", "x", "--self-test"}, home.path(), false);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.count("PASS: "), 3);
}

void LaunchTest::withoutADisplayItSaysSoAndExits_data()
{
    QTest::addColumn<QString>("display");        // empty: not set
    QTest::addColumn<QString>("waylandDisplay"); // empty: not set
    QTest::addColumn<QString>("reason");
    QTest::newRow("no display at all") << ""
                                       << ""
                                       << "DISPLAY is not set";
    QTest::newRow("a display that cannot be opened") << ":4711"
                                                     << ""
                                                     << "the display \":4711\" cannot be opened";
    QTest::newRow("a Wayland display that does not answer") << ""
                                                            << "wayland-4711"
                                                            << "DISPLAY is not set";
    QTest::newRow("neither answers") << ":4711"
                                     << "wayland-4711"
                                     << "the display \":4711\" cannot be opened";
}

void LaunchTest::withoutADisplayItSaysSoAndExits()
{
    QFETCH(QString, display);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, reason);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QList<std::pair<QString, QString>> variables;
    if (!display.isEmpty())
        variables.append({"DISPLAY", display});
    if (!waylandDisplay.isEmpty())
        variables.append({"WAYLAND_DISPLAY", waylandDisplay});
    const Run run = runTolvane({}, home.path(), false, variables);
    // A plain message and status 1, not the toolkit's abort.
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, "Tolvane needs an X display (or a Wayland session), and " + reason + ".\n");
    QCOMPARE(run.out, QString());
}

void LaunchTest::aFullXServerEndsTheLaunchWithStatusOne_data()
{
    QTest::addColumn<int>("freeSlots");
    // The check itself is refused.
    QTest::newRow("no client slot free") << 0;
    // The check takes the last slot and holds it: the toolkit's own connection is refused.
    QTest::newRow("only the check's slot free") << 1;
}

void LaunchTest::aFullXServerEndsTheLaunchWithStatusOne()
{
    QFETCH(int, freeSlots);
    XvfbServer server;
    QVERIFY(server.start({"-noreset", "-maxclients", "64"}));
    const XClients clients(server.display(), freeSlots);
    QVERIFY(clients.held() > 0);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const Run run = runTolvane({}, home.path(), false, {{"DISPLAY", server.display()}});
    // Not the toolkit's abort, and none of its advice to reinstall the program.
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(!run.err.contains("qt.qpa") && !run.err.contains("platform plugin"),
             qPrintable(run.err));
    // The X library may say why first; the last line is Tolvane's.
    const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty(), "nothing on standard error");
    QCOMPARE(lines.last(), "Tolvane needs an X display (or a Wayland session), and the display \"" +
                               server.display() + "\" cannot be opened.");
    QCOMPARE(run.out, QString());
}

void LaunchTest::theWindowOpensOnAnXServerThatResetsWhenItsLastClientLeaves()
{
    // Until the toolkit connects, the display check's connection is the server's one client: were
    // it to leave first, the toolkit's connection could come while the server resets, and be
    // dropped. Whether it comes then depends on the moment, so the case launches several times,
    // each on a new server whose first client is Tolvane's.
    for (int launch = 0; launch < 6; ++launch) {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        XvfbServer server;
        const QString log = home.path() + "/xvfb.log";
        server.setLogFile(log);
        QVERIFY(server.start({"-audit", "4"}));
        QProcess tolvane;
        tolvane.setProcessEnvironment(
            tolvaneEnvironment(home.path(), false, {{"DISPLAY", server.display()}}));
        tolvane.start(TOLVANE_BINARY, QStringList{});
        const auto stop = qScopeGuard([&tolvane] { stopProcess(tolvane); });
        // A launch that cannot open its window ends; one that does writes its status line.
        const QFileInfo status(home.path() + "/state/Tolvane-status.txt");
        QVERIFY(QTest::qWaitFor(
            [&] { return tolvane.state() == QProcess::NotRunning || QFileInfo(status).size() > 0; },
            60000));
        QVERIFY2(tolvane.state() == QProcess::Running,
                 qPrintable(QStringLiteral("launch %1 ended: %2")
                                .arg(launch)
                                .arg(QString::fromLocal8Bit(tolvane.readAllStandardError()))));
        // Connected only now, beside Tolvane's own connections, so the server does not reset.
        XUser user(server.display());
        QVERIFY(user.connected());
        QTRY_VERIFY_WITH_TIMEOUT(user.findWindow("Tolvane") != 0, 30000);
        // However the moments fell, the server was never left without a client of Tolvane's
        // on the way there, and so never reset under it.
        QVERIFY2(
            fewestClientsSinceTheFirst(log) > 0,
            qPrintable(QStringLiteral("launch %1 left the server without clients").arg(launch)));
    }
}

void LaunchTest::actionsComeInTheirOrderEachPresetNamedByTheNextArgument()
{
    using Kind = Action::Kind;
    const auto actions = commandLineActions({"tolvane", "--stop-all", "ignored", "--load-preset",
                                             "--toggle-click", "--toggle-click", "-toggle-click"});
    QVERIFY(actions);
    const QList<Action> expected{{.kind = Kind::StopAll, .preset = {}},
                                 {.kind = Kind::LoadPreset, .preset = "--toggle-click"},
                                 {.kind = Kind::ToggleClick, .preset = {}}};
    QCOMPARE(*actions, expected);
    QCOMPARE(commandLineActions({"tolvane", "--toggle-key-repeat", "--load-preset"}), std::nullopt);
}

void LaunchTest::withNoTolvaneRunningAnActionSaysSoAndStartsNothing_data()
{
    QTest::addColumn<bool>("withBus");
    QTest::newRow("no session bus") << false;
    QTest::newRow("a session bus where nobody owns the name") << true;
}

void LaunchTest::withNoTolvaneRunningAnActionSaysSoAndStartsNothing()
{
    QFETCH(bool, withBus);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    PrivateBus bus;
    QList<std::pair<QString, QString>> variables;
    if (withBus) {
        QVERIFY(bus.start());
        variables.append({"DBUS_SESSION_BUS_ADDRESS", bus.address()});
    }
    // No display either: the action needs none. Each launch ends with its connection to the bus
    // still being read, and says nothing more on its way out.
    for (const QStringList& arguments :
         {QStringList{"--toggle-key-repeat"}, QStringList{"--toggle-click"},
          QStringList{"--stop-all"}, QStringList{"--load-preset", "Evening"}}) {
        const Run run = runTolvane(arguments, home.path(), false, variables);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(run.err, "Tolvane is not running; start it first.\n");
        QCOMPARE(run.out, QString());
    }
    // Nothing was started: no socket, no settings, no status file, no folder.
    const QStringList left = QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
}

void LaunchTest::helpAndVersionPrintAndExitWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("version") << QStringList{"--version"}
                             << QStringLiteral("\\Atolvane \\d+\\.\\d+\\.\\d+\n\\z");
    QTest::newRow("help") << QStringList{"--help"}
                          << QStringLiteral("\\AUsage: tolvane .*\n  --self-test .*\n  --ui-test "
                                            ".*\n  --help .*\n  --version .*\n\\z");
    QTest::newRow("help beside an action")
        << QStringList{"--stop-all", "--help"} << QStringLiteral("\\AUsage: tolvane ");
}

void LaunchTest::helpAndVersionPrintAndExitWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Without a display a launch that went on to the window would fail with status 1.
    const Run run = runTolvane(arguments, home.path(), false);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    const QRegularExpression pattern(expected, QRegularExpression::DotMatchesEverythingOption);
    QVERIFY2(pattern.match(run.out).hasMatch(), qPrintable(run.out));
    // Nothing of the user's is created: no settings, no status file, no socket.
    const QStringList left = QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
}

void LaunchTest::aTestModeRunsWhateverElseIsOnTheLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstPass"); // how the mode's first PASS line starts

    const QString selfTest = QStringLiteral("PASS: rename preserves values");
    const QString uiTest = QStringLiteral("PASS: real auto-save handlers");
    QTest::newRow("self-test beside an action")
        << QStringList{"--self-test", "--stop-all"} << selfTest;
    QTest::newRow("self-test beside a preset to load, its name missing")
        << QStringList{"--self-test", "--load-preset"} << selfTest;
    QTest::newRow("self-test beside help and version")
        << QStringList{"--version", "--self-test", "--help"} << selfTest;
    QTest::newRow("ui-test beside help") << QStringList{"--ui-test", "--help"} << uiTest;
    QTest::newRow("ui-test beside an action and version")
        << QStringList{"--toggle-click", "--ui-test", "--version"} << uiTest;
    // Read by the toolkit, it would send the window to a display that is not there.
    QTest::newRow("ui-test beside the toolkit's own options")
        << QStringList{"--ui-test", "-platform", "xcb", "-display", ":4711"} << uiTest;
}

void LaunchTest::aTestModeRunsWhateverElseIsOnTheLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstPass);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // No display and no bus: the test modes need neither, and an action would find no Tolvane.
    const Run run =
        runTolvane(arguments, home.path(), false, {{"TOLVANE_PREVIEW_DIR", home.path()}});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.first().startsWith(firstPass), qPrintable(run.out));
    for (const QString& line : lines)
        QVERIFY2(line.startsWith("PASS: "), qPrintable(line));
    // The interface self-test leaves its preview; the headless one makes no image.
    QCOMPARE(QFileInfo::exists(home.path() + "/ui-preview.png"),
             firstPass.startsWith("PASS: real"));
}

QTEST_GUILESS_MAIN(LaunchTest)
#include "LaunchTest.moc"
