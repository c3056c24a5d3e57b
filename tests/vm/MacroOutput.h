#pragma once

#include "EventDevice.h"
#include "KeyEvent.h"
#include "Recording.h"

#include <QList>
#include <atomic>
#include <thread>

// What Tolvane's macros gave the recording client, with the default settings' digit 1: the keys
// but the digits, the digits and the clicks.

// The name of Tolvane's output device, which types the digits and clicks.
inline const QByteArray outputDeviceName = "Tolvane output";

// A tick already on its way as Tolvane reads an Escape still goes out; on a loaded machine it may
// be held up this long (ms) between Tolvane's check and its write. Nothing either macro posts
// may come later than this after the Escape, by the events' own time stamps.
inline constexpr qint64 escapeAllowanceMilliseconds = 100;

// Types the key events on Tolvane's output device itself, as if Tolvane had posted them: a
// compositor reads a device in order, so a key Tolvane never types, once the client has it, says
// that everything posted before it has been read.
bool typeOnOutput(const QList<KeyEvent>& events);

// A key event as the client got it, by its evdev code: on Wayland the native scan code is that
// code plus 8.
KeyEvent evdevKey(const RecordedEvent& event);
// The keys the client got, but the digits the key macro typed, in order.
QList<KeyEvent> keysButDigits(const QList<RecordedEvent>& events);
// The digits the key macro typed, and the clicks of the click macro: presses or releases.
qsizetype typedDigits(const QList<RecordedEvent>& events, bool pressed);
qsizetype clicks(const QList<RecordedEvent>& events, bool pressed);

// Counts the presses and releases of one code on Tolvane's output device as they are posted, and
// every key event posted there, on a thread of its own so that the kernel's few dozen events per
// reader never overflow while the caller reads the client.
class PostedCounter
{
public:
    PostedCounter(EventDevice& device, quint16 code);
    ~PostedCounter() { stop(); }
    PostedCounter(const PostedCounter&) = delete;
    PostedCounter& operator=(const PostedCounter&) = delete;

    void stop();
    int presses() const { return m_presses; }
    int releases() const { return m_releases; }
    int events() const { return m_events; }

private:
    EventDevice& m_device;
    quint16 m_code;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_presses = 0;
    std::atomic<int> m_releases = 0;
    std::atomic<int> m_events = 0;
    std::thread m_thread;
};
