#include "UinputDevice.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

constexpr const char* uinputPath = "/dev/uinput";

int openUinput()
{
    return ::open(uinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

bool enable(int fd, const UinputDevice::Description& device)
{
    if (::ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0 || ::ioctl(fd, UI_SET_EVBIT, EV_SYN) < 0)
        return false;
    for (unsigned short key : device.keys) {
        if (::ioctl(fd, UI_SET_KEYBIT, key) < 0)
            return false;
    }
    if (device.scanCodes &&
        (::ioctl(fd, UI_SET_EVBIT, EV_MSC) < 0 || ::ioctl(fd, UI_SET_MSCBIT, MSC_SCAN) < 0))
        return false;
    if (device.pointer &&
        (::ioctl(fd, UI_SET_EVBIT, EV_REL) < 0 || ::ioctl(fd, UI_SET_RELBIT, REL_X) < 0 ||
         ::ioctl(fd, UI_SET_RELBIT, REL_Y) < 0))
        return false;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = UinputDevice::vendor;
    setup.id.product = device.product;
    setup.id.version = 1;
    std::strncpy(setup.name, device.name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
    return ::ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ::ioctl(fd, UI_DEV_CREATE) == 0;
}

} // namespace

std::unique_ptr<UinputDevice> UinputDevice::create(const Description& device)
{
    const int fd = openUinput();
    if (fd < 0)
        return nullptr;
    if (!enable(fd, device)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<UinputDevice>(new UinputDevice(fd));
}

UinputDevice::~UinputDevice()
{
    ::ioctl(m_fd, UI_DEV_DESTROY);
    ::close(m_fd);
}

bool UinputDevice::write(const input_event* events, std::size_t count)
{
    const std::size_t size = count * sizeof(input_event);
    ssize_t written = 0;
    do {
        written = ::write(m_fd, events, size);
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(size);
}

bool uinputWritable()
{
    const int fd = openUinput();
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
