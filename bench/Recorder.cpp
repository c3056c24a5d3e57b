// The application on the receiving end: a plain X client that covers the screen, holds the input
// focus and notes the moment (CLOCK_MONOTONIC, nanoseconds) it receives every key press and
// button press. Prints its window id on the first line of standard output, then on SIGTERM or
// SIGINT writes "k NS keysym" / "b NS button" lines to the file given and exits.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <signal.h>
#include <vector>

namespace
{

volatile sig_atomic_t stopping = 0;

void onSignal(int)
{
    stopping = 1;
}

long long now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

struct Record {
    char kind;
    long long time;
    unsigned long detail;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTFILE\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(
        display, RootWindow(display, screen), 0, 0, DisplayWidth(display, screen),
        DisplayHeight(display, screen), 0, 0, WhitePixel(display, screen));
    XSelectInput(display, window,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify)
            break;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::printf("%lu\n", window);
    std::fflush(stdout);

    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    std::vector<Record> records;
    records.reserve(1 << 20);
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    while (!stopping) {
        if (!XPending(display)) {
            poll(&fd, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        const long long t = now();
        if (event.type == KeyPress)
            records.push_back({'k', t, XLookupKeysym(&event.xkey, 0)});
        else if (event.type == ButtonPress)
            records.push_back({'b', t, event.xbutton.button});
    }
    FILE* out = std::fopen(argv[1], "w");
    if (!out)
        return 1;
    for (const Record& r : records)
        std::fprintf(out, "%c %lld %lu\n", r.kind, r.time, r.detail);
    std::fclose(out);
    return 0;
}
