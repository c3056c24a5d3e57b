#pragma once

#include "KeyEvent.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A key event with the kernel's time stamp: microseconds of CLOCK_MONOTONIC, when the program
// that made the event wrote it.
struct StampedKey {
    KeyEvent key;
    qint64 time = 0;
};
QList<KeyEvent> withoutStamps(const QList<StampedKey>& keys);

// A window in which nothing may come (ms), to tell that a device has fallen quiet.
inline constexpr int quietMilliseconds = 300;

// A reader of one input event device (/dev/input/eventN), as any program that reads the
// keyboards through evdev opens it; its events are stamped on CLOCK_MONOTONIC, as libinput has
// them.
class EventDevice
{
public:
    // Opens the device for reading; isOpen() and errorString() tell how that went.
    explicit EventDevice(const QString& path);
    ~EventDevice() { close(); }
    EventDevice(const EventDevice&) = delete;
    EventDevice& operator=(const EventDevice&) = delete;

    // The event devices whose name is `name`.
    static QStringList named(const QByteArray& name);
    // Types the key events on the device itself, as if the program that made it had posted them:
    // every reader gets them, in order with what that program posts.
    static bool type(const QString& path, const QList<KeyEvent>& events);

    // What the kernel shows of an event device in sysfs, read without opening the device.
    struct Identity {
        QByteArray name;
        QByteArray phys;
        quint16 bustype = 0;
        quint16 vendor = 0;
        quint16 product = 0;
        quint16 version = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    static Identity identity(const QString& path);
    // The event devices whose phys is `phys`, found without opening any.
    static QStringList withPhys(const QByteArray& phys);

    bool isOpen() const { return m_fd >= 0; }
    QString errorString() const { return m_error; }
    QByteArray name() const;
    // Whether the device reports events of `type` (EV_KEY, EV_REL...) and the key `code`.
    bool hasEventType(int type) const;
    bool hasKey(int code) const;

    // Takes the device for this reader alone (EVIOCGRAB), and gives it back.
    bool grab();
    bool ungrab();
    void close();

    // The key events that arrive until `count` have, or the time is up.
    QList<KeyEvent> readKeys(qsizetype count, int milliseconds);
    QList<StampedKey> readStampedKeys(qsizetype count, int milliseconds);
    // Reads until nothing has come for `quiet` ms (a window in which nothing may come),
    // and true then; false when `milliseconds` are up first. `read` gets what came meanwhile.
    bool readUntilQuiet(int quiet, int milliseconds, QList<StampedKey>* read = nullptr);
    // The key events already waiting. The kernel has handed an event to every reader by the time
    // the write that made it returns, so right after a write this is all there will be.
    QList<KeyEvent> pendingKeys();
    // Whether the kernel dropped events this reader had not read yet (SYN_DROPPED).
    bool lostEvents() const { return m_lostEvents; }

private:
    bool hasBit(int type, int bit) const;
    bool setGrab(bool grabbed);
    // Appends the key events waiting now.
    void readWaiting(QList<StampedKey>& keys);

    QString m_path;
    int m_fd = -1;
    QString m_error;
    bool m_lostEvents = false;
};
