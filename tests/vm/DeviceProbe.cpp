// Opens an input device as whoever runs it, for the tests that need a second process:
//   tolvane_vm_device_probe open PATH read|write
//       exits 0 when PATH opens that way, else says why and exits with the errno value
//   tolvane_vm_device_probe grab PATH
//       takes the event device PATH with EVIOCGRAB and says "grabbed", then says "key CODE VALUE"
//       for each key event it reads; the line "release" on its input gives the grab back
//       ("released"), "close" closes the device ("closed"). Ends at the end of its input.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int failure(const char* what)
{
    const int error = errno;
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(error));
    return error;
}

int openDevice(const char* path, std::string_view access)
{
    const int flags = access == "write" ? O_WRONLY : O_RDONLY;
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failure(path);
    close(fd);
    return 0;
}

void reportKeys(int device)
{
    input_event events[64];
    ssize_t size;
    while ((size = read(device, events, sizeof events)) > 0) {
        for (ssize_t i = 0; i < size / static_cast<ssize_t>(sizeof(input_event)); ++i) {
            if (events[i].type == EV_KEY) {
                std::printf("key %d %d\n", events[i].code, events[i].value);
                std::fflush(stdout);
            }
        }
    }
}

// Obeys one command line; false at the end of the input.
bool obey(int& device)
{
    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        return false;
    const std::string_view command(line, std::strcspn(line, "\n"));
    if (command == "release" && ioctl(device, EVIOCGRAB, 0) == 0) {
        say("released");
    } else if (command == "close" && device >= 0) {
        close(device);
        device = -1;
        say("closed");
    } else {
        say("refused");
    }
    return true;
}

int grabDevice(const char* path)
{
    int device = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0)
        return failure(path);
    if (ioctl(device, EVIOCGRAB, 1) < 0)
        return failure("EVIOCGRAB");
    say("grabbed");
    for (;;) {
        pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {device, POLLIN, 0}};
        if (poll(watched, device >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
            return failure("poll");
        if (watched[1].revents & POLLIN)
            reportKeys(device);
        if (watched[1].revents & (POLLERR | POLLHUP)) {
            close(device);
            device = -1;
            say("gone");
        }
        if ((watched[0].revents & (POLLIN | POLLHUP)) && !obey(device))
            return 0;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "open" && argc == 4)
        return openDevice(argv[2], argv[3]);
    if (mode == "grab" && argc == 3)
        return grabDevice(argv[2]);
    std::fprintf(stderr, "usage: %s open PATH read|write | grab PATH\n", argv[0]);
    return 2;
}
