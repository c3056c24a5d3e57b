#pragma once

#include <linux/input.h>
#include <memory>
#include <string>
#include <vector>

// A virtual input device of Tolvane's own, made through /dev/uinput: the pass-through keyboard
// that carries on every key of a grabbed keyboard, or the output device that types the digits
// and clicks. The kernel removes it when it is destroyed or when the program ends.
class UinputDevice
{
public:
    struct Description {
        std::string name;
        unsigned short product;
        std::vector<unsigned short> keys;
        // Relative axes too, so that desktops take it for a pointer and place its clicks there.
        bool pointer = false;
        // Scan codes, which keyboards report beside their keys.
        bool scanCodes = false;
    };

    // Absent when /dev/uinput cannot be opened for writing or the device cannot be made.
    static std::unique_ptr<UinputDevice> create(const Description& device);
    ~UinputDevice();
    UinputDevice(const UinputDevice&) = delete;
    UinputDevice& operator=(const UinputDevice&) = delete;

    // Writes the events in one go. False when the kernel refused them.
    bool write(const input_event* events, std::size_t count);

    // Every device of Tolvane's own carries this vendor id, so its listener never takes them
    // for a keyboard of the user's.
    static constexpr unsigned short vendor = 0x5456; // "TV"
    static bool ours(const input_id& id)
    {
        return id.bustype == BUS_VIRTUAL && id.vendor == vendor;
    }

private:
    explicit UinputDevice(int fd) : m_fd(fd) {}
    int m_fd;
};

// Whether this process may make uinput devices at all.
bool uinputWritable();
