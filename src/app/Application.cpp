#include "Application.h"

#include "App.h"
#include "Bridge.h"
#include "Globals.h"
#include "SystemBridge.h"
#include "X11Desktop.h"
#include "XdgFolders.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMainWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// A later launch's request, one line: "reopen", then the launcher's startup id and activation
// token when it had them, each as a field NAME=value.
const QByteArray reopenWord = QByteArrayLiteral("reopen");
const QByteArray startupIdName = QByteArrayLiteral("DESKTOP_STARTUP_ID");
const QByteArray activationTokenName = QByteArrayLiteral("XDG_ACTIVATION_TOKEN");
// A request never grows beyond this, its line end included; a longer one is dropped unread.
constexpr qsizetype maxRequestLength = 1024;
constexpr qsizetype maxTokenLength = 400;
// A connection that has not sent its line by then is closed.
constexpr int requestPatience = 5000;

struct ReopenRequest {
    QByteArray startupId;
    QByteArray activationToken;
};

// Printable ASCII without spaces, quotes or backslashes: it fits in the request line and in a
// startup notification message without quoting. A launcher's id or token is of this kind.
bool usableToken(const QByteArray& token)
{
    if (token.isEmpty() || token.size() > maxTokenLength)
        return false;
    return std::all_of(token.begin(), token.end(),
                       [](char c) { return c > ' ' && c < 0x7f && c != '"' && c != '\\'; });
}

// What the launcher handed this launch, to pass on to the running Tolvane. Read before the
// toolkit exists, which takes the startup id out of the environment.
ReopenRequest launchTokens()
{
    ReopenRequest request{qgetenv(startupIdName.constData()),
                          qgetenv(activationTokenName.constData())};
    if (!usableToken(request.startupId))
        request.startupId.clear();
    if (!usableToken(request.activationToken))
        request.activationToken.clear();
    return request;
}

QByteArray requestLine(const ReopenRequest& request)
{
    QByteArray line = reopenWord;
    if (!request.startupId.isEmpty())
        line += ' ' + startupIdName + '=' + request.startupId;
    if (!request.activationToken.isEmpty())
        line += ' ' + activationTokenName + '=' + request.activationToken;
    return line + '\n';
}

// Absent for anything but a well-formed request: unknown words, repeated fields, bad tokens.
std::optional<ReopenRequest> parseRequest(const QByteArray& line)
{
    if (!line.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> words = line.chopped(1).split(' ');
    if (words.first() != reopenWord)
        return std::nullopt;
    ReopenRequest request;
    for (const QByteArray& word : words.sliced(1)) {
        const qsizetype equals = word.indexOf('=');
        const QByteArray name = word.left(equals);
        const QByteArray value = word.mid(equals + 1);
        QByteArray* field = name == startupIdName         ? &request.startupId
                            : name == activationTokenName ? &request.activationToken
                                                          : nullptr;
        if (equals < 0 || !field || !field->isEmpty() || !usableToken(value))
            return std::nullopt;
        *field = value;
    }
    return request;
}

// Only this user may own the folder and write to it; anyone else who could would receive
// every later launch's request (and the launch would end, handing over to them).
bool privateToThisUser(const QString& folder)
{
    const QFileInfo info(folder);
    const auto othersAllowed = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                               QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    return info.isDir() && !info.isSymLink() && info.ownerId() == getuid() &&
           !(info.permissions() & othersAllowed);
}

// A folder only this user can reach: the session's runtime folder, or a private one in the temp
// folder. Empty when neither can be had safely (then Tolvane simply runs without the check).
QString privateRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && privateToThisUser(runtime))
        return runtime;

    const QString folder =
        QDir::tempPath() + QStringLiteral("/tolvane-%1").arg(static_cast<qulonglong>(getuid()));
    makePrivateFolder(folder);
    // One of ours that an earlier run left open to others is made private again.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return privateToThisUser(folder) ? folder : QString();
}

// Asks a running Tolvane to bring its window to the front. True when one answered the call.
bool askRunningToReopen(const QString& socketPath, const QByteArray& request)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(request);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

void answerReopen(App& app, const ReopenRequest& request)
{
    if (!app.window)
        return;
    // A launch from a Wayland desktop may bring only its token; it names that launch to the X
    // window manager too.
    const QByteArray startupId =
        request.startupId.isEmpty() ? request.activationToken : request.startupId;
    activateForLaunch(app.window->windowHandle(), startupId,
                      [&app, &request] { app.reopen(request.activationToken); });
}

// One short line per connection. What does not fit is never buffered: the socket reads no
// more than a request can be long, and a connection that fills that without a line end is
// dropped.
void readRequest(QLocalSocket& socket, App& app)
{
    if (!socket.canReadLine()) {
        if (socket.bytesAvailable() >= maxRequestLength)
            socket.abort();
        return;
    }
    const std::optional<ReopenRequest> request =
        parseRequest(socket.readLine(maxRequestLength + 1));
    socket.abort();
    if (request)
        answerReopen(app, *request);
}

// Listens for later launches of this user; each one that asks brings the window forward.
void serveReopenRequests(QLocalServer& server, App& app)
{
    QObject::connect(&server, &QLocalServer::newConnection, &app, [&server, &app] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            socket->setReadBufferSize(maxRequestLength);
            QObject::connect(socket, &QLocalSocket::disconnected, socket,
                             &QLocalSocket::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, &app,
                             [socket, &app] { readRequest(*socket, app); });
            QTimer::singleShot(requestPatience, socket, [socket] { socket->abort(); });
        }
    });
}

// Whether Qt has its Wayland platform plugin, without which it cannot use a Wayland session.
bool waylandPluginInstalled()
{
    QStringList folders = qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'));
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    return std::any_of(folders.begin(), folders.end(), [](const QString& folder) {
        return !folder.isEmpty() && !QDir(folder + QStringLiteral("/platforms"))
                                         .entryList({QStringLiteral("libqwayland*")}, QDir::Files)
                                         .isEmpty();
    });
}

// Whether the Wayland compositor named by WAYLAND_DISPLAY answers, and Qt can talk to it.
bool waylandSessionOpens()
{
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        return false;
    const QByteArray path = name.startsWith('/') ? name : qgetenv("XDG_RUNTIME_DIR") + '/' + name;
    sockaddr_un address{};
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answered =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answered && waylandPluginInstalled();
}

// The platform the window will use, chosen before the toolkit exists: it aborts the process
// when the display it wants cannot be opened. Empty when there is none to use.
QByteArray windowPlatform(Backend backend)
{
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    const bool wantsX = chosen.isEmpty() || chosen.startsWith("xcb");
    const bool wantsWayland = chosen.isEmpty() || chosen.startsWith("wayland");
    // Another platform the caller picked (offscreen, vnc, ...) needs no display server.
    if (!wantsX && !wantsWayland)
        return chosen;
    // The X11 listener and its synthetic input live on the X display, so the window does too:
    // "Tolvane is in front" then means the same thing to the window and to the listener. Below
    // the display server, the window is the session's own: native on Wayland.
    const bool waylandFirst = backend == Backend::Evdev;
    if (waylandFirst && wantsWayland && waylandSessionOpens())
        return chosen.isEmpty() ? QByteArrayLiteral("wayland") : chosen;
    if (wantsX && xDisplayOpens())
        return chosen.isEmpty() ? QByteArrayLiteral("xcb") : chosen;
    if (!waylandFirst && wantsWayland && waylandSessionOpens())
        return chosen.isEmpty() ? QByteArrayLiteral("wayland") : chosen;
    return {};
}

void reportNoDisplay()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        std::fputs("Tolvane needs an X display (or a Wayland session), and DISPLAY is not set.\n",
                   stderr);
    else
        std::fprintf(stderr,
                     "Tolvane needs an X display (or a Wayland session), and the display \"%s\" "
                     "cannot be opened.\n",
                     display.constData());
}

} // namespace

int runApplication(int& argc, char** argv, LaunchMode mode)
{
    // The interface self-test never needs a screen, unless the caller picked a platform.
    if (mode == LaunchMode::UiTest && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const Backend backend = chosenBackend();
    QByteArray reopenRequest;
    if (mode == LaunchMode::Normal) {
        const QByteArray platform = windowPlatform(backend);
        if (platform.isEmpty()) {
            reportNoDisplay();
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", platform);
        reopenRequest = requestLine(launchTokens());
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    QApplication::setQuitOnLastWindowClosed(true);

    // One Tolvane per user session; the self-test modes run beside it.
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (mode == LaunchMode::Normal) {
        const QString folder = privateRuntimeFolder();
        if (!folder.isEmpty()) {
            const QString socketPath = folder + QStringLiteral("/tolvane.socket");
            // Two launches at once must not both become the running one.
            QLockFile lock(folder + QStringLiteral("/tolvane.lock"));
            lock.tryLock(5000);
            if (askRunningToReopen(socketPath, reopenRequest))
                return 0;
            // Nobody answered: whatever socket is left there belongs to a Tolvane that is gone.
            QLocalServer::removeServer(socketPath);
            server.listen(socketPath);
        }
    }

    std::unique_ptr<Bridge> bridge = makeSystemBridge(backend);
    App app(engine, *bridge, mode);
    if (server.isListening())
        serveReopenRequests(server, app);
    QObject::connect(&application, &QApplication::aboutToQuit, &app,
                     &App::applicationWillTerminate);
    if (!app.applicationDidFinishLaunching()) {
        // Only the interface self-test's own suite can fail to open: it has nowhere to work.
        std::fprintf(stderr, "FAIL: could not open the settings suite %s\n",
                     qPrintable(app.testSuite));
        return 1;
    }
    const int status = QApplication::exec();
    // The stopped macros' timers were handed to deleteLater; let them go before the end.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
