#include "KeyboardLoop.h"

#include "EngineTimer.h"

#include <QAbstractEventDispatcher>
#include <QMutexLocker>
#include <QThread>

KeyboardLoop::KeyboardLoop(Engine& macros, Bridge& bridge, Thread thread, QObject* parent)
    : QObject(parent), m_engine(macros), m_bridge(bridge),
      m_timer(std::make_unique<EngineTimer>(macros))
{
    if (thread == Thread::Own) {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("keyboard"));
    }
    m_engine.changed = [this] { changed(); };
    // Key-ups missed while the listener was gone cannot leave keys stuck; the poll reconnects.
    // Handled where the backend reports it, so that the macros stop at once.
    QObject::connect(&m_bridge, &Bridge::listenerLost, this, &KeyboardLoop::listenerLost,
                     Qt::DirectConnection);
}

KeyboardLoop::~KeyboardLoop()
{
    stop();
    m_engine.changed = nullptr;
}

void KeyboardLoop::start()
{
    if (!m_thread || m_running)
        return;
    // The engine's timer is remade on the loop, where its kernel timer is polled.
    m_timer.reset();
    m_context = new QObject;
    m_context->moveToThread(m_thread.get());
    m_bridge.moveToThread(m_thread.get());
    m_running = true;
    m_thread->start();
    post([this] {
        m_timer = std::make_unique<EngineTimer>(m_engine);
        // Whatever changed without a start or stop (the listener, the trust, a taken key, Tolvane
        // coming to the front) is published before the loop goes to sleep.
        QObject::connect(QAbstractEventDispatcher::instance(),
                         &QAbstractEventDispatcher::aboutToBlock, m_context, [this] { publish(); });
        publish();
    });
}

void KeyboardLoop::stop()
{
    if (!threaded())
        return;
    QThread* caller = QThread::currentThread();
    post([this, caller] {
        // Nothing of the keyboard path goes on once its loop has ended.
        m_engine.stopAll();
        m_timer.reset();
        m_bridge.release();
        m_engine.tap = nullptr;
        m_bridge.moveToThread(caller);
        QThread::currentThread()->quit();
    });
    m_thread->wait();
    m_running = false;
    delete m_context;
    m_context = nullptr;
    m_timer = std::make_unique<EngineTimer>(m_engine);
}

void KeyboardLoop::post(std::function<void()> command)
{
    if (!threaded()) {
        command();
        return;
    }
    QMetaObject::invokeMethod(
        m_context,
        [this, command = std::move(command)] {
            command();
            publish();
        },
        Qt::QueuedConnection);
}

void KeyboardLoop::call(const std::function<void()>& command)
{
    if (!threaded()) {
        command();
        return;
    }
    // The loop never waits for the caller, so waiting for it cannot deadlock; it runs a command
    // in a moment.
    QMetaObject::invokeMethod(
        m_context,
        [this, &command] {
            command();
            publish();
        },
        Qt::BlockingQueuedConnection);
}

void KeyboardLoop::connectListener(bool prompt)
{
    post([this, prompt] {
        if (!m_engine.tap && m_bridge.trusted(prompt))
            m_engine.tap = m_bridge.connectListener(m_engine);
    });
}

KeyboardState KeyboardLoop::state()
{
    if (!threaded())
        return current();
    const QMutexLocker lock(&m_mutex);
    return m_state;
}

// The engine's changed hook: the listener watches what the engine now needs before anything
// else, then the window hears of it.
void KeyboardLoop::changed()
{
    m_bridge.watch(m_engine.watched());
    if (threaded())
        publish();
    else
        Q_EMIT stateChanged();
}

void KeyboardLoop::publish()
{
    const KeyboardState now = current();
    {
        const QMutexLocker lock(&m_mutex);
        if (now == m_state)
            return;
        m_state = now;
    }
    Q_EMIT stateChanged();
}

KeyboardState KeyboardLoop::current()
{
    return {m_engine.running,          m_engine.enabled,     m_engine.keys,
            m_engine.tap != nullptr,   m_bridge.trusted(),   m_bridge.active(),
            m_bridge.takenShortcuts(), m_bridge.clickLimit()};
}

void KeyboardLoop::listenerLost()
{
    m_engine.stopAll();
    m_engine.held.clear();
    m_engine.tap = nullptr;
}
