#pragma once

#include <QString>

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

    // Moves the pointer by dx, dy (before the compositor's acceleration), as one report.
    bool move(int dx, int dy);

private:
    bool fail(const char* what);

    int m_fd = -1;
    QString m_error;
};
