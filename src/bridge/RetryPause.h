#pragma once

#include <QElapsedTimer>

// A second between attempts at what failed (a display that did not open, devices that could not
// be opened, a key another client holds), as the poll retries the connection once a second: the
// checks made on every tick and every refresh cost nothing meanwhile.
class RetryPause
{
public:
    static constexpr qint64 pause = 1000; // ms

    // An attempt has just been made.
    void start() { m_since.start(); }
    // Whether the next attempt may be made: a second has passed, or none was made yet.
    bool over() const { return !m_since.isValid() || m_since.hasExpired(pause); }

private:
    QElapsedTimer m_since;
};
