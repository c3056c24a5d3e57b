#include "DueTimer.h"

#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace
{

timespec toTimespec(Clock::duration span)
{
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(span);
    timespec value{};
    value.tv_sec = static_cast<time_t>(nanoseconds.count() / 1000000000);
    value.tv_nsec = static_cast<long>(nanoseconds.count() % 1000000000);
    return value;
}

} // namespace

DueTimer::DueTimer() : m_fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

DueTimer::~DueTimer()
{
    if (m_fd >= 0)
        close(m_fd);
}

void DueTimer::arm(std::optional<Moment> moment, std::optional<Clock::duration> step)
{
    std::optional<Armed> wanted;
    if (moment)
        wanted = Armed{*moment, step};
    if (m_fd < 0 || wanted == m_armed)
        return;
    m_armed = wanted;
    itimerspec value{};
    if (moment) {
        value.it_value = toTimespec(moment->time_since_epoch());
        // A zero value would disarm the timer; the clock's first nanosecond is long past anyway.
        if (value.it_value.tv_sec == 0 && value.it_value.tv_nsec == 0)
            value.it_value.tv_nsec = 1;
        if (step)
            value.it_interval = toTimespec(*step);
    }
    timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &value, nullptr);
}

// The kernel counts the firings since the last read and, when it repeats, moves on to the first
// one still to come: past every one that was missed.
std::optional<Moment> DueTimer::clear()
{
    std::uint64_t expirations = 0;
    if (read(m_fd, &expirations, sizeof expirations) != sizeof expirations || expirations == 0 ||
        !m_armed)
        return std::nullopt;
    if (!m_armed->step) {
        m_armed.reset();
        return std::nullopt;
    }
    const Clock::duration step = *m_armed->step;
    const Moment latest = m_armed->next + step * static_cast<Clock::rep>(expirations - 1);
    m_armed->next = latest + step;
    return latest;
}
