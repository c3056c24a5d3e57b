// A plain X client standing for "another application": it maps a window over the whole screen,
// takes the input focus and prints every key and button event it receives, one line each:
//   ready <window id>
//   KeyPress <keysym name> <server time> <state>
//   ButtonPress <button> <server time> <root x> <root y>
// Lines are flushed at once so the test reads them as they come.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int screen = DefaultScreen(display);
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                            static_cast<unsigned>(DisplayWidth(display, screen)),
                            static_cast<unsigned>(DisplayHeight(display, screen)), 0,
                            BlackPixel(display, screen), WhitePixel(display, screen));
    XSelectInput(display, window,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     StructureNotifyMask);
    XStoreName(display, window, "tolvane-test-target");
    XMapWindow(display, window);

    XEvent event;
    for (;;) {
        XNextEvent(display, &event);
        switch (event.type) {
        case MapNotify:
            XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
            XSync(display, False);
            std::printf("ready %lu\n", window);
            break;
        case KeyPress:
        case KeyRelease: {
            const KeySym keysym = XLookupKeysym(&event.xkey, 0);
            const char* name = XKeysymToString(keysym);
            std::printf("%s %s %lu %u\n", event.type == KeyPress ? "KeyPress" : "KeyRelease",
                        name ? name : "NoSymbol", event.xkey.time, event.xkey.state);
            break;
        }
        case ButtonPress:
        case ButtonRelease:
            std::printf("%s %u %lu %d %d\n",
                        event.type == ButtonPress ? "ButtonPress" : "ButtonRelease",
                        event.xbutton.button, event.xbutton.time, event.xbutton.x_root,
                        event.xbutton.y_root);
            break;
        default:
            break;
        }
    }
}
