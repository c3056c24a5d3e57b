#pragma once

#include <QString>
#include <QtGlobal>

// The user's mouse, made through uinput: relative motion and three buttons, as a USB mouse.
// Gone with this object, as when it is unplugged.
class FakePointer
{
public:
    FakePointer() = default;
    ~FakePointer() { unplug(); }
    FakePointer(const FakePointer&) = delete;
    FakePointer& operator=(const FakePointer&) = delete;

    // Makes the device; errorString() says what failed.
    bool plugIn();
    void unplug();
    QString errorString() const { return m_error; }

    // Moves the pointer by dx, dy (before the compositor's acceleration).
    bool move(int dx, int dy);
    // A press and release of the left button.
    bool click();

private:
    bool fail(const char* what);
    bool report(quint16 type, quint16 code, qint32 value);

    int m_fd = -1;
    QString m_error;
};
