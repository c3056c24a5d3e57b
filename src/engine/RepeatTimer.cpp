#include "RepeatTimer.h"

#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace
{

timespec toTimespec(qint64 nanoseconds)
{
    timespec value{};
    value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    value.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    return value;
}

} // namespace

RepeatTimer::RepeatTimer(QObject* parent) : QObject(parent)
{
    m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        m_notifier->setEnabled(false);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, &RepeatTimer::expire);
    } else {
        m_fallback = std::make_unique<QTimer>();
        m_fallback->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_fallback.get(), &QTimer::timeout, this, &RepeatTimer::fired);
    }
}

RepeatTimer::~RepeatTimer()
{
    m_notifier.reset();
    if (m_fd >= 0)
        close(m_fd);
}

void RepeatTimer::start(double seconds)
{
    const qint64 nanoseconds = std::max<qint64>(1, std::llround(seconds * 1e9));
    m_active = true;
    if (m_fallback) {
        const auto ms = std::max<qint64>(1, std::llround(seconds * 1000.0));
        m_fallback->start(std::chrono::milliseconds(ms));
        return;
    }
    const itimerspec period{toTimespec(nanoseconds), toTimespec(nanoseconds)};
    timerfd_settime(m_fd, 0, &period, nullptr);
    m_notifier->setEnabled(true);
}

void RepeatTimer::stop()
{
    m_active = false;
    if (m_fallback) {
        m_fallback->stop();
        return;
    }
    const itimerspec disarmed{};
    timerfd_settime(m_fd, 0, &disarmed, nullptr);
    m_notifier->setEnabled(false);
}

std::chrono::nanoseconds RepeatTimer::armedPeriod() const
{
    if (m_fallback)
        return m_fallback->isActive() ? m_fallback->intervalAsDuration()
                                      : std::chrono::nanoseconds::zero();
    itimerspec armed{};
    if (timerfd_gettime(m_fd, &armed) != 0 ||
        (armed.it_value.tv_sec == 0 && armed.it_value.tv_nsec == 0))
        return std::chrono::nanoseconds::zero();
    return std::chrono::seconds(armed.it_interval.tv_sec) +
           std::chrono::nanoseconds(armed.it_interval.tv_nsec);
}

void RepeatTimer::expire()
{
    // However many periods passed since the last read, this is one firing.
    std::uint64_t expirations = 0;
    if (read(m_fd, &expirations, sizeof expirations) != sizeof expirations)
        return;
    if (m_active)
        Q_EMIT fired();
}
