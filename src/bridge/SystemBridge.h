#pragma once

#include <QByteArray>
#include <functional>
#include <memory>

class Bridge;
class QObject;
class QWindow;

// The bridge to the desktop this program runs on. Makes no connection yet: the App connects the
// listener when it launches.
std::unique_ptr<Bridge> makeSystemBridge(QObject* parent = nullptr);

// Whether the X display named by DISPLAY can be opened now. Asked before the toolkit exists,
// which aborts the whole process when it finds no display.
bool xDisplayOpens();

// Brings the window forward for a later launch: `activate` raises and activates it. The
// launch's startup id (empty when it had none) goes on the window first, so a window manager
// that lets a window take the focus only for the launch it belongs to lets this one; once the
// window is active, the launch's busy feedback is ended.
void activateForLaunch(QWindow* window, const QByteArray& startupId,
                       const std::function<void()>& activate);
