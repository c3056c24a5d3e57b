#include "SessionFixture.h"

#include "LocalSocket.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <X11/Xlib.h>
#include <csignal>
#include <sys/stat.h>

StartupMessages::StartupMessages(const QString& display)
    : m_display(XOpenDisplay(display.toLocal8Bit().constData()))
{
    if (!m_display)
        return;
    m_begin = XInternAtom(m_display, "_NET_STARTUP_INFO_BEGIN", False);
    m_more = XInternAtom(m_display, "_NET_STARTUP_INFO", False);
    XSelectInput(m_display, DefaultRootWindow(m_display), PropertyChangeMask);
    XSync(m_display, False);
}

StartupMessages::~StartupMessages()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QStringList StartupMessages::received()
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

void resume(QProcess& process)
{
    if (process.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(process.processId()), SIGCONT);
}

ino_t inodeOf(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

SessionFixture::~SessionFixture()
{
    cleanupSession();
}

void SessionFixture::initSession()
{
    for (const char* folder : {"home", "config", "state", "runtime", "tmp", "other"}) {
        QDir(m_home.filePath(folder)).removeRecursively();
        QDir().mkpath(m_home.filePath(folder));
    }
    QFile::setPermissions(m_home.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void SessionFixture::cleanupSession()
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

void SessionFixture::useRoute(bool onBus)
{
    if (!onBus)
        return;
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY(m_bus->start());
    QVERIFY(bus().isConnected());
}

void SessionFixture::useBusInTheDefaultPlace()
{
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY(m_bus->start("unix:path=" + m_home.filePath("runtime/bus")));
    QVERIFY(bus().isConnected());
}

QDBusConnection SessionFixture::bus() const
{
    return QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("test"));
}

bool SessionFixture::running() const
{
    if (m_bus)
        return bus().interface()->isServiceRegistered(appId);
    return QFileInfo::exists(socketPath());
}

bool SessionFixture::activate(const QVariantMap& platformData)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        appId, objectPath, QStringLiteral("org.freedesktop.Application"),
        QStringLiteral("Activate"));
    call << platformData;
    return bus().call(call, QDBus::Block, 20000).type() == QDBusMessage::ReplyMessage;
}

QProcessEnvironment SessionFixture::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    // The test's X server alone: never the compositor of the session the test runs in, nor its
    // keyboards, which a Wayland session's Tolvane would read.
    env.remove("WAYLAND_DISPLAY");
    env.remove("TOLVANE_BACKEND");
    env.insert("HOME", m_home.filePath("home"));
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

QProcessEnvironment SessionFixture::environment(BusView view, const QByteArray& startupId) const
{
    QProcessEnvironment env = environment();
    if (view != BusView::Address)
        env.remove("DBUS_SESSION_BUS_ADDRESS");
    if (!startupId.isEmpty())
        env.insert("DESKTOP_STARTUP_ID", startupId);
    return env;
}

ino_t SessionFixture::readyStatusFile() const
{
    const QString ready = QStringLiteral("accessibility=true eventTap=true ready=true\n");
    const auto statusLine = [this] {
        QFile file(statusPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    return QTest::qWaitFor([&] { return statusLine() == ready; }, 20000) ? inodeOf(statusPath())
                                                                         : 0;
}

void SessionFixture::handOver(const QProcessEnvironment& env, const QByteArray& startupId)
{
    StartupMessages messages(m_display);
    QVERIFY(messages.connected());
    QProcess* later = startTolvane({}, env);
    QVERIFY(later->waitForFinished(30000));
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(messages.received().contains("remove: ID=" + startupId), 20000);
}

QProcess* SessionFixture::startTolvane(const QStringList& arguments, const QProcessEnvironment& env)
{
    auto* process = new QProcess;
    m_clients << process;
    process->setProcessEnvironment(env.isEmpty() ? environment() : env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(TOLVANE_BINARY, arguments);
    return process;
}

QProcessEnvironment SessionFixture::otherSession(const QString& display) const
{
    QProcessEnvironment env = environment();
    env.remove("XDG_RUNTIME_DIR");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert("DISPLAY", display);
    env.insert("HOME", m_home.filePath("other"));
    env.insert("XDG_CONFIG_HOME", m_home.filePath("other/config"));
    env.insert("XDG_STATE_HOME", m_home.filePath("other/state"));
    return env;
}

QString SessionFixture::otherDisplay()
{
    if (!m_otherServer) {
        m_otherServer = std::make_unique<XvfbServer>();
        if (!m_otherServer->start())
            return {};
    }
    return m_otherServer->display();
}

QString SessionFixture::xdotool(const QStringList& arguments, const QString& display)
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

QString SessionFixture::waitForWindow(const QString& display)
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

void SessionFixture::focusElsewhere(QProcess& other, const QString& window)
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

bool SessionFixture::sendRequest(const QByteArray& request)
{
    LocalSocket socket;
    if (!socket.connectTo(socketPath()) || !socket.write(request) || !socket.finishWriting())
        return false;
    return QTest::qWaitFor([&] { return socket.peerHungUp(); }, 20000);
}
