// The application on the receiving end: a plain X client that covers the screen, holds the input
// focus and notes the moment (CLOCK_MONOTONIC, nanoseconds) it receives every key and button
// press and release.
//
//   tolvane-recorder [--live] OUTFILE
//
// Prints its window id on the first line of standard output, then on SIGTERM or SIGINT writes
// "KIND NS DETAIL" lines to OUTFILE and exits: KIND is k (key press) or K (key release) with the
// keysym as DETAIL, b (button press) or B (button release) with the button. With --live each line
// is written as the event arrives, so that a driver can watch the file while it runs; without it
// nothing is written until the end, to keep file writes out of the timings.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstring>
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

// Key and button events as records; anything else is not recorded.
bool toRecord(XEvent& event, long long time, Record& record)
{
    switch (event.type) {
    case KeyPress:
    case KeyRelease:
        record = {event.type == KeyPress ? 'k' : 'K', time, XLookupKeysym(&event.xkey, 0)};
        return true;
    case ButtonPress:
    case ButtonRelease:
        record = {event.type == ButtonPress ? 'b' : 'B', time, event.xbutton.button};
        return true;
    }
    return false;
}

void write(FILE* out, const Record& r)
{
    std::fprintf(out, "%c %lld %lu\n", r.kind, r.time, r.detail);
}

} // namespace

int main(int argc, char** argv)
{
    const bool live = argc == 3 && !std::strcmp(argv[1], "--live");
    if (argc != 2 && !live) {
        std::fprintf(stderr, "usage: %s [--live] OUTFILE\n", argv[0]);
        return 2;
    }
    const char* path = argv[argc - 1];
    FILE* liveOut = live ? std::fopen(path, "w") : nullptr;
    if (live && !liveOut)
        return 1;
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
    if (!liveOut)
        records.reserve(1 << 20);
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    while (!stopping) {
        if (!XPending(display)) {
            if (liveOut)
                std::fflush(liveOut);
            poll(&fd, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        Record record{};
        if (!toRecord(event, now(), record))
            continue;
        if (liveOut)
            write(liveOut, record);
        else
            records.push_back(record);
    }
    if (liveOut)
        return std::fclose(liveOut) == 0 ? 0 : 1;
    FILE* out = std::fopen(path, "w");
    if (!out)
        return 1;
    for (const Record& r : records)
        write(out, r);
    std::fclose(out);
    return 0;
}
