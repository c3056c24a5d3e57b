#include "Keyboards.h"

#include <array>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

constexpr std::size_t bitsPerLong = sizeof(unsigned long) * CHAR_BIT;

template <std::size_t Bits>
using BitArray = std::array<unsigned long, (Bits + bitsPerLong - 1) / bitsPerLong>;

template <std::size_t Bits> bool has(const BitArray<Bits>& bits, unsigned bit)
{
    return (bits[bit / bitsPerLong] >> (bit % bitsPerLong)) & 1UL;
}

constexpr std::array<unsigned short, 26> letters{
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};

std::string name(int fd)
{
    std::array<char, 256> text{};
    return ::ioctl(fd, EVIOCGNAME(text.size() - 1), text.data()) < 0 ? std::string{} : text.data();
}

// Empty where the device has none.
std::string phys(int fd)
{
    std::array<char, 256> text{};
    return ::ioctl(fd, EVIOCGPHYS(text.size() - 1), text.data()) < 0 ? std::string{} : text.data();
}

template <std::size_t Bits> std::vector<unsigned short> codes(int fd, int type)
{
    BitArray<Bits> bits{};
    std::vector<unsigned short> found;
    if (::ioctl(fd, EVIOCGBIT(type, sizeof bits), bits.data()) < 0)
        return found;
    for (unsigned short code = 0; code < Bits; ++code) {
        if (has<Bits>(bits, code))
            found.push_back(code);
    }
    return found;
}

bool isUsersKeyboard(int fd)
{
    if (UinputDevice::ours(phys(fd)))
        return false;
    BitArray<EV_CNT> types{};
    BitArray<KEY_CNT> keys{};
    if (::ioctl(fd, EVIOCGBIT(0, sizeof types), types.data()) < 0 || !has<EV_CNT>(types, EV_KEY) ||
        ::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys.data()) < 0)
        return false;
    for (unsigned short letter : letters) {
        if (!has<KEY_CNT>(keys, letter))
            return false;
    }
    return true;
}

// Known by the phys the kernel shows for it, before it is opened: Tolvane never opens a device of
// its own. Empty where there is none.
std::string nodePhys(const std::string& path)
{
    const std::string node = path.substr(path.rfind('/') + 1);
    std::ifstream file("/sys/class/input/" + node + "/device/phys");
    std::string phys;
    std::getline(file, phys);
    return phys;
}

} // namespace

std::vector<std::string> eventDevices()
{
    std::vector<std::string> paths;
    DIR* folder = ::opendir(inputFolder);
    if (!folder)
        return paths;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.rfind("event", 0) == 0)
            paths.push_back(std::string(inputFolder) + '/' + name);
    }
    ::closedir(folder);
    return paths;
}

int openKeyboard(const std::string& path)
{
    if (UinputDevice::ours(nodePhys(path)))
        return -1;
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!isUsersKeyboard(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Kernel auto-repeat is left out: the keyboard's own repeats come through already, and a second
// set would double them for readers that take the kernel's.
UinputDevice::Description passThroughFor(int keyboard)
{
    UinputDevice::Description device;
    device.name = name(keyboard);
    ::ioctl(keyboard, EVIOCGID, &device.id);
    device.phys = std::string(UinputDevice::physPrefix) + "pass-through";
    device.keys = codes<KEY_CNT>(keyboard, EV_KEY);
    device.relativeAxes = codes<REL_CNT>(keyboard, EV_REL);
    device.miscEvents = codes<MSC_CNT>(keyboard, EV_MSC);
    device.leds = codes<LED_CNT>(keyboard, EV_LED);
    return device;
}

bool keyboardReadable()
{
    for (const std::string& path : eventDevices()) {
        const int fd = openKeyboard(path);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

bool anyKeyDown(int fd)
{
    std::bitset<KEY_CNT> down;
    return keysDown(fd, down) && down.any();
}

bool keysDown(int fd, std::bitset<KEY_CNT>& down)
{
    BitArray<KEY_CNT> bits{};
    if (::ioctl(fd, EVIOCGKEY(sizeof bits), bits.data()) < 0)
        return false;
    for (unsigned key = 0; key < KEY_CNT; ++key)
        down.set(key, has<KEY_CNT>(bits, key));
    return true;
}
