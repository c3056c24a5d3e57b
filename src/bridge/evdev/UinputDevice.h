#pragma once

#include <linux/input.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A virtual input device of Tolvane's own, made through /dev/uinput: the pass-through device of
// one keyboard, which carries on every key of that keyboard while it is grabbed, or the output
// device that types the digits and clicks. The kernel removes it when it is destroyed or when
// the program ends.
class UinputDevice
{
public:
    struct Description {
        std::string name;
        input_id id{};
        // Where the desktop can tell Tolvane's devices apart; ours() knows them by it.
        std::string phys;
        std::vector<unsigned short> keys;
        std::vector<unsigned short> relativeAxes;
        // MSC_SCAN and the like, which keyboards report beside their keys.
        std::vector<unsigned short> miscEvents;
        // The desktop sets them on the device (Caps Lock...): they come back through readLeds().
        std::vector<unsigned short> leds;
    };

    // Absent when /dev/uinput cannot be opened for writing or the device cannot be made.
    static std::unique_ptr<UinputDevice> create(const Description& device);
    ~UinputDevice();
    UinputDevice(const UinputDevice&) = delete;
    UinputDevice& operator=(const UinputDevice&) = delete;

    // Writes the events in one go. False when the kernel refused them.
    bool write(const input_event* events, std::size_t count);
    // Readable when the desktop has set the device's LEDs; -1 where /dev/uinput could be opened
    // for writing only, and no LED can be read back.
    int ledFd() const { return m_readable ? m_fd : -1; }
    // The LED events the desktop has written to the device since the last call.
    std::vector<input_event> readLeds();

    // Every device of Tolvane's own has a phys under this prefix, so that its listener never
    // takes one for a keyboard of the user's, whatever name and ids it carries.
    static constexpr std::string_view physPrefix = "tolvane/";
    static bool ours(std::string_view phys) { return phys.starts_with(physPrefix); }

private:
    UinputDevice(int fd, bool readable) : m_fd(fd), m_readable(readable) {}
    int m_fd;
    bool m_readable;
};

// Whether this process may make uinput devices at all.
bool uinputWritable();
