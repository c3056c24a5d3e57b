#include "Keyboards.h"

#include "UinputDevice.h"

#include <array>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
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

bool isUsersKeyboard(int fd)
{
    input_id id{};
    if (::ioctl(fd, EVIOCGID, &id) < 0 || UinputDevice::ours(id))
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!isUsersKeyboard(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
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
    BitArray<KEY_CNT> down{};
    if (::ioctl(fd, EVIOCGKEY(sizeof down), down.data()) < 0)
        return false;
    for (unsigned long word : down) {
        if (word != 0)
            return true;
    }
    return false;
}
