#include "EngineTimer.h"

#include "Engine.h"

#include <QEvent>
#include <QSocketNotifier>
#include <utility>

namespace
{

// Wakes the engine's timer straight from the loop's notice that its kernel timer is readable,
// without the signals a notifier sends for it: a tick comes up to a thousand times a second, and
// the timer is their only receiver.
class DueNotifier final : public QSocketNotifier
{
public:
    DueNotifier(int fd, std::function<void()> expire, QObject* parent)
        : QSocketNotifier(fd, QSocketNotifier::Read, parent), m_expire(std::move(expire))
    {
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::SockAct)
            return QSocketNotifier::event(event);
        m_expire();
        return true;
    }

private:
    std::function<void()> m_expire;
};

} // namespace

EngineTimer::EngineTimer(Engine& engine, QObject* parent) : QObject(parent), m_engine(engine)
{
    // Without a kernel timer (none could be made) no macro ticks; nothing else is held back.
    if (m_due.fd() < 0)
        return;
    m_notifier = new DueNotifier(
        m_due.fd(), [this] { expire(); }, this);
    m_engine.rescheduled = [this] { rearm(); };
    rearm();
}

EngineTimer::~EngineTimer()
{
    m_engine.rescheduled = nullptr;
}

void EngineTimer::rearm()
{
    m_due.arm(m_engine.nextDue(), m_engine.dueStep());
}

// A repeating timer names the latest firing it woke for, which is as late as the tick can be:
// the clock need not be read.
void EngineTimer::expire()
{
    const std::optional<Moment> fired = m_due.clear();
    m_engine.tick(fired ? *fired : Clock::now());
    rearm();
}
