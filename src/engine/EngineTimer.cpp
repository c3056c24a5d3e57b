#include "EngineTimer.h"

#include "Engine.h"

#include <QSocketNotifier>

EngineTimer::EngineTimer(Engine& engine, QObject* parent) : QObject(parent), m_engine(engine)
{
    // Without a kernel timer (none could be made) no macro ticks; nothing else is held back.
    if (m_due.fd() < 0)
        return;
    m_notifier = new QSocketNotifier(m_due.fd(), QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, &EngineTimer::expire);
    m_engine.rescheduled = [this] { rearm(); };
    rearm();
}

EngineTimer::~EngineTimer()
{
    m_engine.rescheduled = nullptr;
}

void EngineTimer::rearm()
{
    m_due.arm(m_engine.nextDue());
}

void EngineTimer::expire()
{
    m_due.clear();
    m_engine.tick(Clock::now());
    rearm();
}
