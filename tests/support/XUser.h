#pragma once

#include <QList>
#include <QString>

typedef struct _XDisplay Display;

// The person at the keyboard and mouse, on a connection of their own: keys and buttons go in
// through XTEST like the hardware's. Keys are named by their keysyms (X11/keysym.h) on the
// keymap of the moment, or by their keycodes where the place on the keyboard matters.
class XUser
{
public:
    explicit XUser(const QString& display);
    ~XUser();
    XUser(const XUser&) = delete;
    XUser& operator=(const XUser&) = delete;

    bool connected() const { return m_display != nullptr; }
    unsigned long root() const;

    void press(unsigned long keysym);
    void release(unsigned long keysym);
    void tap(unsigned long keysym);
    void tapKeycode(unsigned keycode);
    // One press or release of the key at this place, as the keyboard sends it.
    void keycodeEvent(unsigned keycode, bool down);
    // The key that types this keysym on the server's keymap now.
    unsigned char keycodeOf(unsigned long keysym);
    // Every keysym of this key on the server's keymap now, in any group and level.
    QList<unsigned long> keysymsOf(unsigned keycode);
    // How many changes of the keyboard's keymap the server has told of since the last call.
    int takeKeymapNotices();
    // A key pressed with a modifier key held around it.
    void tapWith(unsigned long modifier, unsigned long keysym);
    void moveTo(int x, int y);
    // A press and release of the left button wherever the pointer is.
    void click();
    // How soon a held key repeats, and how often, as a user may set it.
    void setAutoRepeat(unsigned delayMs, unsigned intervalMs);
    // Whether this key repeats when held, as a user may set it for one key (xset r).
    void setKeyRepeats(unsigned keycode, bool repeats);
    // A press and release of the key that another client makes up and sends to the window with
    // XSendEvent, as some tools do to type into an application; the server marks them as sent.
    void sendKey(unsigned long keysym, unsigned long window);
    // A focus notice made up and sent to the root window, saying that the keys now go to the
    // window under the pointer.
    void sendPointerRootFocus();
    void focus(unsigned long window);
    // Swaps what two keys type on the keymap, as a change of layout does.
    void swapKeys(unsigned long first, unsigned long second);
    // Chooses a keyboard layout and its one option, or none, as setxkbmap does. True once the
    // server has it.
    bool setLayout(const QString& layout, const QString& option = {});
    // Loads a whole keymap in the XKB text format, as xkbcomp does. True once the server has it.
    bool loadKeymap(const QByteArray& keymap);
    // Makes this keyboard group (0 for the first) the active one, as a layout switch does.
    void lockGroup(unsigned group);
    // Keys go to the window under the pointer, as with no window manager.
    void focusPointerRoot();
    // A mapped top-level window with this title (in its frame, under a window manager), or 0.
    unsigned long findWindow(const QString& title);
    // The window manager's frame around this top-level window, or 0 where it has none.
    unsigned long frameOf(unsigned long window);
    // Destroys another client's window from this connection, as `xdotool windowclose` does.
    void destroyWindow(unsigned long window);
    // Asks the application of this top-level window whether it responds, as a window manager
    // does (_NET_WM_PING). It answers from its event loop, once it has handled every event the
    // server sent it before: true once the answer has come.
    bool ping(unsigned long window, int timeout = 10000);

    // Another application that holds the key for itself (a passive grab without modifiers on the
    // root window), as a hotkey tool would. True when the server granted it.
    bool grabKey(unsigned long keysym);
    void ungrabKey(unsigned long keysym);

private:
    void key(unsigned long keysym, bool down);
    unsigned long findWindowBelow(unsigned long window, const QString& title, int levels);
    bool runTool(const QString& tool, const QStringList& arguments, const QByteArray& input = {});

    QString m_name;
    Display* m_display = nullptr;
    int m_xkbEventBase = -1;
};
