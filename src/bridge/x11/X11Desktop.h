#pragma once

#include <QByteArray>
#include <functional>

class QWindow;
struct xcb_connection_t;

// What the program needs of an X desktop besides the bridge: whether there is one, and how a
// window is brought forward for a later launch.

// A connection to the X display named by DISPLAY, made before the toolkit exists to see whether
// that display opens at all. It is to be held until the toolkit has connected too: an X server
// that resets when its last client leaves (Xorg's and Xvfb's default) would otherwise still be
// resetting when the toolkit connects, and drop it.
class XDisplayCheck
{
public:
    XDisplayCheck();
    ~XDisplayCheck();
    XDisplayCheck(const XDisplayCheck&) = delete;
    XDisplayCheck& operator=(const XDisplayCheck&) = delete;

    bool opened() const;

private:
    xcb_connection_t* m_connection;
};

// Brings the window forward for a later launch: `activate` raises and activates it. The
// launch's startup id (empty when it had none) goes on the window first, so a window manager
// that lets a window take the focus only for the launch it belongs to lets this one; once the
// window is active, the launch's busy feedback is ended. Without an X connection of the
// toolkit's, only `activate` runs.
void activateForLaunch(QWindow* window, const QByteArray& startupId,
                       const std::function<void()>& activate);
