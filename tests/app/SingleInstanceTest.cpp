// One Tolvane per user session, checked with the real program on a real X server (Xvfb): a
// second launch hands over to the running one, which brings its window to the front. Over a
// session bus of the test's own where a case has one, else through the private socket, and
// however each launch finds the bus, or loses it.

#include "LocalSocket.h"
#include "SessionFixture.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

class SingleInstanceTest : public QObject, protected SessionFixture
{
    Q_OBJECT
public:
    explicit SingleInstanceTest(XvfbServer& server) : SessionFixture(server.display()) {}

private Q_SLOTS:
    void initTestCase();
    void init() { initSession(); }
    void cleanup() { cleanupSession(); }

    void aSecondLaunchBringsTheRunningWindowForwardAndExits_data() { addRoutes(); }
    void aSecondLaunchBringsTheRunningWindowForwardAndExits();
    void aKilledTolvaneDoesNotStopTheNextLaunch_data() { addRoutes(); }
    void aKilledTolvaneDoesNotStopTheNextLaunch();
    void launchesAtTheSameInstantLeaveOneRunning_data() { addRoutes(); }
    void launchesAtTheSameInstantLeaveOneRunning();
    void theInterfaceSelfTestRunsBesideARunningTolvane_data() { addRoutes(); }
    void theInterfaceSelfTestRunsBesideARunningTolvane();
    void aSecondLaunchHandsTheLaunchersStartupIdOver_data();
    void aSecondLaunchHandsTheLaunchersStartupIdOver();
    void aNameOwnerThatNeverAnswersDoesNotHoldALaunch();
    void withoutAnAnsweringBusThePrivateSocketStandsIn_data();
    void withoutAnAnsweringBusThePrivateSocketStandsIn();
    void aRuntimeFolderOthersMayWriteIsNotUsed_data();
    void aRuntimeFolderOthersMayWriteIsNotUsed();
    void withoutARuntimeFolderEachDisplayHasItsOwnTolvane_data();
    void withoutARuntimeFolderEachDisplayHasItsOwnTolvane();
    void anEarlierTolvaneWithoutARuntimeFolderIsReachedFromItsDisplayOnly_data();
    void anEarlierTolvaneWithoutARuntimeFolderIsReachedFromItsDisplayOnly();
    void aSettingsPathThatIsNoFileNeverHangsTheLaunch_data();
    void aSettingsPathThatIsNoFileNeverHangsTheLaunch();
    void oneTolvaneHoweverEachLaunchFindsTheBus_data();
    void oneTolvaneHoweverEachLaunchFindsTheBus();
    void theRunningTolvaneOutlivesItsBus();
    void anActionCommandOnTheBusSaysOnlyItsOutcome_data();
    void anActionCommandOnTheBusSaysOnlyItsOutcome();
};

void SingleInstanceTest::initTestCase()
{
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("needs xdotool");
}

void SingleInstanceTest::aSecondLaunchBringsTheRunningWindowForwardAndExits()
{
    QFETCH(bool, onBus);
    useRoute(onBus);
    QProcess* first = startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(running(), 20000);
    const QString window = waitForWindow();
    QVERIFY(!window.isEmpty());
    // Beside the name, the socket: a launch that sees no bus finds the running Tolvane there.
    QVERIFY(QFileInfo::exists(socketPath()));
    // Only this user may talk to the running Tolvane.
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                        QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(socketPath()).permissions() & others, QFileDevice::Permissions());

    // Another program takes the focus.
    if (QStandardPaths::findExecutable("xmessage").isEmpty())
        QSKIP("needs xmessage as the other program");
    QProcess xmessage;
    focusElsewhere(xmessage, window);

    QProcess* second = startTolvane();
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    QTRY_COMPARE_WITH_TIMEOUT(xdotool({"getwindowfocus"}), window, 20000);
    QCOMPARE(xdotool({"search", "--onlyvisible", "--name", "^Tolvane$"}), window);

    xmessage.kill();
    xmessage.waitForFinished();
}

void SingleInstanceTest::aKilledTolvaneDoesNotStopTheNextLaunch()
{
    QFETCH(bool, onBus);
    useRoute(onBus);
    QProcess* first = startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(running(), 20000);
    first->kill();
    QVERIFY(first->waitForFinished());
    // The bus lets the name go with its owner; the socket file stays behind.
    if (!onBus)
        QVERIFY(QFileInfo::exists(socketPath()));

    QProcess* next = startTolvane();
    // It becomes the running Tolvane instead of handing over to nobody: its window comes up.
    QVERIFY(!waitForWindow().isEmpty());
    QCOMPARE(next->state(), QProcess::Running);
    QProcess* third = startTolvane();
    QVERIFY(third->waitForFinished(20000));
    QCOMPARE(third->exitCode(), 0);
    QCOMPARE(next->state(), QProcess::Running);
}

void SingleInstanceTest::launchesAtTheSameInstantLeaveOneRunning()
{
    QFETCH(bool, onBus);
    useRoute(onBus);
    QList<QProcess*> launches;
    for (int launch = 0; launch < 4; ++launch)
        launches << startTolvane();
    const auto ended = [&] {
        return static_cast<int>(
            std::count_if(launches.begin(), launches.end(), [](QProcess* launch) {
                return launch->state() == QProcess::NotRunning;
            }));
    };
    QTRY_COMPARE_WITH_TIMEOUT(ended(), 3, 60000);
    for (QProcess* launch : launches) {
        if (launch->state() == QProcess::NotRunning)
            QCOMPARE(launch->exitCode(), 0);
    }
    QVERIFY(!waitForWindow().isEmpty());
    QCOMPARE(xdotool({"search", "--onlyvisible", "--name", "^Tolvane$"}).split('\n').size(), 1);
    QVERIFY(running());
    // The one left is the running Tolvane for a launch after them too.
    QProcess* later = startTolvane();
    QVERIFY(later->waitForFinished(20000));
    QCOMPARE(later->exitCode(), 0);
    QCOMPARE(ended(), 3);
}

void SingleInstanceTest::theInterfaceSelfTestRunsBesideARunningTolvane()
{
    QFETCH(bool, onBus);
    useRoute(onBus);
    startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(running(), 20000);
    const ino_t status = readyStatusFile();
    QVERIFY(status != 0);
    // Off screen, as the self-test chooses for itself.
    QProcessEnvironment env = environment();
    env.remove("QT_QPA_PLATFORM");
    QProcess* check = startTolvane({"--ui-test"}, env);
    QVERIFY(check->waitForFinished(60000));
    QCOMPARE(check->exitCode(), 0);
    QVERIFY(check->readAllStandardOutput().startsWith("PASS: "));
    // The status file is the running Tolvane's.
    QCOMPARE(inodeOf(statusPath()), status);
}

void SingleInstanceTest::aSecondLaunchHandsTheLaunchersStartupIdOver_data()
{
    QTest::addColumn<bool>("onBus");
    QTest::addColumn<QString>("startupId");       // empty: not set
    QTest::addColumn<QString>("activationToken"); // empty: not set
    QTest::addColumn<QString>("used");            // what the window and the message carry
    struct Case {
        const char* name;
        QString startupId;
        QString activationToken;
        QString used;
    };
    const Case cases[] = {
        {.name = "X startup id",
         .startupId = "tolvane-test-1_TIME1234",
         .activationToken = "",
         .used = "tolvane-test-1_TIME1234"},
        {.name = "Wayland activation token only",
         .startupId = "",
         .activationToken = "gnome-shell/Tolvane/42-0-host_TIME77",
         .used = "gnome-shell/Tolvane/42-0-host_TIME77"},
        {.name = "both, the startup id wins",
         .startupId = "tolvane-test-2_TIME99",
         .activationToken = "token-2",
         .used = "tolvane-test-2_TIME99"},
        {.name = "a long one",
         .startupId = QString(300, QLatin1Char('a')),
         .activationToken = "",
         .used = QString(300, QLatin1Char('a'))},
    };
    for (const bool onBus : {true, false}) {
        for (const Case& row : cases)
            QTest::addRow("%s: %s", onBus ? "session bus" : "private socket", row.name)
                << onBus << row.startupId << row.activationToken << row.used;
    }
}

void SingleInstanceTest::aSecondLaunchHandsTheLaunchersStartupIdOver()
{
    QFETCH(bool, onBus);
    QFETCH(QString, startupId);
    QFETCH(QString, activationToken);
    QFETCH(QString, used);
    useRoute(onBus);
    QProcess* first = startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(running(), 20000);
    const QString window = waitForWindow();
    QVERIFY(!window.isEmpty());
    StartupMessages messages(m_display);
    QVERIFY(messages.connected());

    QProcessEnvironment env = environment();
    if (!startupId.isEmpty())
        env.insert("DESKTOP_STARTUP_ID", startupId);
    if (!activationToken.isEmpty())
        env.insert("XDG_ACTIVATION_TOKEN", activationToken);
    QProcess* second = startTolvane({}, env);
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);

    // The running window carries the launch's id, and the launch's feedback is ended.
    const auto startupIdOnWindow = [&] {
        QProcess xprop;
        xprop.setProcessEnvironment(environment());
        xprop.start("xprop", {"-id", window, "_NET_STARTUP_ID"});
        xprop.waitForFinished();
        return QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    };
    QTRY_COMPARE_WITH_TIMEOUT(startupIdOnWindow(),
                              "_NET_STARTUP_ID(UTF8_STRING) = \"" + used + "\"", 20000);
    QTRY_VERIFY_WITH_TIMEOUT(messages.received().contains("remove: ID=" + used), 20000);
    QCOMPARE(first->state(), QProcess::Running);
}

void SingleInstanceTest::aNameOwnerThatNeverAnswersDoesNotHoldALaunch()
{
    useRoute(true);
    QProcess* first = startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(running(), 20000);
    QVERIFY(!waitForWindow().isEmpty());
    const ino_t socket = inodeOf(socketPath());
    QVERIFY(socket != 0);
    // Stopped, it keeps the name and takes no call.
    QCOMPARE(::kill(static_cast<pid_t>(first->processId()), SIGSTOP), 0);
    const auto resumeFirst = qScopeGuard([first] { resume(*first); });

    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(TOLVANE_BINARY);
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(second.readAllStandardError().contains("running already, but it does not answer"));
    // Nor does it listen in the running one's place.
    QCOMPARE(inodeOf(socketPath()), socket);

    resume(*first);
    QProcess* third = startTolvane();
    QVERIFY(third->waitForFinished(20000));
    QCOMPARE(third->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
}

void SingleInstanceTest::withoutAnAnsweringBusThePrivateSocketStandsIn_data()
{
    QTest::addColumn<QString>("address"); // "private": the case's own bus, stopped
    QTest::newRow("no bus named") << "";
    QTest::newRow("nobody listens there") << "unix:path=" + m_home.filePath("runtime/no-bus-here");
    QTest::newRow("an abstract name nobody has") << "unix:abstract=/tolvane-test/no-bus-here";
    QTest::newRow("a transport nobody serves") << "tcp:host=127.0.0.1,port=1";
    QTest::newRow("not an address") << "no address at all";
    QTest::newRow("a daemon that does not answer") << "private";
}

void SingleInstanceTest::withoutAnAnsweringBusThePrivateSocketStandsIn()
{
    QFETCH(QString, address);
    QProcessEnvironment env = environment();
    if (address == "private") {
        useRoute(true);
        env = environment();
        QCOMPARE(::kill(static_cast<pid_t>(m_bus->processId()), SIGSTOP), 0);
    } else if (!address.isEmpty()) {
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    }
    QProcess* first = startTolvane({}, env);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath()), 30000);
    QVERIFY(!waitForWindow().isEmpty());
    QProcess* second = startTolvane({}, env);
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
}

void SingleInstanceTest::aRuntimeFolderOthersMayWriteIsNotUsed_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("writable by everyone, like /tmp") << "shared";
    QTest::newRow("owned by another user") << "foreign";
}

void SingleInstanceTest::aRuntimeFolderOthersMayWriteIsNotUsed()
{
    QFETCH(QString, folder);
    const QString runtime = m_home.filePath("runtime");
    if (folder == "shared") {
        QCOMPARE(chmod(QFile::encodeName(runtime).constData(), 01777), 0);
    } else if (getuid() != 0 || chown(QFile::encodeName(runtime).constData(), 65534, 65534) != 0) {
        QSKIP("making a folder another user's needs root");
    }
    // Someone else listens where the running Tolvane would.
    LocalSocket intruder;
    QVERIFY(intruder.listen(socketPath()));

    QProcess* tolvane = startTolvane();
    // As without a runtime folder: in the temp folder, for this display.
    const QString fallback = sharedSocketPath(m_display);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(fallback), 20000);
    QVERIFY(!waitForWindow().isEmpty());
    QCOMPARE(tolvane->state(), QProcess::Running);
    QVERIFY(!intruder.hasPendingConnection());
    const QFileInfo fallbackFolder(QFileInfo(fallback).path());
    QCOMPARE(fallbackFolder.ownerId(), getuid());
    QCOMPARE(fallbackFolder.permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                  QFile::WriteOther | QFile::ExeOther),
             QFileDevice::Permissions());
    intruder.close();
    QCOMPARE(chown(QFile::encodeName(runtime).constData(), getuid(), getgid()), 0);
}

void SingleInstanceTest::withoutARuntimeFolderEachDisplayHasItsOwnTolvane_data()
{
    QTest::addColumn<QString>("display"); // the second session's; empty: another X server
    QTest::addColumn<bool>("sharedRuntime");
    QTest::addColumn<bool>("handsOver");
    struct Case {
        const char* name;
        QString display;
        // A runtime folder that anyone may write, and a bus of this user's listening there,
        // in place of none.
        bool sharedRuntime;
        bool handsOver;
    };
    const Case cases[] = {
        {.name = "another display", .display = {}, .sharedRuntime = false, .handsOver = false},
        {.name = "another display, a bus in a runtime folder anyone may write",
         .display = {},
         .sharedRuntime = true,
         .handsOver = false},
        {.name = "the same display",
         .display = m_display,
         .sharedRuntime = false,
         .handsOver = true},
        {.name = "the same display with its screen",
         .display = m_display + ".0",
         .sharedRuntime = false,
         .handsOver = true},
        // Debian 12's Xlib also reads "unix:N" as the local socket; Debian 13's no longer does.
        {.name = "the same display through its local socket",
         .display = "unix/" + m_display,
         .sharedRuntime = false,
         .handsOver = true},
        {.name = "the same display, a bus in a runtime folder anyone may write",
         .display = m_display,
         .sharedRuntime = true,
         .handsOver = true},
    };
    for (const Case& row : cases)
        QTest::newRow(row.name) << row.display << row.sharedRuntime << row.handsOver;
}

void SingleInstanceTest::withoutARuntimeFolderEachDisplayHasItsOwnTolvane()
{
    QFETCH(QString, display);
    QFETCH(bool, sharedRuntime);
    QFETCH(bool, handsOver);
    if (display.isEmpty())
        display = otherDisplay();
    QVERIFY(!display.isEmpty());
    // Neither session has a bus address, nor a runtime folder of its own where a bus would be
    // found.
    const QString sharedRuntimeFolder = m_home.filePath("other/runtime");
    const auto withRuntime = [&](QProcessEnvironment env) {
        if (sharedRuntime)
            env.insert("XDG_RUNTIME_DIR", sharedRuntimeFolder);
        return env;
    };
    if (sharedRuntime) {
        QVERIFY(QDir().mkpath(sharedRuntimeFolder));
        QCOMPARE(chmod(QFile::encodeName(sharedRuntimeFolder).constData(), 01777), 0);
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY(m_bus->start("unix:path=" + sharedRuntimeFolder + "/bus"));
    }
    QProcess* first = startTolvane({}, withRuntime(otherSession(m_display)));
    QVERIFY(!waitForWindow().isEmpty());

    QProcessEnvironment env = withRuntime(otherSession(display));
    env.insert("HOME", m_home.filePath("other/second"));
    env.insert("XDG_CONFIG_HOME", m_home.filePath("other/second/config"));
    env.insert("XDG_STATE_HOME", m_home.filePath("other/second/state"));
    QProcess* second = startTolvane({}, env);
    if (handsOver) {
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitCode(), 0);
    } else {
        QVERIFY(!waitForWindow(display).isEmpty());
        QCOMPARE(second->state(), QProcess::Running);
        // A later launch of that session finds its own.
        QProcess* third = startTolvane({}, env);
        QVERIFY(third->waitForFinished(30000));
        QCOMPARE(third->exitCode(), 0);
        QCOMPARE(second->state(), QProcess::Running);
        QVERIFY(QFileInfo::exists(sharedSocketPath(display)));
    }
    QCOMPARE(first->state(), QProcess::Running);
    // Each display's socket in a folder of this user's alone.
    QVERIFY(QFileInfo::exists(sharedSocketPath(m_display)));
    const QFileInfo folder(sharedFolder());
    QCOMPARE(folder.ownerId(), getuid());
    QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                     QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFileDevice::Permissions());
}

void SingleInstanceTest::anEarlierTolvaneWithoutARuntimeFolderIsReachedFromItsDisplayOnly_data()
{
    QTest::addColumn<bool>("sameDisplay");
    QTest::newRow("from its display") << true;
    QTest::newRow("from another display") << false;
}

void SingleInstanceTest::anEarlierTolvaneWithoutARuntimeFolderIsReachedFromItsDisplayOnly()
{
    QFETCH(bool, sameDisplay);
    const QString display = sameDisplay ? m_display : otherDisplay();
    QVERIFY(!display.isEmpty());
    // Earlier versions listened in the shared folder under one name, whatever their display:
    // one whose runtime folder is that folder listens there too.
    QVERIFY(QDir().mkpath(sharedFolder()));
    QVERIFY(QFile::setPermissions(sharedFolder(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment earlierEnv = environment();
    earlierEnv.insert("XDG_RUNTIME_DIR", sharedFolder());
    QProcess* earlier = startTolvane({}, earlierEnv);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(sharedFolder() + "/tolvane.socket"), 20000);
    QVERIFY(!waitForWindow().isEmpty());

    const QProcessEnvironment later = otherSession(display);
    QProcess* action = startTolvane({"--toggle-click"}, later);
    QVERIFY(action->waitForFinished(30000));
    // 3: no Tolvane runs in that session.
    QCOMPARE(action->exitCode(), sameDisplay ? 0 : 3);
    if (sameDisplay) {
        QProcessEnvironment launch = later;
        launch.insert("DESKTOP_STARTUP_ID", "later-launch_TIME1");
        handOver(launch, "later-launch_TIME1");
    } else {
        QProcess* other = startTolvane({}, later);
        QVERIFY(!waitForWindow(display).isEmpty());
        QCOMPARE(other->state(), QProcess::Running);
    }
    QCOMPARE(earlier->state(), QProcess::Running);
}

void SingleInstanceTest::aSettingsPathThatIsNoFileNeverHangsTheLaunch_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("settings file") << "config/tolvane/settings.json";
    QTest::newRow("status file") << "state/Tolvane-status.txt";
}

void SingleInstanceTest::aSettingsPathThatIsNoFileNeverHangsTheLaunch()
{
    QFETCH(QString, path);
    const QString fifo = m_home.filePath(path);
    QVERIFY(QDir().mkpath(QFileInfo(fifo).path()));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    QProcess* first = startTolvane();
    // The window comes up with the defaults, and later launches hand over to it.
    QVERIFY(!waitForWindow().isEmpty());
    QProcess* second = startTolvane();
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
}

void SingleInstanceTest::oneTolvaneHoweverEachLaunchFindsTheBus_data()
{
    QTest::addColumn<BusView>("first");
    QTest::addColumn<BusView>("second");
    struct Case {
        const char* name;
        BusView first;
        BusView second;
    };
    const Case cases[] = {
        {.name = "both by address", .first = BusView::Address, .second = BusView::Address},
        {.name = "the first in the default place, the second by address",
         .first = BusView::DefaultPlace,
         .second = BusView::Address},
        {.name = "the first by address, the second in the default place",
         .first = BusView::Address,
         .second = BusView::DefaultPlace},
        {.name = "both in the default place",
         .first = BusView::DefaultPlace,
         .second = BusView::DefaultPlace},
        {.name = "only the first", .first = BusView::Address, .second = BusView::NoBus},
        {.name = "only the second", .first = BusView::NoBus, .second = BusView::Address},
        {.name = "neither", .first = BusView::NoBus, .second = BusView::NoBus},
    };
    for (const Case& row : cases)
        QTest::newRow(row.name) << row.first << row.second;
}

void SingleInstanceTest::oneTolvaneHoweverEachLaunchFindsTheBus()
{
    QFETCH(BusView, first);
    QFETCH(BusView, second);
    // One bus for the session, in the default place when a launch looks there.
    if (first == BusView::DefaultPlace || second == BusView::DefaultPlace)
        useBusInTheDefaultPlace();
    else if (first == BusView::Address || second == BusView::Address)
        useRoute(true);
    QProcess* running = startTolvane({}, environment(first, {}));
    const QString window = waitForWindow();
    QVERIFY(!window.isEmpty());
    const ino_t status = readyStatusFile();
    QVERIFY(status != 0);

    handOver(environment(second, "second-launch_TIME1"), "second-launch_TIME1");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(running->state(), QProcess::Running);
    QCOMPARE(xdotool({"search", "--onlyvisible", "--name", "^Tolvane$"}), window);
    // The status file is the running Tolvane's: a launch that hands over never writes it.
    QCOMPARE(inodeOf(statusPath()), status);
}

void SingleInstanceTest::theRunningTolvaneOutlivesItsBus()
{
    useRoute(true);
    QProcess* running = startTolvane();
    const QString window = waitForWindow();
    QVERIFY(!window.isEmpty());
    const ino_t status = readyStatusFile();
    QVERIFY(status != 0);
    const QProcessEnvironment onTheDeadBus = environment(BusView::Address, "dead-bus_TIME1");
    QDBusConnection::disconnectFromBus(QStringLiteral("test"));
    m_bus->kill();

    // A launch on the address that no longer answers, then one on the session's next bus.
    handOver(onTheDeadBus, "dead-bus_TIME1");
    if (QTest::currentTestFailed())
        return;
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY(m_bus->start());
    handOver(environment(BusView::Address, "next-bus_TIME2"), "next-bus_TIME2");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(running->state(), QProcess::Running);
    QCOMPARE(xdotool({"search", "--onlyvisible", "--name", "^Tolvane$"}), window);
    QCOMPARE(inodeOf(statusPath()), status);
}

void SingleInstanceTest::anActionCommandOnTheBusSaysOnlyItsOutcome_data()
{
    QTest::addColumn<bool>("tolvaneRuns");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("none running") << false << 3 << "Tolvane is not running; start it first.\n";
    QTest::newRow("one running") << true << 0 << "";
}

void SingleInstanceTest::anActionCommandOnTheBusSaysOnlyItsOutcome()
{
    QFETCH(bool, tolvaneRuns);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    useRoute(true);
    if (tolvaneRuns) {
        startTolvane();
        QTRY_VERIFY_WITH_TIMEOUT(running(), 20000);
    }
    // Whatever the command leaves for the end of its process is left many times over.
    for (int command = 0; command < 8; ++command) {
        QProcess stopAll;
        stopAll.setProcessEnvironment(environment());
        stopAll.start(TOLVANE_BINARY, {"--stop-all"});
        QVERIFY(stopAll.waitForFinished(30000));
        QCOMPARE(stopAll.exitCode(), exitCode);
        QCOMPARE(QString::fromUtf8(stopAll.readAllStandardError()), said);
        QCOMPARE(stopAll.readAllStandardOutput(), QByteArray());
    }
}

TOLVANE_XVFB_TEST_MAIN(SingleInstanceTest, QCoreApplication)
#include "SingleInstanceTest.moc"
