// Measures what one tick of the click macro costs the keyboard loop itself, on this machine and
// without a display: the loop on its own thread, as Tolvane runs it, with the click macro at
// 0.001 s over a bridge whose clicks are written to /dev/null in one write each, as the uinput
// output writes them. Prints the ticks per second and the keyboard thread's CPU time per tick.
//   tolvane-tick-cost [SECONDS]
// Run it under `strace -c -f` for the system calls a tick makes, or `perf record` for where its
// time goes.

#include "Bridge.h"
#include "Engine.h"
#include "KeyboardLoop.h"

#include <QApplication>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

namespace
{

// Trusted and connected at once; a click is one write of a press and a release.
class NullBridge : public Bridge
{
public:
    NullBridge() : m_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
    ~NullBridge() override { ::close(m_fd); }

    bool trusted(bool) override { return true; }
    QObject* connectListener(Engine&) override { return &m_listener; }
    void postKey(quint16) override { write(); }
    void postClick() override { write(); }
    bool active() const override { return false; }
    bool openPermissionsHelp() override { return false; }
    void watch(const WatchedKeys&) override {}

    std::atomic<long> clicks{0};

private:
    void write()
    {
        const input_event events[] = {{{}, EV_KEY, BTN_LEFT, 1},
                                      {{}, EV_SYN, SYN_REPORT, 0},
                                      {{}, EV_KEY, BTN_LEFT, 0},
                                      {{}, EV_SYN, SYN_REPORT, 0}};
        if (::write(m_fd, events, sizeof events) == sizeof events)
            ++clicks;
    }

    int m_fd;
    QObject m_listener;
};

double cpuSeconds(clockid_t clock)
{
    timespec used{};
    clock_gettime(clock, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    // The toolkit's own application object, as Tolvane's, on a platform that needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Engine engine;
    NullBridge bridge;
    engine.emit = [&bridge](int index) {
        if (index == 0)
            bridge.postKey(0);
        else
            bridge.postClick();
    };
    KeyboardLoop loop(engine, bridge, KeyboardLoop::Thread::Own);
    loop.start();
    loop.connectListener(true);
    clockid_t loopClock{};
    double cpuBefore = 0;
    loop.call([&] {
        pthread_getcpuclockid(pthread_self(), &loopClock);
        cpuBefore = cpuSeconds(loopClock);
        engine.intervals[1] = 0.001;
        engine.toggle(1);
    });
    const long clicksBefore = bridge.clicks;
    QThread::sleep(static_cast<unsigned long>(seconds));
    double cpuAfter = 0;
    loop.call([&] {
        engine.stopAll();
        cpuAfter = cpuSeconds(loopClock);
    });
    const long clicks = bridge.clicks - clicksBefore;
    loop.stop();
    std::printf("ticks/s %.1f, keyboard thread CPU per tick %.2f us\n", double(clicks) / seconds,
                clicks > 0 ? (cpuAfter - cpuBefore) * 1e6 / double(clicks) : 0.0);
    return 0;
}
