#include "App.h"

#include "Bridge.h"
#include "Engine.h"
#include "KeyTables.h"
#include "KeyboardLoop.h"
#include "Settings.h"
#include "StatusNotifierWatch.h"
#include "SystemTraySelection.h"
#include "TrayIcon.h"
#include "WindowDestruction.h"

#include <QComboBox>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QUuid>

App::App(Engine& engine, Bridge& bridge, LaunchMode mode, QObject* parent)
    : App(std::make_unique<KeyboardLoop>(engine, bridge), nullptr, mode, parent)
{
}

App::App(KeyboardLoop& loop, LaunchMode mode, QObject* parent) : App(nullptr, &loop, mode, parent)
{
}

App::App(std::unique_ptr<KeyboardLoop> ownLoop, KeyboardLoop* loop, LaunchMode mode,
         QObject* parent)
    : QObject(parent), status(new QLabel),
      saveNotice(new QLabel(QStringLiteral("Settings save automatically."))),
      testSuite(QStringLiteral("tolvane-ui-") +
                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()),
      presetName(new QLineEdit), presetList(new QComboBox), presetNotice(new QLabel),
      m_ownLoop(std::move(ownLoop)), m_loop(loop ? *loop : *m_ownLoop), m_engine(m_loop.engine()),
      m_bridge(m_loop.bridge()), m_mode(mode),
      m_storage(mode == LaunchMode::UiTest ? std::optional<QString>(testSuite) : std::nullopt)
{
    saveNotice->setWordWrap(true);
    // Every start and stop, and every change the loop sees, shows in the window.
    QObject::connect(&m_loop, &KeyboardLoop::stateChanged, this, &App::refresh);
    uiSelfTest = [this] { runUiSelfTest(); };
}

App::~App()
{
    // No hook of this App runs on the loop after this.
    m_loop.stop();
    // The window owns every control it placed; whatever it never took is released here.
    for (QWidget* widget :
         QList<QWidget*>{status, saveNotice, presetName, presetList, presetNotice}) {
        if (!widget->parent())
            delete widget;
    }
    if (window && !window->parent())
        delete window;
}

bool App::applicationDidFinishLaunching()
{
    buildIcon();
    buildMenus();
    if (!restore())
        return false;
    buildWindow();
    connectPermissionButtons();
    installHooks();
    observeSleepAndSession();
    if (m_mode == LaunchMode::UiTest) {
        uiSelfTest();
        return true;
    }
    buildTrayIcon();
    // The keyboard path goes to its own loop before the listener connects.
    m_loop.start();
    connect();
    poll = new QTimer(this);
    poll->setInterval(pollInterval);
    QObject::connect(poll, &QTimer::timeout, this, &App::pollTick);
    poll->start();
    // Shown, not forced to the front: the window manager decides about focus at launch.
    window->show();
    followWindowDestruction();
    return true;
}

bool App::restore()
{
    Defaults* domain = defaults();
    if (!domain)
        return false;
    restoreSettings(*domain, m_engine);
    return true;
}

void App::buildTrayIcon()
{
    m_tray = new TrayIcon(this);
    QObject::connect(m_tray, &TrayIcon::toggleRequested, this, &App::toggleMacro);
    QObject::connect(m_tray, &TrayIcon::stopAllRequested, this, &App::stopAll);
    QObject::connect(m_tray, &TrayIcon::showWindowRequested, this, [this] { reopen(); });
    QObject::connect(m_tray, &TrayIcon::quitRequested, qApp, &QCoreApplication::quit);

    // The desktop's trays may come after Tolvane, go and come back: the icon follows them.
    auto* hosts = new StatusNotifierWatch(QDBusConnection::sessionBus(), m_tray);
    QObject::connect(
        hosts, &StatusNotifierWatch::presentChanged, m_tray,
        [tray = m_tray](bool present) { tray->setTray(Tray::StatusNotifier, present); });
    m_systemTray = SystemTraySelection::follow();
    if (!m_systemTray)
        return;
    // Queued: the icon is made and dropped outside the toolkit's handling of an X event.
    QObject::connect(
        m_systemTray.get(), &SystemTraySelection::ownedChanged, m_tray,
        [tray = m_tray](bool owned) { tray->setTray(Tray::System, owned); }, Qt::QueuedConnection);
    m_tray->setTray(Tray::System, m_systemTray->owned());
}

void App::followWindowDestruction()
{
    m_windowDestruction = WindowDestruction::follow(window->windowHandle());
    if (m_windowDestruction)
        QObject::connect(m_windowDestruction.get(), &WindowDestruction::destroyedFromOutside, qApp,
                         &QCoreApplication::quit);
}

void App::connectPermissionButtons()
{
    QObject::connect(m_openSettings, &QPushButton::clicked, this, &App::settings);
    QObject::connect(m_retryConnection, &QPushButton::clicked, this, &App::connect);
}

void App::connect()
{
    m_loop.connectListener(true);
    refresh();
}

void App::pollTick()
{
    // Never prompts: connects as soon as the permission is there, and keeps the status current.
    m_loop.connectListener(false);
    refresh();
}

void App::settings()
{
    showPermissionsHelpNotice(!m_bridge.openPermissionsHelp());
}

void App::installHooks()
{
    // The hooks hold the App weakly: an engine outliving it calls into nothing. They run on the
    // keyboard loop and touch only the engine, the bridge and settingsValid; changed is the
    // loop's own, which refreshes the window through stateChanged.
    const QPointer<App> self(this);
    m_engine.permitted = [self] { return self && self->permitted(); };
    m_engine.emit = [self](int index) {
        if (self)
            self->emitTick(index);
    };
    m_engine.emitBoth = [self] {
        if (self)
            self->emitBothTicks();
    };
}

bool App::permitted()
{
    return settingsValid && m_engine.tap && m_bridge.trusted();
}

bool App::mayPost()
{
    // Paused while Tolvane is in front; the macro stays on and resumes by itself.
    if (m_bridge.active())
        return false;
    if (!m_bridge.trusted()) {
        m_engine.stopAll();
        return false;
    }
    return true;
}

void App::emitBothTicks()
{
    if (mayPost())
        m_bridge.postKeyAndClick(digits[static_cast<std::size_t>(m_engine.digit)]);
}

void App::emitTick(int index)
{
    if (!mayPost())
        return;
    if (index == 0)
        m_bridge.postKey(digits[static_cast<std::size_t>(m_engine.digit)]);
    else
        m_bridge.postClick();
}

void App::observeSleepAndSession()
{
    QObject::connect(&m_bridge, &Bridge::sleeping, this, &App::stopAll);
    QObject::connect(&m_bridge, &Bridge::sessionInactive, this, &App::stopAll);
    QObject::connect(&m_bridge, &Bridge::listenerLost, this, &App::listenerLost);
    // A shortcut taken or freed by another program, found outside a refresh.
    QObject::connect(&m_bridge, &Bridge::takenShortcutsChanged, this, &App::refresh,
                     Qt::QueuedConnection);
    // Whether fast clicks can click is known once logind has said when the session began.
    QObject::connect(&m_bridge, &Bridge::clickLimitChanged, this, &App::refresh,
                     Qt::QueuedConnection);
}

void App::listenerLost()
{
    // The loop has stopped everything where the loss was reported; the poll reconnects.
    refresh();
}

void App::reopen(const QByteArray& activationToken)
{
    if (!window)
        return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    // Qt's Wayland plugin activates with the token it finds here, then takes it away again.
    if (!activationToken.isEmpty() &&
        QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken);
    window->activateWindow();
}

void App::applicationWillTerminate()
{
    Engine& engine = m_engine;
    m_loop.post([&engine] { engine.stopAll(); });
    m_loop.stop();
}
