#include "XUser.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <poll.h>

namespace
{

bool refused = false;

constexpr long everyEventMask = (OwnerGrabButtonMask << 1) - 1;

int noteRefusal(Display*, XErrorEvent* error)
{
    if (error->error_code == BadAccess)
        refused = true;
    return 0;
}

} // namespace

XUser::XUser(const QString& display)
    : m_name(display), m_display(XOpenDisplay(display.toLocal8Bit().constData()))
{
    int opcode = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (m_display && XkbQueryExtension(m_display, &opcode, &m_xkbEventBase, &error, &major, &minor))
        XkbSelectEvents(m_display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
}

XUser::~XUser()
{
    if (m_display)
        XCloseDisplay(m_display);
}

unsigned long XUser::root() const
{
    return DefaultRootWindow(m_display);
}

// Looked up in the server's keymap itself, as XKeysymToKeycode does (the first column of every
// key first): Xlib's tables on this connection never hear of a change of layout.
unsigned char XUser::keycodeOf(unsigned long keysym)
{
    int min = 0;
    int max = 0;
    XDisplayKeycodes(m_display, &min, &max);
    int perKeycode = 0;
    KeySym* keysyms =
        XGetKeyboardMapping(m_display, static_cast<KeyCode>(min), max - min + 1, &perKeycode);
    KeyCode found = 0;
    for (int column = 0; keysyms && column < perKeycode && found == 0; ++column) {
        for (int keycode = min; keycode <= max && found == 0; ++keycode) {
            if (keysyms[(keycode - min) * perKeycode + column] == keysym)
                found = static_cast<KeyCode>(keycode);
        }
    }
    if (keysyms)
        XFree(keysyms);
    return found;
}

QList<unsigned long> XUser::keysymsOf(unsigned keycode)
{
    int perKeycode = 0;
    KeySym* keysyms = XGetKeyboardMapping(m_display, static_cast<KeyCode>(keycode), 1, &perKeycode);
    QList<unsigned long> found;
    for (int i = 0; keysyms && i < perKeycode; ++i) {
        if (keysyms[i] != NoSymbol)
            found.append(keysyms[i]);
    }
    if (keysyms)
        XFree(keysyms);
    return found;
}

int XUser::takeKeymapNotices()
{
    XSync(m_display, False);
    int notices = 0;
    XEvent event;
    while (XCheckTypedEvent(m_display, m_xkbEventBase, &event)) {
        if (reinterpret_cast<XkbEvent&>(event).any.xkb_type == XkbMapNotify)
            ++notices;
    }
    return notices;
}

void XUser::key(unsigned long keysym, bool down)
{
    keycodeEvent(keycodeOf(keysym), down);
}

void XUser::keycodeEvent(unsigned keycode, bool down)
{
    XTestFakeKeyEvent(m_display, keycode, down ? True : False, CurrentTime);
    XSync(m_display, False);
}

void XUser::tapKeycode(unsigned keycode)
{
    keycodeEvent(keycode, true);
    keycodeEvent(keycode, false);
}

void XUser::press(unsigned long keysym)
{
    key(keysym, true);
}

void XUser::release(unsigned long keysym)
{
    key(keysym, false);
}

void XUser::tap(unsigned long keysym)
{
    press(keysym);
    release(keysym);
}

void XUser::tapWith(unsigned long modifier, unsigned long keysym)
{
    press(modifier);
    tap(keysym);
    release(modifier);
}

void XUser::moveTo(int x, int y)
{
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    XSync(m_display, False);
}

void XUser::click()
{
    XTestFakeButtonEvent(m_display, Button1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, Button1, False, CurrentTime);
    XSync(m_display, False);
}

void XUser::setAutoRepeat(unsigned delayMs, unsigned intervalMs)
{
    XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, delayMs, intervalMs);
    XSync(m_display, False);
}

void XUser::setKeyRepeats(unsigned keycode, bool repeats)
{
    XKeyboardControl control{};
    control.key = static_cast<int>(keycode);
    control.auto_repeat_mode = repeats ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(m_display, KBKey | KBAutoRepeatMode, &control);
    XSync(m_display, False);
}

void XUser::sendKey(unsigned long keysym, unsigned long window)
{
    const Window root = DefaultRootWindow(m_display);
    for (const bool down : {true, false}) {
        XEvent event{};
        event.xkey.type = down ? KeyPress : KeyRelease;
        event.xkey.display = m_display;
        event.xkey.window = window;
        event.xkey.root = root;
        event.xkey.subwindow = None;
        event.xkey.time = CurrentTime;
        event.xkey.same_screen = True;
        event.xkey.keycode = keycodeOf(keysym);
        // To every client that selects any event on the window, as a broadcast goes.
        XSendEvent(m_display, window, True, everyEventMask, &event);
    }
    XSync(m_display, False);
}

void XUser::sendPointerRootFocus()
{
    XEvent event{};
    event.xfocus.type = FocusIn;
    event.xfocus.display = m_display;
    event.xfocus.window = DefaultRootWindow(m_display);
    event.xfocus.mode = NotifyNormal;
    event.xfocus.detail = NotifyPointerRoot;
    XSendEvent(m_display, event.xfocus.window, False, FocusChangeMask, &event);
    XSync(m_display, False);
}

void XUser::focus(unsigned long window)
{
    XSetInputFocus(m_display, window, RevertToPointerRoot, CurrentTime);
    XSync(m_display, False);
}

void XUser::swapKeys(unsigned long first, unsigned long second)
{
    // Looked up in the server's keymap itself: Xlib's tables may still show the last change.
    int min = 0;
    int max = 0;
    XDisplayKeycodes(m_display, &min, &max);
    int perKeycode = 0;
    KeySym* keysyms =
        XGetKeyboardMapping(m_display, static_cast<KeyCode>(min), max - min + 1, &perKeycode);
    KeyCode firstCode = 0;
    KeyCode secondCode = 0;
    for (int keycode = min; keysyms && keycode <= max; ++keycode) {
        const KeySym unshifted = keysyms[(keycode - min) * perKeycode];
        if (unshifted == first)
            firstCode = static_cast<KeyCode>(keycode);
        else if (unshifted == second)
            secondCode = static_cast<KeyCode>(keycode);
    }
    if (keysyms)
        XFree(keysyms);
    if (firstCode == 0 || secondCode == 0)
        return;
    // One request when the keys are neighbours, so that no moment has both typing one symbol.
    const KeyCode low = std::min(firstCode, secondCode);
    KeySym swapped[2] = {low == firstCode ? second : first, low == firstCode ? first : second};
    if (std::max(firstCode, secondCode) == low + 1) {
        XChangeKeyboardMapping(m_display, low, 1, swapped, 2);
    } else {
        XChangeKeyboardMapping(m_display, firstCode, 1, &swapped[low == firstCode ? 0 : 1], 1);
        XChangeKeyboardMapping(m_display, secondCode, 1, &swapped[low == firstCode ? 1 : 0], 1);
    }
    XSync(m_display, False);
}

bool XUser::setLayout(const QString& layout, const QString& option)
{
    // Options add up across calls: the empty one clears them first.
    QStringList arguments{QStringLiteral("-display"), m_name, QStringLiteral("-option"), QString()};
    if (!option.isEmpty())
        arguments << QStringLiteral("-option") << option;
    arguments << layout;
    return runTool(QStringLiteral("setxkbmap"), arguments);
}

bool XUser::loadKeymap(const QByteArray& keymap)
{
    return runTool(QStringLiteral("xkbcomp"), {QStringLiteral("-w0"), QStringLiteral("-"), m_name},
                   keymap);
}

// Each tool ends once the server has answered for the new keymap.
bool XUser::runTool(const QString& tool, const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(tool, arguments);
    process.write(input);
    process.closeWriteChannel();
    return process.waitForFinished(15000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

void XUser::lockGroup(unsigned group)
{
    XkbLockGroup(m_display, XkbUseCoreKbd, group);
    XSync(m_display, False);
}

void XUser::focusPointerRoot()
{
    XSetInputFocus(m_display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(m_display, False);
}

unsigned long XUser::findWindow(const QString& title)
{
    return findWindowBelow(DefaultRootWindow(m_display), title, 2);
}

unsigned long XUser::frameOf(unsigned long window)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(m_display, window, &root, &parent, &children, &count))
        return 0;
    if (children)
        XFree(children);
    return parent == root ? 0 : parent;
}

void XUser::destroyWindow(unsigned long window)
{
    XDestroyWindow(m_display, window);
    XSync(m_display, False);
}

// A window manager puts each application's window in a frame of its own: the search looks that
// many levels down.
unsigned long XUser::findWindowBelow(unsigned long window, const QString& title, int levels)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    unsigned long found = 0;
    if (!XQueryTree(m_display, window, &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        if (XFetchName(m_display, children[i], &name) && name && QString::fromUtf8(name) == title)
            found = children[i];
        if (name)
            XFree(name);
        if (found == 0 && levels > 1)
            found = findWindowBelow(children[i], title, levels - 1);
    }
    if (children)
        XFree(children);
    return found;
}

bool XUser::ping(unsigned long window, int timeout)
{
    // On a connection of its own, the only one that hears the answers on the root window.
    Display* display = XOpenDisplay(m_name.toLocal8Bit().constData());
    if (!display)
        return false;
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    // Toolkits answer to the root window with one of these, for the window manager to hear.
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    // A time no window manager sends, so that the answer is this one's.
    constexpr long stamp = 0x7e57;
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = protocols;
    request.xclient.format = 32;
    request.xclient.data.l[0] = static_cast<long>(ping);
    request.xclient.data.l[1] = stamp;
    request.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display, window, False, NoEventMask, &request);
    XFlush(display);
    bool answered = false;
    const QDeadlineTimer deadline(timeout);
    while (!answered && !deadline.hasExpired()) {
        if (XPending(display) == 0) {
            pollfd readable{ConnectionNumber(display), POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        answered = event.type == ClientMessage && event.xclient.message_type == protocols &&
                   static_cast<Atom>(event.xclient.data.l[0]) == ping &&
                   event.xclient.data.l[1] == stamp &&
                   static_cast<unsigned long>(event.xclient.data.l[2]) == window;
    }
    XCloseDisplay(display);
    return answered;
}

bool XUser::grabKey(unsigned long keysym)
{
    XSync(m_display, False);
    refused = false;
    XErrorHandler previous = XSetErrorHandler(noteRefusal);
    XGrabKey(m_display, keycodeOf(keysym), 0, DefaultRootWindow(m_display), False, GrabModeAsync,
             GrabModeAsync);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return !refused;
}

void XUser::ungrabKey(unsigned long keysym)
{
    XUngrabKey(m_display, keycodeOf(keysym), 0, DefaultRootWindow(m_display));
    XSync(m_display, False);
}
