#include "DueTimer.h"

#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace
{

timespec toTimespec(Clock::duration sinceEpoch)
{
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch);
    timespec value{};
    value.tv_sec = static_cast<time_t>(nanoseconds.count() / 1000000000);
    value.tv_nsec = static_cast<long>(nanoseconds.count() % 1000000000);
    // A zero value would disarm the timer; the clock's first nanosecond is long past anyway.
    if (value.tv_sec == 0 && value.tv_nsec == 0)
        value.tv_nsec = 1;
    return value;
}

} // namespace

DueTimer::DueTimer() : m_fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

DueTimer::~DueTimer()
{
    if (m_fd >= 0)
        close(m_fd);
}

void DueTimer::arm(std::optional<Moment> moment)
{
    if (m_fd < 0 || moment == m_armed)
        return;
    m_armed = moment;
    itimerspec value{};
    if (moment)
        value.it_value = toTimespec(moment->time_since_epoch());
    timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &value, nullptr);
}

void DueTimer::clear()
{
    std::uint64_t expirations = 0;
    if (read(m_fd, &expirations, sizeof expirations) == sizeof expirations)
        m_armed.reset();
}
