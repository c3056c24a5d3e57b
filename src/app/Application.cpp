#include "Application.h"

#include "App.h"
#include "Bridge.h"
#include "Globals.h"
#include "SystemBridge.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <unistd.h>

namespace
{

const QByteArray reopenRequest = QByteArrayLiteral("reopen\n");

// A folder only this user can reach: the session's runtime folder, or a private one in the temp
// folder. Empty when neither can be had safely (then Tolvane simply runs without the check).
QString privateRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;

    const QString folder =
        QDir::tempPath() + QStringLiteral("/tolvane-%1").arg(static_cast<qulonglong>(getuid()));
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QFileInfo info(folder);
    const auto othersAllowed = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                               QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if (!info.isDir() || info.isSymLink() || info.ownerId() != getuid() ||
        (info.permissions() & othersAllowed))
        return {};
    return folder;
}

// Asks a running Tolvane to bring its window to the front. True when one answered the call.
bool askRunningToReopen(const QString& socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(reopenRequest);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

// Listens for later launches of this user; each one that asks brings the window forward.
void serveReopenRequests(QLocalServer& server, App& app)
{
    QObject::connect(&server, &QLocalServer::newConnection, &app, [&server, &app] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket,
                             &QLocalSocket::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, &app, [socket, &app] {
                if (socket->canReadLine() && socket->readLine() == reopenRequest)
                    app.reopen();
            });
        }
    });
}

} // namespace

int runApplication(int& argc, char** argv, LaunchMode mode)
{
    // The interface self-test never needs a screen, unless the caller picked a platform.
    if (mode == LaunchMode::UiTest && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The keyboard listener and the synthetic input live on the X display, so the window does
    // too: on a Wayland desktop it runs through XWayland, and "Tolvane is in front" means the
    // same thing to the window and to the listener.
    if (mode == LaunchMode::Normal && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM") &&
        !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");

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
            if (askRunningToReopen(socketPath))
                return 0;
            // Nobody answered: whatever socket is left there belongs to a Tolvane that is gone.
            QLocalServer::removeServer(socketPath);
            server.listen(socketPath);
        }
    }

    std::unique_ptr<Bridge> bridge = makeSystemBridge();
    App app(engine, *bridge, mode);
    if (server.isListening())
        serveReopenRequests(server, app);
    QObject::connect(&application, &QApplication::aboutToQuit, &app,
                     &App::applicationWillTerminate);
    app.applicationDidFinishLaunching();
    const int status = QApplication::exec();
    // The stopped macros' timers were handed to deleteLater; let them go before the end.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
