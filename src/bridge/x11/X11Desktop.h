#pragma once

#include <QByteArray>
#include <functional>

class QWindow;

// What the program needs of an X desktop besides the bridge: whether there is one, and how a
// window is brought forward for a later launch.

// Whether the X display named by DISPLAY can be opened now. Asked before the toolkit exists,
// which aborts the whole process when it finds no display.
bool xDisplayOpens();

// Brings the window forward for a later launch: `activate` raises and activates it. The
// launch's startup id (empty when it had none) goes on the window first, so a window manager
// that lets a window take the focus only for the launch it belongs to lets this one; once the
// window is active, the launch's busy feedback is ended. Without an X connection of the
// toolkit's, only `activate` runs.
void activateForLaunch(QWindow* window, const QByteArray& startupId,
                       const std::function<void()>& activate);
