#include "ReferencePoster.h"

#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace
{

qint64 microseconds(const timespec& time)
{
    return qint64(time.tv_sec) * 1000000 + time.tv_nsec / 1000;
}

qint64 monotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return microseconds(now);
}

qint64 threadCpuMicroseconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 +
           usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

} // namespace

ReferencePoster::~ReferencePoster()
{
    if (m_fd >= 0) {
        ::ioctl(m_fd, UI_DEV_DESTROY);
        ::close(m_fd);
    }
}

bool ReferencePoster::start(const QByteArray& name)
{
    m_fd = ::open("/dev/uinput", O_WRONLY | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    ::ioctl(m_fd, UI_SET_EVBIT, EV_KEY);
    ::ioctl(m_fd, UI_SET_KEYBIT, BTN_LEFT);
    ::ioctl(m_fd, UI_SET_EVBIT, EV_REL);
    ::ioctl(m_fd, UI_SET_RELBIT, REL_X);
    ::ioctl(m_fd, UI_SET_RELBIT, REL_Y);
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::strncpy(setup.name, name.constData(), UINPUT_MAX_NAME_SIZE - 1);
    return ::ioctl(m_fd, UI_DEV_SETUP, &setup) == 0 && ::ioctl(m_fd, UI_DEV_CREATE) == 0;
}

void ReferencePoster::run(int milliseconds, bool skipMissed)
{
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const qint64 end = monotonicMicroseconds() + qint64(milliseconds) * 1000;
    const qint64 cpuBefore = threadCpuMicroseconds();
    m_clicks = 0;
    while (monotonicMicroseconds() < end) {
        const input_event events[] = {{{}, EV_KEY, BTN_LEFT, 1},
                                      {{}, EV_SYN, SYN_REPORT, 0},
                                      {{}, EV_KEY, BTN_LEFT, 0},
                                      {{}, EV_SYN, SYN_REPORT, 0}};
        if (::write(m_fd, events, sizeof events) < 0)
            break;
        ++m_clicks;
        do {
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
        } while (skipMissed && microseconds(next) <= monotonicMicroseconds());
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    m_cpu = threadCpuMicroseconds() - cpuBefore;
}

double ReferencePoster::cpuPerClick() const
{
    return m_clicks > 0 ? static_cast<double>(m_cpu) / static_cast<double>(m_clicks) : 0.0;
}
