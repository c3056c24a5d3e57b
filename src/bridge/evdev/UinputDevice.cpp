#include "UinputDevice.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

constexpr const char* uinputPath = "/dev/uinput";

// Read as well, where it may be, for the LEDs the desktop sets on the device.
int openUinput()
{
    const int fd = ::open(uinputPath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : ::open(uinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

bool enableCodes(int fd, unsigned long typeRequest, int type, unsigned long codeRequest,
                 const std::vector<unsigned short>& codes)
{
    if (codes.empty())
        return true;
    if (::ioctl(fd, typeRequest, type) < 0)
        return false;
    for (unsigned short code : codes) {
        if (::ioctl(fd, codeRequest, code) < 0)
            return false;
    }
    return true;
}

bool enable(int fd, const UinputDevice::Description& device)
{
    uinput_setup setup{};
    setup.id = device.id;
    std::strncpy(setup.name, device.name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
    return ::ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0 &&
           enableCodes(fd, UI_SET_EVBIT, EV_KEY, UI_SET_KEYBIT, device.keys) &&
           enableCodes(fd, UI_SET_EVBIT, EV_REL, UI_SET_RELBIT, device.relativeAxes) &&
           enableCodes(fd, UI_SET_EVBIT, EV_MSC, UI_SET_MSCBIT, device.miscEvents) &&
           enableCodes(fd, UI_SET_EVBIT, EV_LED, UI_SET_LEDBIT, device.leds) &&
           ::ioctl(fd, UI_SET_PHYS, device.phys.c_str()) == 0 &&
           ::ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ::ioctl(fd, UI_DEV_CREATE) == 0;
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
    const bool readable = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
    return std::unique_ptr<UinputDevice>(new UinputDevice(fd, readable));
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

std::vector<input_event> UinputDevice::readLeds()
{
    std::vector<input_event> leds;
    std::array<input_event, 16> events;
    ssize_t length = 0;
    while ((length = ::read(m_fd, events.data(), sizeof events)) > 0) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(length) / sizeof(input_event); ++i) {
            if (events[i].type == EV_LED)
                leds.push_back(events[i]);
        }
    }
    return leds;
}

bool uinputWritable()
{
    const int fd = openUinput();
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
