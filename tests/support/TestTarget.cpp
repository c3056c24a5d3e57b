// A plain X client standing for "another application": it maps a window over the whole screen,
// takes the input focus and prints every key and button event it receives, one line each:
//   ready <window id>
//   KeyPress <keysym name> <server time> <state> <keycode> <typed keysym name>
//   ButtonPress <button> <server time> <root x> <root y>
//   synced <number> <server time>
// The last answers "sync <number>" on standard input: the server stamped every event printed
// before it no later than that time, and every one it sent the window by then is printed before
// it. Keys are named on the keymap of their moment, first by what the key types unshifted in the
// first group (its place), then by what it typed with the event's modifiers and group. Lines are
// flushed at once so the test reads them as they come.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// The server's keymap, fetched again at every change notice. Xlib's own tables can lag behind
// a change, and a key must be named as the server typed it.
class Keymap
{
public:
    explicit Keymap(Display* display) : m_display(display) { load(); }
    ~Keymap()
    {
        if (m_xkb)
            XkbFreeKeyboard(m_xkb, 0, True);
    }
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;

    void load()
    {
        if (m_xkb)
            XkbFreeKeyboard(m_xkb, 0, True);
        m_xkb = XkbGetMap(m_display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        XDisplayKeycodes(m_display, &m_min, &m_max);
        int perKeycode = 0;
        KeySym* keysyms = XGetKeyboardMapping(m_display, static_cast<KeyCode>(m_min),
                                              m_max - m_min + 1, &perKeycode);
        m_unshifted.assign(static_cast<std::size_t>(m_max - m_min + 1), NoSymbol);
        for (int keycode = m_min; keysyms && keycode <= m_max; ++keycode)
            m_unshifted[static_cast<std::size_t>(keycode - m_min)] =
                keysyms[(keycode - m_min) * perKeycode];
        if (keysyms)
            XFree(keysyms);
    }

    KeySym keysym(unsigned keycode) const
    {
        if (keycode < static_cast<unsigned>(m_min) || keycode > static_cast<unsigned>(m_max))
            return NoSymbol;
        return m_unshifted[keycode - static_cast<unsigned>(m_min)];
    }

    // What the key types with these modifiers and group, as the server's XKB map has it.
    KeySym typed(unsigned keycode, unsigned state) const
    {
        unsigned consumed = 0;
        KeySym keysym = NoSymbol;
        if (!m_xkb ||
            !XkbTranslateKeyCode(m_xkb, static_cast<KeyCode>(keycode), state, &consumed, &keysym))
            return NoSymbol;
        return keysym;
    }

private:
    Display* m_display;
    XkbDescPtr m_xkb = nullptr;
    int m_min = 0;
    int m_max = 0;
    std::vector<KeySym> m_unshifted;
};

// A property change is the one request whose answer, a notice, carries the server's time; it comes
// after every event the server sent before it.
class Syncs
{
public:
    Syncs(Display* display, Window window)
        : m_display(display), m_window(window),
          m_property(XInternAtom(display, "TOLVANE_TEST_SYNC", False))
    {
    }

    // Reads the requests that have come on standard input; false once it is closed.
    bool read()
    {
        char buffer[256];
        const ssize_t length = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (length <= 0)
            return false;
        m_input.append(buffer, static_cast<std::size_t>(length));
        std::size_t end = 0;
        while ((end = m_input.find('\n')) != std::string::npos) {
            const std::string line = m_input.substr(0, end);
            m_input.erase(0, end + 1);
            if (line.rfind("sync ", 0) == 0)
                request(std::strtol(line.c_str() + 5, nullptr, 10));
        }
        return true;
    }

    void answer(const XPropertyEvent& event)
    {
        if (event.window != m_window || event.atom != m_property || m_requested.empty())
            return;
        std::printf("synced %ld %lu\n", m_requested.front(), event.time);
        m_requested.pop_front();
    }

private:
    void request(long number)
    {
        XChangeProperty(m_display, m_window, m_property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&number), 1);
        XFlush(m_display);
        m_requested.push_back(number);
    }

    Display* m_display;
    Window m_window;
    Atom m_property;
    std::string m_input;
    // Answered in the order asked: each change has its one notice.
    std::deque<long> m_requested;
};

} // namespace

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
                     ExposureMask | PropertyChangeMask);
    XStoreName(display, window, "tolvane-test-target");
    XMapWindow(display, window);

    // The server tells an XKB client of every change of the keymap, in order with the keys.
    int xkbEventBase = -1;
    int opcode = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &xkbEventBase, &error, &major, &minor))
        XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                        XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    Keymap keymap(display);
    Syncs syncs(display, window);
    bool ready = false;
    XEvent event;
    for (;;) {
        if (XPending(display) == 0) {
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            if ((fds[1].revents & (POLLIN | POLLHUP)) && !syncs.read())
                return 0;
            continue;
        }
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose:
            // Only a viewable window can have the focus: under a window manager the window is
            // mapped before its frame is, and shown only once both are.
            if (ready)
                break;
            ready = true;
            XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
            XSync(display, False);
            std::printf("ready %lu\n", window);
            break;
        case KeyPress:
        case KeyRelease: {
            const char* name = XKeysymToString(keymap.keysym(event.xkey.keycode));
            const char* typed = XKeysymToString(keymap.typed(event.xkey.keycode, event.xkey.state));
            std::printf("%s %s %lu %u %u %s\n", event.type == KeyPress ? "KeyPress" : "KeyRelease",
                        name ? name : "NoSymbol", event.xkey.time, event.xkey.state,
                        event.xkey.keycode, typed ? typed : "NoSymbol");
            break;
        }
        case ButtonPress:
        case ButtonRelease:
            std::printf("%s %u %lu %d %d\n",
                        event.type == ButtonPress ? "ButtonPress" : "ButtonRelease",
                        event.xbutton.button, event.xbutton.time, event.xbutton.x_root,
                        event.xbutton.y_root);
            break;
        case PropertyNotify:
            syncs.answer(event.xproperty);
            break;
        default:
            // Keys are named on the keymap of their moment: the change comes before them.
            if (event.type == xkbEventBase)
                keymap.load();
            break;
        }
    }
}
