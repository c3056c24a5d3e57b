#pragma once

#include "KeyEvent.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The user's keyboard, made through uinput: every key of a full keyboard (codes 1 to 255) and
// a name of its own, as a USB keyboard. Gone with this object, as when it is unplugged. It has no
// kernel auto-repeat, so a slow test never sees repeats it did not send.
class FakeKeyboard
{
public:
    explicit FakeKeyboard(const QByteArray& name = "Tolvane test keyboard") : m_name(name) {}
    ~FakeKeyboard() { unplug(); }
    FakeKeyboard(const FakeKeyboard&) = delete;
    FakeKeyboard& operator=(const FakeKeyboard&) = delete;

    // Makes the device and waits for its event device node; errorString() says what failed.
    bool plugIn();
    void unplug();

    QByteArray name() const { return m_name; }
    // /dev/input/eventN, once plugged in.
    QString eventDevice() const { return m_eventDevice; }
    QString errorString() const { return m_error; }

    // Writes each event with a SYN_REPORT after it, as a keyboard reports one key at a time.
    bool send(const QList<KeyEvent>& events);

private:
    bool fail(const char* what);
    bool findEventDevice();

    QByteArray m_name;
    int m_fd = -1;
    QString m_eventDevice;
    QString m_error;
};
