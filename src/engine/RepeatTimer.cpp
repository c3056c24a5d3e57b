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
    m_last = {};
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

bool RepeatTimer::takeFiringAt(std::chrono::steady_clock::time_point instant)
{
    if (!m_active || m_fd < 0 || instant < m_first || instant <= m_last ||
        (instant - m_first) % m_period != std::chrono::nanoseconds::zero())
        return false;
    m_last = instant;
    // Whatever the kernel has counted up to now is that firing or missed ones before it; one
    // still to come is dropped when it expires.
    std::uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t count = read(m_fd, &expirations, sizeof expirations);
    return true;
}

std::chrono::steady_clock::time_point
RepeatTimer::latestInstant(std::chrono::steady_clock::time_point moment) const
{
    if (moment < m_first)
        return m_first;
    return m_first + (moment - m_first) / m_period * m_period;
}

void RepeatTimer::expire()
{
    // However many periods passed since the last read, this is one firing.
    std::uint64_t expirations = 0;
    if (read(m_fd, &expirations, sizeof expirations) != sizeof expirations || !m_active)
        return;
    const std::chrono::steady_clock::time_point instant =
        latestInstant(std::chrono::steady_clock::now());
    // The other timer's tick took it already.
    if (instant <= m_last)
        return;
    m_last = instant;
    Q_EMIT fired();
}
