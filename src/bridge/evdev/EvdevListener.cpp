#include "EvdevListener.h"

#include "Engine.h"
#include "PassThrough.h"

#include <QSocketNotifier>

EvdevListener::EvdevListener(Engine& engine, std::unique_ptr<PassThrough> passThrough,
                             std::function<bool()> active)
    : m_engine(engine), m_passThrough(std::move(passThrough)), m_active(std::move(active)),
      m_notifier(new QSocketNotifier(m_passThrough->readyFd(), QSocketNotifier::Read, this))
{
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, &EvdevListener::keysArrived);
    m_passThrough->setActive(m_active());
}

EvdevListener::~EvdevListener() = default;

void EvdevListener::watch(const QList<quint16>& shortcuts)
{
    m_passThrough->watch(shortcuts);
}

void EvdevListener::setActive(bool active)
{
    m_passThrough->setActive(active);
}

void EvdevListener::setSessionActive(bool active)
{
    m_passThrough->setSessionActive(active);
}

bool EvdevListener::escapeWaiting() const
{
    return m_passThrough->escapeWaiting();
}

void EvdevListener::keysArrived()
{
    // The pass-through's filter has decided already, with Tolvane in front or not.
    for (const PassThrough::EngineKey& key : m_passThrough->takeKeys())
        m_engine.handle(key.code, key.down, key.repeated, key.modified);
    if (m_passThrough->failed()) {
        m_notifier->setEnabled(false);
        Q_EMIT failed();
    }
}
