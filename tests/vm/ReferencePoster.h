#pragma once

#include <QByteArray>
#include <QtGlobal>

// A minimal poster to hold Tolvane's clicks against: a uinput mouse of its own, a left-button
// press and release every millisecond on an absolute deadline, as Tolvane's output device gives
// them.
class ReferencePoster
{
public:
    ReferencePoster() = default;
    ~ReferencePoster();
    ReferencePoster(const ReferencePoster&) = delete;
    ReferencePoster& operator=(const ReferencePoster&) = delete;

    // Makes the device, with this name.
    bool start(const QByteArray& name);
    // Posts for this long, in the calling thread. With `skipMissed`, a deadline that has passed
    // when a click is out is given up, as a repeating timer does when it wakes late; without,
    // the late clicks follow at once.
    void run(int milliseconds, bool skipMissed = false);
    // The CPU time of the last run, per click posted.
    double cpuPerClick() const;

private:
    int m_fd = -1;
    qint64 m_clicks = 0;
    qint64 m_cpu = 0;
};
