#pragma once

#include "KeyEvent.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <linux/input.h>

// The user's keyboard, made through uinput: every key of a full keyboard (codes 1 to 255), the
// three lock LEDs, and a name and ids of its own, a USB keyboard unless told. Gone with this
// object, as when it is unplugged. It has no kernel auto-repeat, so a slow test never sees
// repeats it did not send.
class FakeKeyboard
{
public:
    static constexpr input_id usbKeyboard{BUS_USB, 0x1209, 0x7001, 1};

    explicit FakeKeyboard(const QByteArray& name = "Tolvane test keyboard",
                          input_id id = usbKeyboard, const QByteArray& phys = {})
        : m_name(name), m_id(id), m_phys(phys)
    {
    }
    ~FakeKeyboard() { unplug(); }
    FakeKeyboard(const FakeKeyboard&) = delete;
    FakeKeyboard& operator=(const FakeKeyboard&) = delete;

    // Makes the device and waits for its event device node; errorString() says what failed.
    bool plugIn();
    void unplug();

    QByteArray name() const { return m_name; }
    input_id id() const { return m_id; }
    // /dev/input/eventN, once plugged in.
    QString eventDevice() const { return m_eventDevice; }
    QString errorString() const { return m_error; }

    // Writes each event with a SYN_REPORT after it, as a keyboard reports one key at a time.
    bool send(const QList<KeyEvent>& events);
    // Whether a reader of the keyboard's event device gets what is typed on it; none does while
    // a program holds it (EVIOCGRAB). Types a tap of Shift, which the kernel hands to every
    // reader before the write returns, so the answer is at once; a tap that reaches the readers
    // reaches the desktop too.
    bool reachesReaders();
    // Tries reachesReaders() until it is `reaches`; false once the time is up. `leaked`, where
    // given, counts the taps that reached the readers.
    bool waitUntilReachesReaders(bool reaches, int milliseconds, int* leaked = nullptr);
    // The LEDs set on the keyboard since the last call, in order: LED code and value.
    QList<QPair<int, int>> ledsSet();

private:
    bool fail(const char* what);
    bool findEventDevice();

    QByteArray m_name;
    input_id m_id;
    QByteArray m_phys;
    int m_fd = -1;
    QString m_eventDevice;
    QString m_error;
};
