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

std::chrono::nanoseconds periodOf(double seconds)
{
    return std::chrono::nanoseconds(std::max<qint64>(1, std::llround(seconds * 1e9)));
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
    const std::chrono::nanoseconds period = periodOf(seconds);
    arm(std::chrono::steady_clock::now() + period, period);
}

void RepeatTimer::startInPhaseWith(double seconds, const RepeatTimer& other)
{
    const std::chrono::nanoseconds period = periodOf(seconds);
    const std::optional<std::chrono::steady_clock::time_point> otherFirst = other.firstFiring();
    const std::chrono::nanoseconds grid = std::min(period, other.m_period);
    if (!otherFirst ||
        std::max(period, other.m_period) % grid != std::chrono::nanoseconds::zero()) {
        start(seconds);
        return;
    }
    // The other's firings and this one's all lie on a grid of the shorter period through the
    // other's first firing: the first firing is the grid instant nearest one interval from now,
    // which is never in the past, since the interval is at least the grid's step.
    const auto wanted = std::chrono::steady_clock::now() + period;
    auto offset = (wanted - *otherFirst) % grid;
    if (offset.count() < 0)
        offset += grid;
    auto first = wanted - offset;
    if (offset * 2 > grid)
        first += grid;
    arm(first, period);
}

void RepeatTimer::arm(std::chrono::steady_clock::time_point first, std::chrono::nanoseconds period)
{
    m_active = true;
    m_first = first;
    m_period = period;
    if (m_fallback) {
        const auto ms =
            std::max<qint64>(1, std::chrono::round<std::chrono::milliseconds>(period).count());
        m_fallback->start(std::chrono::milliseconds(ms));
        return;
    }
    // The steady clock is CLOCK_MONOTONIC, the clock of this timerfd.
    const itimerspec armed{toTimespec(period.count()),
                           toTimespec(first.time_since_epoch().count())};
    timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &armed, nullptr);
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

std::optional<std::chrono::steady_clock::time_point> RepeatTimer::firstFiring() const
{
    if (!m_active)
        return std::nullopt;
    return m_first;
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

bool RepeatTimer::takeDueFiring()
{
    if (!m_active || m_fd < 0)
        return false;
    std::uint64_t expirations = 0;
    return read(m_fd, &expirations, sizeof expirations) == sizeof expirations;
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
