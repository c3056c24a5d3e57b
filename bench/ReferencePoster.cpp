// The practical limit of the machine: posts the same input as Tolvane's macros through XTEST
// from a tight loop that sleeps to absolute deadlines (clock_nanosleep with TIMER_ABSTIME).
//
//   tolvane-reference-poster KEY|CLICK|BOTH INTERVAL_SECONDS DURATION_SECONDS
//
// KEY presses and releases the digit 1, CLICK clicks the left button at the pointer, BOTH does
// both on independent schedules of the same interval. When it is done it prints one line:
// "CPU_NS LOST START_NS END_NS", the CPU time it used, the ticks it lost (deadlines that had
// passed again before it woke for the one before them, so they were skipped, not bunched) and
// the CLOCK_MONOTONIC times at which its schedule started and its last event was through.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

namespace
{

long long toNs(const timespec& t)
{
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

timespec fromNs(long long ns)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    t.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return t;
}

long long now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return toNs(t);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s KEY|CLICK|BOTH INTERVAL DURATION\n", argv[0]);
        return 2;
    }
    const bool key = !std::strcmp(argv[1], "KEY") || !std::strcmp(argv[1], "BOTH");
    const bool click = !std::strcmp(argv[1], "CLICK") || !std::strcmp(argv[1], "BOTH");
    const long long interval = std::llround(std::atof(argv[2]) * 1e9);
    const long long duration = std::llround(std::atof(argv[3]) * 1e9);
    Display* display = XOpenDisplay(nullptr);
    if (!display || interval <= 0) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const unsigned keycode = XKeysymToKeycode(display, XK_1);

    const long long start = now();
    long long lost = 0;
    long long nextKey = start + interval;
    long long nextClick = start + interval;
    const long long end = start + duration;
    for (;;) {
        const long long deadline = key && click ? std::min(nextKey, nextClick)
                                   : key        ? nextKey
                                                : nextClick;
        if (deadline > end)
            break;
        const timespec wake = fromNs(deadline);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
        }
        const long long t = now();
        if (key && nextKey <= t) {
            XTestFakeKeyEvent(display, keycode, True, CurrentTime);
            XTestFakeKeyEvent(display, keycode, False, CurrentTime);
            XFlush(display);
            for (nextKey += interval; nextKey <= t; nextKey += interval)
                ++lost;
        }
        if (click && nextClick <= t) {
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XFlush(display);
            for (nextClick += interval; nextClick <= t; nextClick += interval)
                ++lost;
        }
    }
    XSync(display, False);
    const long long finished = now();
    XCloseDisplay(display);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval& t) { return t.tv_sec * 1000000000LL + t.tv_usec * 1000LL; };
    std::printf("%lld %lld %lld %lld\n", ns(usage.ru_utime) + ns(usage.ru_stime), lost, start,
                finished);
    return 0;
}
