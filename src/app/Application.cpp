#include "Application.h"

#include "App.h"
#include "Bridge.h"
#include "Globals.h"
#include "KeyboardLoop.h"
#include "LaunchTokens.h"
#include "SingleInstance.h"
#include "SystemBridge.h"
#include "UnixSocket.h"
#include "X11Desktop.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QMainWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

// How long the check for a Wayland compositor waits for it to take the connection.
constexpr int waylandPatience = 1000;

void answerReopen(App& app, const LaunchTokens& tokens)
{
    if (!app.window)
        return;
    // A launch from a Wayland desktop may bring only its token; it names that launch to the X
    // window manager too.
    const QByteArray startupId =
        tokens.startupId.isEmpty() ? tokens.activationToken : tokens.startupId;
    activateForLaunch(app.window->windowHandle(), startupId,
                      [&app, &tokens] { app.reopen(tokens.activationToken); });
}

// Each action does what its control in the window does. False only when it could not be done:
// a preset name that no saved preset has.
bool answerAction(App& app, const Action& action)
{
    switch (action.kind) {
    case Action::Kind::ToggleKeyRepeat:
        app.toggleMacro(0);
        return true;
    case Action::Kind::ToggleClick:
        app.toggleMacro(1);
        return true;
    case Action::Kind::StopAll:
        app.stopAll();
        return true;
    case Action::Kind::LoadPreset:
        return app.loadPresetNamed(action.preset);
    }
    return false;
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
    return UnixSocket::connectTo(path, waylandPatience).isValid() && waylandPluginInstalled();
}

// The platform the window will use, chosen before the toolkit exists, which aborts the process
// when the display it wants cannot be opened. Empty when there is none to use. Chosen on the X
// display, it comes with the check's connection, held until the toolkit has its own.
struct WindowPlatform {
    QByteArray name;
    std::unique_ptr<XDisplayCheck> display;
};

WindowPlatform windowPlatform(Backend backend)
{
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    const bool wantsX = chosen.isEmpty() || chosen.startsWith("xcb");
    const bool wantsWayland = chosen.isEmpty() || chosen.startsWith("wayland");
    // Another platform the caller picked (offscreen, vnc, ...) needs no display server.
    if (!wantsX && !wantsWayland)
        return {chosen, nullptr};
    const auto named = [&chosen](const char* platform) {
        return chosen.isEmpty() ? QByteArray(platform) : chosen;
    };
    // The X11 listener and its synthetic input live on the X display, so the window does too:
    // "Tolvane is in front" then means the same thing to the window and to the listener. Below
    // the display server, the window is the session's own: native on Wayland.
    const bool waylandFirst = backend == Backend::Evdev;
    if (waylandFirst && wantsWayland && waylandSessionOpens())
        return {named("wayland"), nullptr};
    if (wantsX) {
        auto display = std::make_unique<XDisplayCheck>();
        if (display->opened())
            return {named("xcb"), std::move(display)};
    }
    if (!waylandFirst && wantsWayland && waylandSessionOpens())
        return {named("wayland"), nullptr};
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

// Why the toolkit could not open the window on PLATFORM, in one line that names the display.
void reportNoWindow(const QByteArray& platform)
{
    // Without a name the toolkit starts its default, X.
    if (platform.isEmpty() || platform.startsWith("xcb")) {
        reportNoDisplay();
        return;
    }
    if (platform.startsWith("wayland")) {
        const QByteArray name = qgetenv("WAYLAND_DISPLAY");
        std::fprintf(stderr,
                     "Tolvane needs an X display (or a Wayland session), and the Wayland display "
                     "\"%s\" cannot be opened.\n",
                     name.isEmpty() ? "wayland-0" : name.constData());
        return;
    }
    std::fprintf(stderr, "Tolvane could not open its window: Qt's platform \"%s\" did not start.\n",
                 platform.constData());
}

// While the toolkit starts, what it logs is held back. A fatal message means that its platform
// did not start (the display refused its connection, say) and that the toolkit is about to abort
// the process, half built: the launch ends there instead, with one line that names the display,
// and status 1. Once the toolkit has started, what was held back goes on as usual.
class ToolkitStart
{
public:
    ToolkitStart() : m_previous(qInstallMessageHandler(hold)) {}
    ~ToolkitStart()
    {
        qInstallMessageHandler(m_previous);
        const std::lock_guard lock(s_mutex);
        for (const HeldMessage& held : s_held)
            m_previous(held.type,
                       QMessageLogContext(held.file.constData(), held.line,
                                          held.function.constData(), held.category.constData()),
                       held.message);
        s_held.clear();
    }
    ToolkitStart(const ToolkitStart&) = delete;
    ToolkitStart& operator=(const ToolkitStart&) = delete;

private:
    struct HeldMessage {
        QtMsgType type;
        QByteArray file;
        int line;
        QByteArray function;
        QByteArray category;
        QString message;
    };

    static void hold(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtFatalMsg) {
            reportNoWindow(qgetenv("QT_QPA_PLATFORM"));
            std::fflush(stdout);
            std::_Exit(1);
        }
        // The toolkit may log from another thread of its own as it starts.
        const std::lock_guard lock(s_mutex);
        s_held.push_back(
            {type, context.file, context.line, context.function, context.category, message});
    }

    QtMessageHandler m_previous;
    static inline std::mutex s_mutex;
    static inline std::vector<HeldMessage> s_held;
};

} // namespace

int runApplication(int& argc, char** argv, LaunchMode mode)
{
    // The interface self-test never needs a screen, unless the caller picked a platform.
    if (mode == LaunchMode::UiTest && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const Backend backend = chosenBackend();
    LaunchTokens tokens;
    std::unique_ptr<XDisplayCheck> display;
    if (mode == LaunchMode::Normal) {
        WindowPlatform platform = windowPlatform(backend);
        if (platform.name.isEmpty()) {
            reportNoDisplay();
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", platform.name);
        display = std::move(platform.display);
        tokens = launchTokens();
    }

    SingleInstance::findSessionBus();
    auto start = std::make_unique<ToolkitStart>();
    QApplication application(argc, argv);
    start.reset();
    // The toolkit's own connection keeps the X server from resetting from now on.
    display.reset();
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    QApplication::setQuitOnLastWindowClosed(true);

    // One Tolvane per user session; the self-test modes run beside it.
    SingleInstance instance;
    if (mode == LaunchMode::Normal) {
        switch (instance.claim(tokens)) {
        case SingleInstance::Claim::Running:
            break;
        case SingleInstance::Claim::HandedOver:
            return 0;
        case SingleInstance::Claim::Unanswered:
            std::fputs("Tolvane is running already, but it does not answer.\n", stderr);
            return 1;
        }
    }

    std::unique_ptr<Bridge> bridge = makeSystemBridge(backend);
    KeyboardLoop keyboard(engine, *bridge, KeyboardLoop::Thread::Own);
    App app(keyboard, mode);
    QObject::connect(&instance, &SingleInstance::reopenRequested, &app,
                     [&app](const LaunchTokens& request) { answerReopen(app, request); });
    instance.takeAction = [&app](const Action& action) { return answerAction(app, action); };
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
