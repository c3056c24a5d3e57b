#pragma once

#include "UinputDevice.h"

#include <bitset>
#include <linux/input.h>
#include <string>
#include <vector>

// The user's keyboards among the kernel's event devices: a device with keys, the letter keys
// among them, and not one of Tolvane's own (known by its phys, since a pass-through device
// carries its keyboard's name and ids).

inline constexpr const char* inputFolder = "/dev/input";

// Every event device's path, /dev/input/eventN.
std::vector<std::string> eventDevices();

// The device opened for reading (non-blocking) when it is such a keyboard, and for writing too
// where it may be, to set its LEDs; -1 when it is not, or cannot be opened.
int openKeyboard(const std::string& path);

// A pass-through device for the keyboard: its name, ids, keys, axes and LEDs, so that the
// desktop applies to it what it applies to the keyboard (a layout chosen for that keyboard).
UinputDevice::Description passThroughFor(int keyboard);

// Whether some keyboard can be opened for reading: the program may watch the keyboard.
bool keyboardReadable();

// Whether any key of this device is down now.
bool anyKeyDown(int fd);
// The keys of this device that are down now, as the kernel has them; false when it cannot say.
bool keysDown(int fd, std::bitset<KEY_CNT>& down);
