#pragma once

#include <string>
#include <vector>

// The user's keyboards among the kernel's event devices: a device with keys, the letter keys
// among them, and not one of Tolvane's own.

inline constexpr const char* inputFolder = "/dev/input";

// Every event device's path, /dev/input/eventN.
std::vector<std::string> eventDevices();

// The device opened for reading (non-blocking) when it is such a keyboard; -1 when it is not,
// or cannot be opened.
int openKeyboard(const std::string& path);

// Whether some keyboard can be opened for reading: the program may watch the keyboard.
bool keyboardReadable();

// Whether any key of this device is down now.
bool anyKeyDown(int fd);
