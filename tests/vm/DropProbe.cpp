// Preloaded (LD_PRELOAD) into a compositor in the test guest: writes down each time the kernel
// dropped events of an input device for the compositor's reader (SYN_DROPPED), as libinput finds
// it through libevdev. libinput says so only at its info level, which sway never shows (wlroots
// asks libinput for its errors alone). The file is named by TOLVANE_VM_DROP_LOG; one line a drop:
//
//   dropped NAME
//
// NAME is the device's name. Built without the sanitizers, as the compositor is.

#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/input.h>
#include <string>
#include <unistd.h>

struct libevdev;

namespace
{

// libevdev's stable interface (libevdev.so.2): a read in the normal mode that comes to a
// SYN_DROPPED returns this status, and the caller syncs the device's state.
constexpr unsigned int readFlagNormal = 2;
constexpr int readStatusSync = 1;

using NextEvent = int (*)(libevdev*, unsigned int, input_event*);
using GetName = const char* (*)(const libevdev*);

void noteDrop(const libevdev* device)
{
    const char* path = std::getenv("TOLVANE_VM_DROP_LOG");
    static const auto name = reinterpret_cast<GetName>(dlsym(RTLD_NEXT, "libevdev_get_name"));
    if (path == nullptr || name == nullptr)
        return;
    const std::string line = std::string("dropped ") + name(device) + "\n";
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // One write: the line is whole however many devices drop at once.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
libevdev_next_event(libevdev* device, unsigned int flags, input_event* event)
{
    static const auto next = reinterpret_cast<NextEvent>(dlsym(RTLD_NEXT, "libevdev_next_event"));
    const int status = next(device, flags, event);
    if (status == readStatusSync && (flags & readFlagNormal) != 0)
        noteDrop(device);
    return status;
}
