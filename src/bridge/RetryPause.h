#pragma once

#include <QtGlobal>
#include <ctime>

// A second between attempts at what failed (a display that did not open, devices that could not
// be opened, a key another client holds), as the poll retries the connection once a second: the
// checks made on every tick and every refresh cost nothing meanwhile. The clock is the coarse
// monotonic one, read from memory the kernel keeps current, never from the timer hardware: a
// few milliseconds are nothing against a second.
class RetryPause
{
public:
    static constexpr qint64 pause = 1000; // ms

    // An attempt has just been made.
    void start() { m_since = now(); }
    // Whether the next attempt may be made: a second has passed, or none was made yet.
    bool over() const { return m_since < 0 || now() - m_since > pause; }

private:
    static qint64 now()
    {
        timespec value{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &value);
        return qint64(value.tv_sec) * 1000 + value.tv_nsec / 1000000;
    }

    // When the last attempt was made, in ms; none yet while negative.
    qint64 m_since = -1;
};
