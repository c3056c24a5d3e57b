#pragma once

#include "KeyFilter.h"
#include "UinputDevice.h"

#include <QList>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The keyboard filter below the display server. A thread of its own, with its own poll loop
// and no Qt object, reads every keyboard of the user's. While shortcuts are watched and Tolvane
// is not in front it takes each keyboard for itself (EVIOCGRAB) and passes every event on at
// once, except the shortcuts' own (KeyFilter), through that keyboard's own pass-through
// device: a device of Tolvane's with the keyboard's name and ids, made when the keyboard is
// found and removed when it goes, so that the desktop's settings for that keyboard still hold.
// Key events for the engine wait here for the main thread, which is woken through readyFd().
// Keyboards plugged in later are found through inotify on /dev/input. The kernel lets every
// grab go when the descriptors close, so a Tolvane that is killed leaves the keyboards working.
class PassThrough
{
public:
    using EngineKey = KeyFilter::EngineKey;

    // Absent when the pass-through device or the thread cannot be made.
    static std::unique_ptr<PassThrough> start();
    ~PassThrough();
    PassThrough(const PassThrough&) = delete;
    PassThrough& operator=(const PassThrough&) = delete;

    // Each takes effect at the thread's next round, which it starts at once.
    // The shortcuts to take, as virtual key codes.
    void watch(const QList<quint16>& shortcuts);
    void setActive(bool active);
    // While the session is not the active one every keyboard and its pass-through device are
    // closed; they are opened again when it is.
    void setSessionActive(bool active);

    // Readable while key events for the engine wait, or once the pass-through has failed.
    int readyFd() const { return m_ready; }
    std::vector<EngineKey> takeKeys();
    // Whether an Escape press has been read that takeKeys() has not handed over yet: a tick due
    // now must not go out after it. Counted as the Escape is read, before it is passed on.
    bool escapeWaiting() const
    {
        return m_escapesRead.load(std::memory_order_acquire) != m_escapesTaken;
    }
    // A pass-through device could not be made or refused events: every keyboard has been let
    // go.
    bool failed() const { return m_failed; }

private:
    struct Keyboard {
        int fd = -1;
        std::string path;
        std::unique_ptr<UinputDevice> device;
        bool grabbed = false;
        // Down on the keyboard, as read from it.
        std::bitset<KEY_CNT> down;
        // Pressed on its pass-through device and not yet released there.
        std::bitset<KEY_CNT> forwardedDown;
        // As the desktop last set them on the pass-through device: LED code and value.
        std::vector<std::pair<unsigned short, int>> leds;
    };

    PassThrough(int wake, int ready, int inotify);
    void run();
    void takeState();
    void followSession();
    void leaveSeat();
    void takeSeat();
    void addKeyboard(const std::string& path);
    void readHotplug();
    bool readKeyboard(Keyboard& keyboard);
    bool filterKey(Keyboard& keyboard, const input_event& event, std::int64_t now);
    void catchUp(Keyboard& keyboard, const input_event& dropped, std::int64_t now);
    void pass(Keyboard& keyboard, const input_event* events, std::size_t count);
    void removeKeyboard(std::size_t index);
    void readLeds(Keyboard& keyboard);
    bool setLeds(Keyboard& keyboard);
    void followGrabs();
    void grab(Keyboard& keyboard);
    void letGo(Keyboard& keyboard);
    void letEveryKeyboardGo();
    void suspend();
    void fail();
    void hand(const EngineKey& key);

    // Owned by the thread.
    KeyFilter m_filter;
    std::vector<Keyboard> m_keyboards;
    bool m_grabsWanted = false;
    std::vector<EngineKey> m_handed;
    bool m_active = false;
    bool m_sessionActive = true;
    bool m_seatTaken = false;
    bool m_stopping = false;

    // Shared with the main thread.
    std::mutex m_lock;
    QList<quint16> m_wantedKeys;
    bool m_wantedActive = false;
    bool m_wantedSessionActive = true;
    bool m_stop = false;
    std::vector<EngineKey> m_waiting;
    // Escape presses read on the thread, and those takeKeys() has handed over (on the thread
    // that takes the keys).
    std::atomic<std::uint64_t> m_escapesRead{0};
    std::uint64_t m_escapesTaken = 0;
    std::atomic<bool> m_failed{false};

    int m_wake;
    int m_ready;
    int m_inotify;
    std::thread m_thread;
};
