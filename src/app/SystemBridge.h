#pragma once

#include <QObject>
#include <memory>

class Bridge;

// Which bridge the program runs on: the X11 one, or the evdev/uinput one below the display
// server. A Wayland session (WAYLAND_DISPLAY set) gets the evdev one, any other the X11 one;
// TOLVANE_BACKEND=x11 or TOLVANE_BACKEND=evdev chooses either. Any other value is ignored.
enum class Backend { X11, Evdev };
Backend chosenBackend();

// The chosen backend's bridge. Makes no connection yet: the App connects the listener when it
// launches.
std::unique_ptr<Bridge> makeSystemBridge(Backend backend, QObject* parent = nullptr);
