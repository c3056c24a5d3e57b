#include "PassThrough.h"

#include "EvdevKeys.h"
#include "Keyboards.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

// Wakes whoever polls the eventfd. A count that is already there wakes it just as well, so a
// refused write needs nothing more.
bool notify(int fd)
{
    const std::uint64_t one = 1;
    return ::write(fd, &one, sizeof one) == sizeof one;
}

// Only the wake-up matters, not the count.
bool drain(int fd)
{
    std::uint64_t count = 0;
    return ::read(fd, &count, sizeof count) == sizeof count;
}

// A stopped process leaves the keys typed meanwhile waiting in its keyboards' buffers; once it
// continues they are older than this and are not typed, late, into whatever has the focus then.
constexpr std::int64_t lateAfter = 250000; // us

std::int64_t monotonicMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

bool isLate(const input_event& event, std::int64_t now)
{
    const std::int64_t stamp =
        std::int64_t{event.input_event_sec} * 1000000 + event.input_event_usec;
    return now - stamp > lateAfter;
}

static_assert(KEY_CNT <= KeyFilter::keyLimit);

// A key event's value: 1 a press, 2 an automatic repeat, 0 a release.
KeyFilter::Action action(int value)
{
    switch (value) {
    case 0:
        return KeyFilter::Action::Release;
    case 2:
        return KeyFilter::Action::Repeat;
    default:
        return KeyFilter::Action::Press;
    }
}

input_event keyEvent(unsigned short key, int value)
{
    input_event event{};
    event.type = EV_KEY;
    event.code = key;
    event.value = value;
    return event;
}

input_event report()
{
    input_event event{};
    event.type = EV_SYN;
    event.code = SYN_REPORT;
    return event;
}

// Ctrl+Z in the terminal Tolvane runs in would stop it with every keyboard taken, and then no
// key could reach the terminal to continue it. The stop request goes to the pass-through
// instead, which lets the keyboards go first and then stops the process itself.
std::atomic<int> suspendWake{-1};
std::atomic<bool> suspendAsked{false};
struct sigaction previousStop {
};

void askToSuspend(int)
{
    suspendAsked = true;
    const int fd = suspendWake;
    if (fd >= 0)
        notify(fd);
}

// What stops both macros, and so must come before any tick due at the same time.
bool isEscapePress(const PassThrough::EngineKey& key)
{
    return key.code == escapeKey && key.down;
}

} // namespace

std::unique_ptr<PassThrough> PassThrough::start()
{
    if (!uinputWritable())
        return nullptr;
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int ready = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (wake < 0 || ready < 0 || inotify < 0) {
        for (int fd : {wake, ready, inotify}) {
            if (fd >= 0)
                ::close(fd);
        }
        return nullptr;
    }
    // New nodes appear with root's permissions and get the seat's a moment later.
    ::inotify_add_watch(inotify, inputFolder, IN_CREATE | IN_ATTRIB);
    std::unique_ptr<PassThrough> passThrough(new PassThrough(wake, ready, inotify));
    passThrough->m_thread = std::thread([raw = passThrough.get()] { raw->run(); });
    suspendWake = wake;
    struct sigaction stop {
    };
    stop.sa_handler = askToSuspend;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &stop, &previousStop);
    return passThrough;
}

PassThrough::PassThrough(int wake, int ready, int inotify)
    : m_wake(wake), m_ready(ready), m_inotify(inotify)
{
}

PassThrough::~PassThrough()
{
    ::sigaction(SIGTSTP, &previousStop, nullptr);
    suspendWake = -1;
    {
        const std::lock_guard guard(m_lock);
        m_stop = true;
    }
    notify(m_wake);
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_wake, m_ready, m_inotify})
        ::close(fd);
}

void PassThrough::watch(const QList<quint16>& shortcuts)
{
    {
        const std::lock_guard guard(m_lock);
        m_wantedKeys = shortcuts;
    }
    notify(m_wake);
}

void PassThrough::setActive(bool active)
{
    {
        const std::lock_guard guard(m_lock);
        m_wantedActive = active;
    }
    notify(m_wake);
}

void PassThrough::setSessionActive(bool active)
{
    {
        const std::lock_guard guard(m_lock);
        m_wantedSessionActive = active;
    }
    notify(m_wake);
}

std::vector<PassThrough::EngineKey> PassThrough::takeKeys()
{
    drain(m_ready);
    std::vector<EngineKey> keys;
    {
        const std::lock_guard guard(m_lock);
        keys = std::exchange(m_waiting, {});
    }
    m_escapesTaken +=
        static_cast<std::uint64_t>(std::count_if(keys.begin(), keys.end(), isEscapePress));
    return keys;
}

void PassThrough::run()
{
    takeState();
    std::vector<pollfd> watched;
    while (!m_stopping) {
        watched.assign({{m_wake, POLLIN, 0}, {m_inotify, POLLIN, 0}});
        for (const Keyboard& keyboard : m_keyboards) {
            watched.push_back({keyboard.fd, POLLIN, 0});
            watched.push_back({keyboard.device->ledFd(), POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents & POLLIN) {
            drain(m_wake);
            if (suspendAsked.exchange(false))
                suspend();
            takeState();
        }
        if (watched[1].revents & POLLIN)
            readHotplug();
        // Each keyboard's own descriptor, then its pass-through device's. Keyboards that went
        // away leave the list; the poll list is made again next round. All of them have left it
        // when the session stopped being the active one.
        for (std::size_t i = 2, k = 0; i + 1 < watched.size() && k < m_keyboards.size(); i += 2) {
            if (watched[i + 1].revents & POLLIN)
                readLeds(m_keyboards[k]);
            if (!(watched[i].revents & (POLLIN | POLLERR | POLLHUP)) ||
                readKeyboard(m_keyboards[k])) {
                ++k;
                continue;
            }
            removeKeyboard(k);
        }
        if (!m_handed.empty()) {
            {
                const std::lock_guard guard(m_lock);
                m_waiting.insert(m_waiting.end(), m_handed.begin(), m_handed.end());
            }
            m_handed.clear();
            notify(m_ready);
        }
    }
    leaveSeat();
}

void PassThrough::takeState()
{
    {
        const std::lock_guard guard(m_lock);
        m_filter.watch(m_wantedKeys);
        m_active = m_wantedActive;
        m_sessionActive = m_wantedSessionActive;
        m_stopping = m_stop;
    }
    followSession();
    followGrabs();
}

void PassThrough::followSession()
{
    if (!m_sessionActive && m_seatTaken)
        leaveSeat();
    else if (m_sessionActive && !m_seatTaken && !m_failed)
        takeSeat();
}

void PassThrough::leaveSeat()
{
    while (!m_keyboards.empty())
        removeKeyboard(m_keyboards.size() - 1);
    m_grabsWanted = false;
    m_filter.forgetPassedOn();
    m_seatTaken = false;
}

// Keyboards are taken again by followGrabs, once none has a key down.
void PassThrough::takeSeat()
{
    m_seatTaken = true;
    for (const std::string& path : eventDevices())
        addKeyboard(path);
}

// Its pass-through device is made at once, long before a grab needs it: the desktop takes a
// moment to open a new device, and what it is sent before then is lost.
void PassThrough::addKeyboard(const std::string& path)
{
    if (!m_seatTaken || m_failed)
        return;
    for (const Keyboard& keyboard : m_keyboards) {
        if (keyboard.path == path)
            return;
    }
    const int fd = openKeyboard(path);
    if (fd < 0)
        return;
    std::unique_ptr<UinputDevice> device = UinputDevice::create(passThroughFor(fd));
    if (!device) {
        ::close(fd);
        fail();
        return;
    }
    // Stamped on the clock that isLate compares with, which a change of the wall clock leaves be.
    const int clock = CLOCK_MONOTONIC;
    ::ioctl(fd, EVIOCSCLOCKID, &clock);
    Keyboard& keyboard = m_keyboards.emplace_back();
    keyboard.fd = fd;
    keyboard.path = path;
    keyboard.device = std::move(device);
    if (m_grabsWanted)
        grab(keyboard);
}

// A keyboard that is unplugged or closed leaves nothing down: the engine and the filter hear the
// release of every key it held, and its pass-through device releases what it pressed before
// it is removed.
void PassThrough::removeKeyboard(std::size_t index)
{
    Keyboard& keyboard = m_keyboards[index];
    for (unsigned short key = 0; key < KEY_CNT; ++key) {
        if (!keyboard.down.test(key))
            continue;
        const KeyFilter::Decision decision = m_filter.key(
            {key, virtualCode(key), KeyFilter::Action::Release, 0, keyboard.grabbed, m_active});
        if (decision.engine)
            hand(*decision.engine);
    }
    letGo(keyboard);
    ::close(keyboard.fd);
    m_keyboards.erase(m_keyboards.begin() + static_cast<std::ptrdiff_t>(index));
}

void PassThrough::readHotplug()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(m_inotify, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            const std::string name = event->len > 0 ? event->name : "";
            if (name.rfind("event", 0) == 0)
                addKeyboard(std::string(inputFolder) + '/' + name);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// Passes on at once what a keyboard sent, and keeps for the engine what is the engine's. False
// when the keyboard is gone.
bool PassThrough::readKeyboard(Keyboard& keyboard)
{
    std::array<input_event, 64> events;
    std::array<input_event, 64> onward;
    for (;;) {
        const ssize_t length = ::read(keyboard.fd, events.data(), sizeof events);
        if (length < 0)
            return errno == EAGAIN || errno == EINTR;
        if (length == 0)
            return false;
        const std::int64_t now = monotonicMicroseconds();
        std::size_t count = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(length) / sizeof(input_event); ++i) {
            const input_event& event = events[i];
            if (event.type == EV_KEY) {
                if (filterKey(keyboard, event, now))
                    onward[count++] = event;
            } else if (event.type == EV_SYN && event.code == SYN_DROPPED) {
                pass(keyboard, onward.data(), count);
                count = 0;
                catchUp(keyboard, event, now);
            } else if (keyboard.grabbed) {
                onward[count++] = event;
            }
        }
        pass(keyboard, onward.data(), count);
        // A keyboard that had a key down when the grabs began is taken once it has none.
        if (m_grabsWanted && !keyboard.grabbed)
            grab(keyboard);
    }
}

// Whether a key event read from the keyboard goes on through its pass-through device; what is the
// engine's is kept for it.
bool PassThrough::filterKey(Keyboard& keyboard, const input_event& event, std::int64_t now)
{
    if (event.code < KEY_CNT)
        keyboard.down.set(event.code, event.value != 0);
    const KeyFilter::Decision decision =
        m_filter.key({event.code, virtualCode(event.code), action(event.value), 0, keyboard.grabbed,
                      m_active, isLate(event, now)});
    if (decision.engine)
        hand(*decision.engine);
    return decision.passOn;
}

// The kernel dropped the keyboard's events that were not read in time (SYN_DROPPED; it keeps a
// few dozen for each reader). A key that went up among them comes up here, through the filter
// as if it had been read, or it would stay down on the pass-through device, and a held shortcut
// in the engine; a press among them is lost, as a late one is.
void PassThrough::catchUp(Keyboard& keyboard, const input_event& dropped, std::int64_t now)
{
    std::bitset<KEY_CNT> down;
    if (!keysDown(keyboard.fd, down))
        return;
    std::vector<input_event> releases;
    for (unsigned short key = 0; key < KEY_CNT; ++key) {
        if (!keyboard.down.test(key) || down.test(key))
            continue;
        input_event release = keyEvent(key, 0);
        release.input_event_sec = dropped.input_event_sec;
        release.input_event_usec = dropped.input_event_usec;
        if (filterKey(keyboard, release, now))
            releases.push_back(release);
    }
    if (releases.empty())
        return;
    releases.push_back(report());
    pass(keyboard, releases.data(), releases.size());
}

// Through the keyboard's own pass-through device, which keeps what it has pressed.
void PassThrough::pass(Keyboard& keyboard, const input_event* events, std::size_t count)
{
    if (count == 0)
        return;
    if (!keyboard.device->write(events, count)) {
        fail();
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (events[i].type == EV_KEY && events[i].value != 2)
            keyboard.forwardedDown.set(events[i].code, events[i].value == 1);
    }
}

// The desktop sets Caps Lock's LED and the like on the pass-through device; while the keyboard is
// grabbed the kernel takes no LED from the desktop for it, so they are set there from here.
void PassThrough::readLeds(Keyboard& keyboard)
{
    for (const input_event& led : keyboard.device->readLeds()) {
        auto known = std::find_if(keyboard.leds.begin(), keyboard.leds.end(),
                                  [&](const auto& entry) { return entry.first == led.code; });
        if (known == keyboard.leds.end())
            keyboard.leds.emplace_back(led.code, led.value);
        else
            known->second = led.value;
    }
    if (keyboard.grabbed)
        setLeds(keyboard);
}

// Set as the desktop has them on the pass-through device. False where they are not: a keyboard
// opened only for reading keeps its own.
bool PassThrough::setLeds(Keyboard& keyboard)
{
    if (keyboard.leds.empty())
        return true;
    std::vector<input_event> events;
    for (const auto& [code, value] : keyboard.leds) {
        input_event event{};
        event.type = EV_LED;
        event.code = code;
        event.value = value;
        events.push_back(event);
    }
    events.push_back(report());
    const std::size_t size = events.size() * sizeof(input_event);
    return ::write(keyboard.fd, events.data(), size) == static_cast<ssize_t>(size);
}

// Grabbed exactly while a shortcut is watched, Tolvane is not in front and the pass-through
// works.
void PassThrough::followGrabs()
{
    const bool wanted = !m_filter.shortcuts().isEmpty() && !m_active && !m_failed;
    if (wanted == m_grabsWanted)
        return;
    m_grabsWanted = wanted;
    if (!wanted) {
        letEveryKeyboardGo();
        return;
    }
    for (Keyboard& keyboard : m_keyboards)
        grab(keyboard);
}

// Never while a key is down: the desktop saw that key go down on the keyboard itself and would
// wait for its release there for ever.
void PassThrough::grab(Keyboard& keyboard)
{
    if (keyboard.grabbed || anyKeyDown(keyboard.fd))
        return;
    keyboard.grabbed = ::ioctl(keyboard.fd, EVIOCGRAB, 1) == 0;
    if (keyboard.grabbed)
        setLeds(keyboard);
}

// Keys still down on the pass-through device when the grab ends would stay down there: their
// releases now come from the keyboard itself.
void PassThrough::letGo(Keyboard& keyboard)
{
    if (keyboard.grabbed)
        ::ioctl(keyboard.fd, EVIOCGRAB, 0);
    keyboard.grabbed = false;
    std::vector<input_event> releases;
    for (unsigned short key = 0; key < KEY_CNT; ++key) {
        if (keyboard.forwardedDown.test(key))
            releases.push_back(keyEvent(key, 0));
    }
    keyboard.forwardedDown.reset();
    if (releases.empty())
        return;
    releases.push_back(report());
    keyboard.device->write(releases.data(), releases.size());
}

void PassThrough::letEveryKeyboardGo()
{
    for (Keyboard& keyboard : m_keyboards)
        letGo(keyboard);
    m_filter.forgetPassedOn();
}

// Stops the whole process, with every keyboard let go while it is stopped; taken again (by the
// next round's state) once it continues.
void PassThrough::suspend()
{
    letEveryKeyboardGo();
    m_grabsWanted = false;
    // Sent to this thread, so that it stops right here: sent to the process, the stop may reach
    // this thread only after it has gone round its loop and taken the keyboards again.
    ::raise(SIGSTOP);
}

// A pass-through device cannot be made or cannot write: every keyboard goes back to the
// desktop at once.
void PassThrough::fail()
{
    m_failed = true;
    letEveryKeyboardGo();
    m_grabsWanted = false;
    notify(m_ready);
}

void PassThrough::hand(const EngineKey& key)
{
    if (isEscapePress(key))
        m_escapesRead.fetch_add(1, std::memory_order_release);
    m_handed.push_back(key);
}
