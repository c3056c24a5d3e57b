// The least a client can cost the keys it sees: it asks for XInput 2 raw key presses on the
// root window, as Tolvane does to see Escape, reads them and does nothing else. The keys typed
// while it runs are the floor that Tolvane's own delay on them is measured against.
//
//   tolvane-raw-key-floor
//
// Prints "ready" once the server has taken the selection in, then reads events until it is
// killed.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <cstdio>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error))
        return 1;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (XEvent e;;)
        XNextEvent(display, &e);
}
