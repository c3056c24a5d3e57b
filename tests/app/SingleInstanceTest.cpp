// One Tolvane per user session, checked with the real program on a real X server (Xvfb): a
// second launch hands over to the running one, which brings its window to the front. Over a
// session bus of the test's own where a case has one, else through the private socket, and
// however each launch finds the bus, or loses it.

#include "LocalSocket.h"
#include "PrivateBus.h"
#include "XvfbTestMain.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <X11/Xlib.h>
#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Startup notification messages as the desktop's launcher sees them: client messages on the
// root window, 20 bytes each, the first of type _NET_STARTUP_INFO_BEGIN, joined up to a NUL.
class StartupMessages
{
public:
    explicit StartupMessages(const QString& display)
        : m_display(XOpenDisplay(display.toLocal8Bit().constData()))
    {
        if (!m_display)
            return;
        m_begin = XInternAtom(m_display, "_NET_STARTUP_INFO_BEGIN", False);
        m_more = XInternAtom(m_display, "_NET_STARTUP_INFO", False);
        XSelectInput(m_display, DefaultRootWindow(m_display), PropertyChangeMask);
        XSync(m_display, False);
    }
    ~StartupMessages()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool connected() const { return m_display; }

    // Every message completed so far.
    QStringList received()
    {
        while (m_display && XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type != ClientMessage || event.xclient.format != 8)
                continue;
            const Atom type = event.xclient.message_type;
            if (type != m_begin && type != m_more)
                continue;
            QByteArray& partial = m_partial[event.xclient.window];
            if (type == m_begin)
                partial.clear();
            const QByteArray chunk(event.xclient.data.b, 20);
            const qsizetype end = chunk.indexOf('\0');
            partial += end < 0 ? chunk : chunk.first(end);
            if (end >= 0)
                m_messages << QString::fromUtf8(m_partial.take(event.xclient.window));
        }
        return m_messages;
    }

private:
    Display* m_display;
    Atom m_begin = 0;
    Atom m_more = 0;
    QHash<Window, QByteArray> m_partial;
    QStringList m_messages;
};

const QString appId = QStringLiteral(TOLVANE_APP_ID);
const QString objectPath = QStringLiteral("/org/tolvane/Tolvane");

// The two ways a later launch reaches the running Tolvane, as rows of a case.
void addRoutes()
{
    QTest::addColumn<bool>("onBus");
    QTest::newRow("session bus") << true;
    QTest::newRow("private socket") << false;
}

// Lets a process stopped by a case go on, so that it can be ended.
void resume(QProcess& process)
{
    if (process.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(process.processId()), SIGCONT);
}

// How a launch finds the session bus: by the address it was given, where libdbus and sd-bus
// look without one ($XDG_RUNTIME_DIR/bus), or not at all.
enum class BusView { Address, DefaultPlace, NoBus };

// The file's inode: a status file replaced by anyone gets a new one.
ino_t inodeOf(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVANE_TEST_ASAN
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TOLVANE_TEST_ASAN)
constexpr bool builtWithAddressSanitizer = true;
#else
constexpr bool builtWithAddressSanitizer = false;
#endif

// How many calls a flood sends at most, in its 5 s. Built with the sanitizers, Tolvane reads each
// call many times slower, and a flood as large as the plain build's takes minutes to drain, far
// past the last call's patience.
const QString floodCalls =
    builtWithAddressSanitizer ? QStringLiteral("100000") : QStringLiteral("400000");

// AddressSanitizer keeps what is freed in quarantine (256 MiB of it), which would hide what the
// program itself holds.
QProcessEnvironment withSmallQuarantine(QProcessEnvironment env)
{
    if (builtWithAddressSanitizer) {
        const QString options = env.value("ASAN_OPTIONS");
        env.insert("ASAN_OPTIONS",
                   options + (options.isEmpty() ? "" : ":") + "quarantine_size_mb=1");
    }
    return env;
}

// Floods the Tolvane on the bus at ADDRESS from a process of its own, bounded in count and in
// time, and answers how many calls it sent; -1 unless its last call, which waits for the reply,
// was answered: it ends once every call before it has been taken or refused.
long flood(const QString& address, const QStringList& options)
{
    QProcess flood;
    flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    flood.start(TOLVANE_ACTIVATE_FLOOD, QStringList{address, appId, floodCalls, "5"} + options);
    if (!flood.waitForFinished(180000) || flood.exitStatus() != QProcess::NormalExit ||
        flood.exitCode() != 0)
        return -1;
    const long sent = flood.readAllStandardOutput().trimmed().toLong();
    qInfo("%ld calls sent", sent);
    return sent;
}

// The most memory the process has held resident, in MiB, from /proc.
qint64 peakResidentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
    }
    return -1;
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstanceTest(XvfbServer& server) : m_display(server.display()) {}

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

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
    void onlyUsableTokensOnTheBusBringTheWindowForward_data();
    void onlyUsableTokensOnTheBusBringTheWindowForward();
    void aNameOwnerThatNeverAnswersDoesNotHoldALaunch();
    void withoutAnAnsweringBusThePrivateSocketStandsIn_data();
    void withoutAnAnsweringBusThePrivateSocketStandsIn();
    void onlyAWellFormedRequestBringsTheWindowForward();
    void aRequestWithoutALineEndIsDroppedUnread();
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
    void aFloodOfActivateCallsRaisesTheWindowNowAndThen_data();
    void aFloodOfActivateCallsRaisesTheWindowNowAndThen();
    void aFloodOfActionsNeverPilesUp_data();
    void aFloodOfActionsNeverPilesUp();

private:
    // Starts this case's session bus, or leaves the case without one.
    void useRoute(bool onBus);
    // Starts this case's session bus listening where the standard libraries look for one.
    void useBusInTheDefaultPlace();
    QProcessEnvironment environment() const;
    // The environment of a launch that finds the case's bus in this way.
    QProcessEnvironment environment(BusView view, const QByteArray& startupId) const;
    QString statusPath() const { return m_home.filePath("state/Tolvane-status.txt"); }
    // Waits until the running Tolvane says its keyboard listener is ready, and answers the
    // status file's inode then.
    ino_t readyStatusFile() const;
    // Starts a later launch with the startup id, and checks that it ends with 0 once the running
    // Tolvane has taken it: the launch's feedback is ended from there.
    void handOver(const QProcessEnvironment& env, const QByteArray& startupId);
    QProcess* startTolvane(const QStringList& arguments = {}, const QProcessEnvironment& env = {});
    QString xdotool(const QStringList& arguments, const QString& display = {});
    QString socketPath() const { return m_home.filePath("runtime/tolvane.socket"); }
    // The folder in the temp folder that the sessions without a runtime folder share.
    QString sharedFolder() const
    {
        return m_home.filePath(QStringLiteral("tmp/tolvane-%1").arg(getuid()));
    }
    // Where the Tolvane of the X display :N listens in that folder.
    QString sharedSocketPath(const QString& display) const
    {
        return sharedFolder() + QStringLiteral("/x11-") + display.mid(1) +
               QStringLiteral(".socket");
    }
    // The environment of a launch of another session without a runtime folder, as su, some ssh
    // logins and containers give: its own display, home and settings, the same temp folder.
    QProcessEnvironment otherSession(const QString& display) const;
    // A second X server, started once for the cases that need two sessions.
    QString otherDisplay();
    // The test's own connection to the case's bus.
    QDBusConnection bus() const;
    // Whether a Tolvane is there for later launches to find: the name owned, or the socket made.
    bool running() const;
    // Calls Activate on the name's owner as any program of the session may; true when it
    // accepted the call.
    bool activate(const QVariantMap& platformData);
    // The first Tolvane's window on the display (the test's own unless named), once it is on
    // screen.
    QString waitForWindow(const QString& display = {});
    // Gives the focus to another program's window, and the running Tolvane a current time.
    void focusElsewhere(QProcess& other, const QString& window);
    // Sends one request to the running Tolvane and waits until it closes the connection.
    bool sendRequest(const QByteArray& request);

    QTemporaryDir m_home;
    const QString m_display;
    std::unique_ptr<XvfbServer> m_otherServer;
    QList<QProcess*> m_clients;
    std::unique_ptr<PrivateBus> m_bus;
};

void SingleInstanceTest::initTestCase()
{
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("needs xdotool");
}

void SingleInstanceTest::init()
{
    for (const char* folder : {"config", "state", "runtime", "tmp", "other"}) {
        QDir(m_home.filePath(folder)).removeRecursively();
        QDir().mkpath(m_home.filePath(folder));
    }
    QFile::setPermissions(m_home.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void SingleInstanceTest::cleanup()
{
    for (QProcess* client : m_clients) {
        client->kill();
        client->waitForFinished();
        delete client;
    }
    m_clients.clear();
    if (m_bus) {
        QDBusConnection::disconnectFromBus(QStringLiteral("test"));
        ::kill(static_cast<pid_t>(m_bus->processId()), SIGCONT);
        m_bus.reset();
    }
}

void SingleInstanceTest::useRoute(bool onBus)
{
    if (!onBus)
        return;
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY(m_bus->start());
    QVERIFY(bus().isConnected());
}

void SingleInstanceTest::useBusInTheDefaultPlace()
{
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY(m_bus->start("unix:path=" + m_home.filePath("runtime/bus")));
    QVERIFY(bus().isConnected());
}

QDBusConnection SingleInstanceTest::bus() const
{
    return QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("test"));
}

bool SingleInstanceTest::running() const
{
    if (m_bus)
        return bus().interface()->isServiceRegistered(appId);
    return QFileInfo::exists(socketPath());
}

bool SingleInstanceTest::activate(const QVariantMap& platformData)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        appId, objectPath, QStringLiteral("org.freedesktop.Application"),
        QStringLiteral("Activate"));
    call << platformData;
    return bus().call(call, QDBus::Block, 20000).type() == QDBusMessage::ReplyMessage;
}

QProcessEnvironment SingleInstanceTest::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
    env.insert("XDG_STATE_HOME", m_home.filePath("state"));
    env.insert("XDG_RUNTIME_DIR", m_home.filePath("runtime"));
    // Where the fallback runtime folder goes, never the temp folder a real Tolvane uses.
    env.insert("TMPDIR", m_home.filePath("tmp"));
    env.insert("TOLVANE_PREVIEW_DIR", m_home.path());
    env.remove("DESKTOP_STARTUP_ID");
    env.remove("XDG_ACTIVATION_TOKEN");
    if (m_bus)
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_bus->address());
    else
        env.remove("DBUS_SESSION_BUS_ADDRESS");
    return env;
}

QProcessEnvironment SingleInstanceTest::environment(BusView view, const QByteArray& startupId) const
{
    QProcessEnvironment env = environment();
    if (view != BusView::Address)
        env.remove("DBUS_SESSION_BUS_ADDRESS");
    if (!startupId.isEmpty())
        env.insert("DESKTOP_STARTUP_ID", startupId);
    return env;
}

ino_t SingleInstanceTest::readyStatusFile() const
{
    const QString ready = QStringLiteral("accessibility=true eventTap=true ready=true\n");
    const auto statusLine = [this] {
        QFile file(statusPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    return QTest::qWaitFor([&] { return statusLine() == ready; }, 20000) ? inodeOf(statusPath())
                                                                         : 0;
}

void SingleInstanceTest::handOver(const QProcessEnvironment& env, const QByteArray& startupId)
{
    StartupMessages messages(m_display);
    QVERIFY(messages.connected());
    QProcess* later = startTolvane({}, env);
    QVERIFY(later->waitForFinished(30000));
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(messages.received().contains("remove: ID=" + startupId), 20000);
}

QProcess* SingleInstanceTest::startTolvane(const QStringList& arguments,
                                           const QProcessEnvironment& env)
{
    auto* process = new QProcess;
    m_clients << process;
    process->setProcessEnvironment(env.isEmpty() ? environment() : env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(TOLVANE_BINARY, arguments);
    return process;
}

QProcessEnvironment SingleInstanceTest::otherSession(const QString& display) const
{
    QProcessEnvironment env = environment();
    env.remove("XDG_RUNTIME_DIR");
    env.insert("DISPLAY", display);
    env.insert("HOME", m_home.filePath("other"));
    env.insert("XDG_CONFIG_HOME", m_home.filePath("other/config"));
    env.insert("XDG_STATE_HOME", m_home.filePath("other/state"));
    return env;
}

QString SingleInstanceTest::otherDisplay()
{
    if (!m_otherServer) {
        m_otherServer = std::make_unique<XvfbServer>();
        if (!m_otherServer->start())
            return {};
    }
    return m_otherServer->display();
}

QString SingleInstanceTest::xdotool(const QStringList& arguments, const QString& display)
{
    QProcess process;
    QProcessEnvironment env = environment();
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    process.setProcessEnvironment(env);
    process.start("xdotool", arguments);
    process.waitForFinished();
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

QString SingleInstanceTest::waitForWindow(const QString& display)
{
    QString window;
    const auto found = [&] {
        window = xdotool({"search", "--onlyvisible", "--name", "^Tolvane$"}, display);
        return !window.isEmpty();
    };
    if (!QTest::qWaitFor(found, 20000))
        return {};
    return window;
}

void SingleInstanceTest::focusElsewhere(QProcess& other, const QString& window)
{
    other.setProcessEnvironment(environment());
    other.start("xmessage", {"-name", "elsewhere", "elsewhere"});
    QVERIFY(other.waitForStarted());
    QString elsewhere;
    QTRY_VERIFY_WITH_TIMEOUT(!(elsewhere = xdotool({"search", "--name", "^elsewhere$"})).isEmpty(),
                             20000);
    xdotool({"windowfocus", "--sync", elsewhere.split('\n').first()});
    QVERIFY(xdotool({"getwindowfocus"}) != window);
    // Without a window manager the server grants only focus requests newer than the last focus
    // change; the pointer passing over the window gives the running Tolvane a current time. It
    // moves wherever it was left: a move to where it already is never ends a --sync.
    xdotool({"mousemove", "--window", window, "21", "21"});
    xdotool({"mousemove", "--sync", "--window", window, "20", "20"});
}

bool SingleInstanceTest::sendRequest(const QByteArray& request)
{
    LocalSocket socket;
    if (!socket.connectTo(socketPath()) || !socket.write(request))
        return false;
    return QTest::qWaitFor([&] { return socket.peerHungUp(); }, 20000);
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

void SingleInstanceTest::onlyUsableTokensOnTheBusBringTheWindowForward_data()
{
    QTest::addColumn<QVariantMap>("platformData");
    QTest::newRow("a startup id with a space")
        << QVariantMap{{"desktop-startup-id", QStringLiteral("id with space")}};
    QTest::newRow("a token with a quote")
        << QVariantMap{{"activation-token", QStringLiteral("token\"quoted")}};
    QTest::newRow("a token far too long")
        << QVariantMap{{"activation-token", QString(401, QLatin1Char('a'))}};
    QTest::newRow("an empty startup id") << QVariantMap{{"desktop-startup-id", QString()}};
    QTest::newRow("a startup id that is no text") << QVariantMap{{"desktop-startup-id", 42}};
    QTest::newRow("a token that is bytes")
        << QVariantMap{{"activation-token", QByteArray("token")}};
}

void SingleInstanceTest::onlyUsableTokensOnTheBusBringTheWindowForward()
{
    QFETCH(QVariantMap, platformData);
    if (QStandardPaths::findExecutable("xmessage").isEmpty())
        QSKIP("needs xmessage as the other program");
    useRoute(true);
    QProcess* first = startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(running(), 20000);
    const QString window = waitForWindow();
    QVERIFY(!window.isEmpty());
    QProcess other;
    focusElsewhere(other, window);
    const QString elsewhere = xdotool({"getwindowfocus"});

    QVERIFY(!activate(platformData));
    QCOMPARE(xdotool({"getwindowfocus"}), elsewhere);
    // Keys of the platform's own that Tolvane does not know are no reason to refuse.
    QVERIFY(activate({{"org.example.unknown", 7}}));
    QTRY_COMPARE_WITH_TIMEOUT(xdotool({"getwindowfocus"}), window, 20000);
    QCOMPARE(first->state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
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

void SingleInstanceTest::onlyAWellFormedRequestBringsTheWindowForward()
{
    if (QStandardPaths::findExecutable("xmessage").isEmpty())
        QSKIP("needs xmessage as the other program");
    QProcess* first = startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath()), 20000);
    const QString window = waitForWindow();
    QVERIFY(!window.isEmpty());
    QProcess other;
    focusElsewhere(other, window);
    const QString elsewhere = xdotool({"getwindowfocus"});

    for (const QByteArray& request :
         {QByteArray("reopen now\n"), QByteArray("REOPEN\n"), QByteArray("reopen"),
          QByteArray("reopen \n"), QByteArray("reopen DESKTOP_STARTUP_ID=\n"),
          QByteArray("reopen DESKTOP_STARTUP_ID=a DESKTOP_STARTUP_ID=b\n"),
          QByteArray("reopen DISPLAY=:0\n"), QByteArray("reopen\nreopen\n").mid(6)}) {
        QVERIFY2(sendRequest(request), request.constData());
        QCOMPARE(xdotool({"getwindowfocus"}), elsewhere);
    }
    QVERIFY(sendRequest("reopen\n"));
    QTRY_COMPARE_WITH_TIMEOUT(xdotool({"getwindowfocus"}), window, 20000);
    QCOMPARE(first->state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
}

void SingleInstanceTest::aRequestWithoutALineEndIsDroppedUnread()
{
    QProcess* first = startTolvane();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPath()), 20000);
    QVERIFY(!waitForWindow().isEmpty());

    LocalSocket socket;
    QVERIFY(socket.connectTo(socketPath()));
    // Far more than any request: the running Tolvane hangs up instead of keeping it all.
    const QByteArray chunk(64 * 1024, 'x');
    for (int sent = 0; sent < 256 && socket.write(chunk); ++sent) {
    }
    QTRY_VERIFY_WITH_TIMEOUT(socket.peerHungUp(), 20000);

    QProcess* second = startTolvane();
    QVERIFY(second->waitForFinished(20000));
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
    QTest::addColumn<bool>("handsOver");
    QTest::newRow("another display") << QString() << false;
    QTest::newRow("the same display") << m_display << true;
    QTest::newRow("the same display with its screen") << m_display + ".0" << true;
    QTest::newRow("the same display through its local socket") << "unix" + m_display << true;
}

void SingleInstanceTest::withoutARuntimeFolderEachDisplayHasItsOwnTolvane()
{
    QFETCH(QString, display);
    QFETCH(bool, handsOver);
    if (display.isEmpty())
        display = otherDisplay();
    QVERIFY(!display.isEmpty());
    // Neither session has a bus address, nor a runtime folder where a bus would be found.
    QProcess* first = startTolvane({}, otherSession(m_display));
    QVERIFY(!waitForWindow().isEmpty());

    QProcessEnvironment env = otherSession(display);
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

void SingleInstanceTest::aFloodOfActivateCallsRaisesTheWindowNowAndThen_data()
{
    QTest::addColumn<bool>("noReply");
    QTest::newRow("replies wanted") << false;
    // The bus then has no limit on the calls on their way.
    QTest::newRow("no reply wanted") << true;
}

void SingleInstanceTest::aFloodOfActivateCallsRaisesTheWindowNowAndThen()
{
    QFETCH(bool, noReply);
    useRoute(true);
    QProcess* running = startTolvane({}, withSmallQuarantine(environment()));
    QVERIFY(!waitForWindow().isEmpty());
    QVERIFY(readyStatusFile() != 0);
    StartupMessages messages(m_display);
    QVERIFY(messages.connected());

    // Enough calls to bury a Tolvane that keeps each one.
    QVERIFY(flood(m_bus->address(), noReply ? QStringList{"--no-reply"} : QStringList{}) > 0);

    // A later launch is answered.
    handOver(environment(BusView::Address, "after-the-flood_TIME1"), "after-the-flood_TIME1");
    const QStringList ended = messages.received();
    const auto raises = std::count_if(ended.begin(), ended.end(), [](const QString& message) {
        return message.startsWith("remove: ID=flood-");
    });
    qInfo("%lld raises", static_cast<long long>(raises));
    // A few a second while the flood lasts, not one a call.
    QVERIFY2(raises < 100, qPrintable(QString::number(raises)));
    const qint64 peak = peakResidentMiB(running->processId());
    qInfo("peak resident memory %lld MiB", static_cast<long long>(peak));
    // Generous: the calls must not pile up (one that kept each grew by hundreds of MiB).
    QVERIFY2(peak > 0 && peak < 120, qPrintable(QString::number(peak)));
    QCOMPARE(running->state(), QProcess::Running);
}

void SingleInstanceTest::aFloodOfActionsNeverPilesUp_data()
{
    aFloodOfActivateCallsRaisesTheWindowNowAndThen_data();
}

void SingleInstanceTest::aFloodOfActionsNeverPilesUp()
{
    QFETCH(bool, noReply);
    useRoute(true);
    QProcess* running = startTolvane({}, withSmallQuarantine(environment()));
    QVERIFY(!waitForWindow().isEmpty());
    QVERIFY(readyStatusFile() != 0);

    // Those beyond the few waiting are refused, not kept.
    QStringList options{"--action=stop-all"};
    if (noReply)
        options << "--no-reply";
    QVERIFY(flood(m_bus->address(), options) > 0);
    const qint64 peak = peakResidentMiB(running->processId());
    qInfo("peak resident memory %lld MiB", static_cast<long long>(peak));
    QVERIFY2(peak > 0 && peak < 120, qPrintable(QString::number(peak)));
    // The command line is answered after it.
    QProcess* later = startTolvane({"--toggle-click"});
    QVERIFY(later->waitForFinished(20000));
    QCOMPARE(later->exitCode(), 0);
    QCOMPARE(running->state(), QProcess::Running);
}

TOLVANE_XVFB_TEST_MAIN(SingleInstanceTest, QCoreApplication)
#include "SingleInstanceTest.moc"
