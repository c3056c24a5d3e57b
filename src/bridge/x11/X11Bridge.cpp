#include "X11Bridge.h"

#include "Engine.h"
#include "KeyListener.h"
#include "LogindWatcher.h"
#include "PermissionsHelp.h"
#include "ToolkitKeyboardEvents.h"
#include "XConnection.h"

#include <QGuiApplication>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace
{

constexpr qint64 reconnectPause = 1000; // ms

} // namespace

X11Bridge::X11Bridge(QObject* parent) : Bridge(parent), m_logind(new LogindWatcher(this))
{
    QObject::connect(m_logind, &LogindWatcher::sleeping, this, &Bridge::sleeping);
    QObject::connect(m_logind, &LogindWatcher::sessionInactive, this, &Bridge::sessionInactive);
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(application, &QGuiApplication::applicationStateChanged, this,
                         &X11Bridge::engineChanged);
    }
    narrowToolkitKeyboardStateEvents();
}

X11Bridge::~X11Bridge()
{
    m_listener.reset();
    m_connection.reset();
}

// There is no permission to ask for on X11: the prompt changes nothing.
bool X11Bridge::trusted(bool prompt)
{
    return openConnection(prompt);
}

bool X11Bridge::openConnection(bool now)
{
    if (m_connection)
        return m_connection->alive();
    if (!now && m_lastFailedOpen.isValid() && !m_lastFailedOpen.hasExpired(reconnectPause))
        return false;
    m_connection = XConnection::open();
    if (!m_connection) {
        m_lastFailedOpen.start();
        return false;
    }
    QObject::connect(m_connection.get(), &XConnection::lost, this, &X11Bridge::connectionLost);
    return true;
}

QObject* X11Bridge::connectListener(Engine& engine)
{
    if (m_listener)
        return m_listener.get();
    if (!openConnection(true))
        return nullptr;
    m_engine = &engine;
    auto listener =
        std::make_unique<KeyListener>(engine, *m_connection, [this] { return active(); });
    if (!listener->start())
        return nullptr;
    QObject::connect(listener.get(), &KeyListener::refused, this, &X11Bridge::listenerRefused,
                     Qt::QueuedConnection);
    m_listener = std::move(listener);
    return m_listener.get();
}

void X11Bridge::postKey(quint16 code)
{
    if (!m_listener || !m_connection->alive())
        return;
    const unsigned char keycode = m_listener->keyMap().keycode(code);
    if (keycode == 0)
        return;
    Display* display = m_connection->display();
    XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    XFlush(display);
}

// XTEST clicks where the pointer is at this moment, so the clicks follow it.
void X11Bridge::postClick()
{
    if (!m_listener || !m_connection->alive())
        return;
    Display* display = m_connection->display();
    XTestFakeButtonEvent(display, Button1, True, CurrentTime);
    XTestFakeButtonEvent(display, Button1, False, CurrentTime);
    XFlush(display);
}

bool X11Bridge::active() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void X11Bridge::openPermissionsHelp()
{
    openPermissionsHelpPage();
}

void X11Bridge::engineChanged()
{
    if (m_listener && m_connection->alive())
        m_listener->follow();
}

void X11Bridge::connectionLost()
{
    dropListener();
    // This runs from the connection's own report: it goes once control is back in the event
    // loop, or with the bridge.
    m_connection->setParent(this);
    m_connection.release()->deleteLater();
    Q_EMIT listenerLost();
}

// Another client took one of the keys: the listener is unavailable until a retry succeeds.
void X11Bridge::listenerRefused()
{
    if (!m_listener)
        return;
    dropListener();
    Q_EMIT listenerLost();
}

void X11Bridge::dropListener()
{
    if (!m_listener)
        return;
    // Key-ups missed from now on cannot leave keys stuck as held.
    m_engine->held.clear();
    m_listener.reset();
}
