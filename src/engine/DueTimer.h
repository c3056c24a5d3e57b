#pragma once

#include "Engine.h"

#include <optional>

// A kernel timer (timerfd on the monotonic clock, the steady clock's own) that becomes readable
// at one moment: the engine's next due one, and at every step from there while the engine keeps
// one. Armed to the nanosecond at an absolute moment, so a late wake-up never shifts the ones
// after it. Touches no Qt object: any loop can poll it.
class DueTimer
{
public:
    DueTimer();
    ~DueTimer();
    DueTimer(const DueTimer&) = delete;
    DueTimer& operator=(const DueTimer&) = delete;

    // -1 when no kernel timer could be made.
    int fd() const { return m_fd; }
    // Readable from that moment on (at once when it has passed), and again at every step after
    // it when there is one; never readable with nothing. Asks the kernel only when that is not
    // what it does already: a repeating timer taken to its next firing needs nothing.
    void arm(std::optional<Moment> moment, std::optional<Clock::duration> step = std::nullopt);
    // Takes the expiries that made it readable. Answers the latest of them when the timer
    // repeats (however many were missed, one answer), and nothing when it does not or when
    // there was none: the caller then reads the clock.
    std::optional<Moment> clear();

private:
    // What the kernel timer fires at next, and the step it repeats at.
    struct Armed {
        Moment next;
        std::optional<Clock::duration> step;
        friend bool operator==(const Armed&, const Armed&) = default;
    };

    int m_fd = -1;
    std::optional<Armed> m_armed;
};
