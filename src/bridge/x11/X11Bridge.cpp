#include "X11Bridge.h"

#include "Engine.h"
#include "KeyListener.h"
#include "OwnWindows.h"
#include "PermissionsHelp.h"
#include "PointerFocus.h"
#include "ToolkitKeyboardEvents.h"
#include "XConnection.h"
#include "XTestOutput.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QSocketNotifier>

X11Bridge::X11Bridge(QObject* parent) : Bridge(parent), m_ownWindows(std::make_unique<OwnWindows>())
{
    followLogind();
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(application, &QGuiApplication::applicationStateChanged, this,
                         &X11Bridge::followActivity);
    }
    narrowToolkitKeyboardStateEvents();
}

X11Bridge::~X11Bridge()
{
    release();
}

void X11Bridge::release()
{
    m_listener.reset();
    stopServing();
    m_pointerFocus.reset();
    m_output.reset();
    m_connection.reset();
}

// Nothing to grant on X11: a reachable display with the extensions is all it takes. Where the
// caller would prompt (the launch, "Retry connection") the display is tried at once; every
// other check tries it at most once a second.
bool X11Bridge::trusted(bool prompt)
{
    return openConnections(prompt);
}

bool X11Bridge::openConnections(bool now)
{
    if (m_connection)
        return m_connection->alive() && m_output->alive();
    if (!now && !m_reconnect.over())
        return false;
    std::unique_ptr<XConnection> connection = XConnection::open();
    std::unique_ptr<XTestOutput> output = connection ? XTestOutput::open() : nullptr;
    if (!output) {
        m_reconnect.start();
        return false;
    }
    m_connection = std::move(connection);
    m_output = std::move(output);
    m_spareRefused = false;
    QObject::connect(m_connection.get(), &XConnection::lost, this, &X11Bridge::connectionLost);
    QObject::connect(m_output.get(), &XTestOutput::lost, this, &X11Bridge::connectionLost);
    m_pointerFocus = std::make_unique<PointerFocus>(*m_connection, *m_ownWindows);
    QObject::connect(m_pointerFocus.get(), &PointerFocus::changed, this,
                     &X11Bridge::followActivity);
    m_connection->onEvent = [this](const xcb_generic_event_t& event) {
        // The server marks what another client made up and sent with XSendEvent: no key of the
        // user's, and no word of the server's on focus or keymap.
        if (event.response_type & 0x80)
            return;
        if (m_pointerFocus->handleEvent(event))
            return;
        if (m_listener)
            m_listener->handleEvent(event);
    };
    serve(*m_connection);
    return true;
}

// The connection is served from the event loop: its socket when it is readable, and, before
// every sleep, whatever a round trip has read into the queue meanwhile.
void X11Bridge::serve(XConnection& connection)
{
    m_notifier = std::make_unique<QSocketNotifier>(connection.fd(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &connection,
                     &XConnection::handleReadable);
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        m_beforeSleep = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                         &connection, [&connection] {
                                             if (connection.queued())
                                                 connection.handleQueued();
                                         });
}

void X11Bridge::stopServing()
{
    m_notifier.reset();
    QObject::disconnect(m_beforeSleep);
}

QObject* X11Bridge::connectListener(Engine& engine)
{
    if (m_listener)
        return m_listener.get();
    if (!openConnections(true))
        return nullptr;
    m_listener = std::make_unique<KeyListener>(engine, *m_connection, [this] { return active(); });
    QObject::connect(m_listener.get(), &KeyListener::takenKeysChanged, this,
                     &Bridge::takenShortcutsChanged);
    m_listener->start();
    m_listener->watch(m_watched);
    return m_listener.get();
}

bool X11Bridge::readyForTick()
{
    return m_listener && m_output->alive() && m_listener->readyForTick();
}

void X11Bridge::postKey(quint16 code)
{
    if (!readyForTick())
        return;
    const KeyMap::Stroke stroke = digitStroke(code);
    if (stroke.keycode != 0)
        m_output->typeKey(stroke.keycode, stroke.shift);
}

// A digit that needs Shift on its key is typed from a spare keycode made to type it alone: the
// server handles the user's keys between any two requests, so a key typed while a Shift of
// Tolvane's were down would come out shifted. The keycode is mapped once, and again only for
// another digit or once another client's change has taken it. Shift goes around the key only
// where the keymap has no spare keycode.
KeyMap::Stroke X11Bridge::digitStroke(quint16 code)
{
    const unsigned modifiers = m_listener->tickModifiers();
    const KeyMap::Stroke stroke = m_listener->keyMap().digitStroke(code, modifiers);
    if (stroke.shift == 0 || m_spareRefused)
        return stroke;
    const KeyMap::Spare spare = m_listener->keyMap().spareFor(code, m_output->spare());
    if (spare.keycode == 0)
        return stroke;
    m_output->mapSpare(spare);
    // At once, rather than at the change notices: the keymap the next ticks go by has it, and
    // the notices then change nothing.
    m_listener->keymapChanged();
    // The round trips took a moment: an Escape that came meanwhile lets no tick go out.
    if (!m_listener->readyForTick())
        return {};
    const KeyMap::Stroke mapped = m_listener->keyMap().digitStroke(code, modifiers);
    m_spareRefused = mapped.shift != 0;
    return mapped;
}

// XTEST clicks where the pointer is at this moment, so the clicks follow it.
void X11Bridge::postClick()
{
    if (readyForTick())
        m_output->click();
}

void X11Bridge::postKeyAndClick(quint16 code)
{
    if (!readyForTick())
        return;
    const KeyMap::Stroke stroke = digitStroke(code);
    if (stroke.keycode == 0 && !readyForTick())
        return;
    m_output->typeKeyAndClick(stroke.keycode, stroke.shift);
}

// Tolvane is active when the keyboard goes to it, as the listener's own connection sees it: at
// once, even while the window's thread is busy (the toolkit hears of the focus there), and also
// when the keys go to it because the pointer is over it. Without a connection, as the toolkit
// last said.
bool X11Bridge::active() const
{
    return m_pointerFocus ? m_pointerFocus->focused() : applicationActive();
}

bool X11Bridge::openPermissionsHelp()
{
    return openPermissionsHelpPage();
}

void X11Bridge::watch(const WatchedKeys& keys)
{
    m_watched = keys;
    if (m_listener && m_connection->alive())
        m_listener->watch(keys);
}

void X11Bridge::catchUp()
{
    if (!m_connection || !m_connection->alive())
        return;
    // The server answers a round trip after every event it sent before it.
    m_connection->sync();
    m_connection->handleReadable();
}

void X11Bridge::followActivity()
{
    if (m_listener && m_connection->alive())
        m_listener->follow();
}

QList<quint16> X11Bridge::takenShortcuts() const
{
    return m_listener ? m_listener->takenKeys() : QList<quint16>{};
}

void X11Bridge::connectionLost()
{
    if (!m_connection)
        return;
    dropListener();
    m_pointerFocus.reset();
    stopServing();
    // This runs from a connection's own report: both go once control is back in the event
    // loop, or with the bridge.
    m_connection->onEvent = nullptr;
    m_connection->setParent(this);
    m_connection.release()->deleteLater();
    m_output->setParent(this);
    m_output.release()->deleteLater();
    Q_EMIT listenerLost();
}

void X11Bridge::dropListener()
{
    if (!m_listener)
        return;
    m_listener.reset();
    Q_EMIT takenShortcutsChanged();
}
