#pragma once

#include "Engine.h"

#include <optional>

// A kernel timer (timerfd on the monotonic clock, the steady clock's own) that becomes readable
// at one moment: the engine's next due one. Armed to the nanosecond at an absolute moment, so a
// late wake-up never shifts the ones after it. Touches no Qt object: any loop can poll it.
class DueTimer
{
public:
    DueTimer();
    ~DueTimer();
    DueTimer(const DueTimer&) = delete;
    DueTimer& operator=(const DueTimer&) = delete;

    // -1 when no kernel timer could be made.
    int fd() const { return m_fd; }
    // Readable from that moment on (at once when it has passed); never readable with nothing.
    // Asks the kernel only when the moment changed.
    void arm(std::optional<Moment> moment);
    // Takes the expiry that made it readable.
    void clear();

private:
    int m_fd = -1;
    std::optional<Moment> m_armed;
};
