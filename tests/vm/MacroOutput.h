#pragma once

#include "EventDevice.h"
#include "FakeKeyboard.h"
#include "KeyEvent.h"
#include "Recording.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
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
// That key, the output marker, typed there.
inline constexpr quint16 outputMarkerKey = KEY_0;
// Types the output marker and waits until the client has it: whatever Tolvane posted before has
// reached the client by then.
bool awaitOutputMarker(Recording& client, int milliseconds);
// Whether Tolvane's output device falls quiet (nothing for quietMilliseconds) within the time.
bool outputFallsQuiet(int milliseconds);

// A key event as the client got it, by its evdev code: on Wayland the native scan code is that
// code plus 8.
KeyEvent evdevKey(const RecordedEvent& event);
// The keys the client got, but the digits the key macro typed, in order.
QList<KeyEvent> keysButDigits(const QList<RecordedEvent>& events);
// The digits the key macro typed, and the clicks of the click macro: presses or releases.
qsizetype typedDigits(const QList<RecordedEvent>& events, bool pressed);
qsizetype clicks(const QList<RecordedEvent>& events, bool pressed);
// How many releases of the key with the evdev code `code` the client got.
qsizetype releasesOf(const QList<RecordedEvent>& events, quint16 code);
// Whether every button press is released before the next: no press is held, nothing drags.
bool buttonsAlternate(const QList<RecordedEvent>& events);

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

// Runs of the click macro at 0.001 s, seen by the client in front: the macro toggled on and off
// by `shortcut` typed on the user's keyboard, until the client has `count` presses; then it has
// stopped once Tolvane's output is quiet, and all it posted has reached the client once the output
// marker has. The compositor may fall further behind in reading Tolvane's device than the kernel
// keeps events for it (DroppedEvents; `drops` counts those misses so far): the clicks lost then
// are lost before the compositor's libinput, and such a run is made again, up to `attempts`. In
// every run no press is held, no other button comes and the client has no click that was not
// posted; the first run without a miss must give it every click.
struct ClickRuns {
    // What the last run found, and what Tolvane posted in it, read back from its device.
    int presses = 0;
    int releases = 0;
    QList<RecordedEvent> events;
    int runs = 0;
    // What went wrong, empty when nothing did.
    QString fault;
};
ClickRuns runClicks(FakeKeyboard& keyboard, quint16 shortcut, Recording& client,
                    const std::function<qsizetype()>& drops, int count, int attempts,
                    int milliseconds);
