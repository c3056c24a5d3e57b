#pragma once

#include <QObject>
#include <chrono>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

// A repeating timer on the main event loop that keeps to its period: it fires at start + n ×
// interval with nanosecond resolution and no drift, and skips firings that were missed rather
// than bunching them. QTimer counts whole milliseconds and drifts by the wake-up latency of each
// tick (about 7 % at 1 ms), which a 0.001 s macro cannot afford; a kernel timer (timerfd)
// does neither. Falls back to a precise QTimer where no timerfd can be made.
class RepeatTimer : public QObject
{
    Q_OBJECT
public:
    explicit RepeatTimer(QObject* parent = nullptr);
    ~RepeatTimer() override;

    // The first firing comes one interval after the start.
    void start(double seconds);
    // When one period is a whole multiple of the other's, fires at `other`'s instants (every
    // n-th of them, or n times from one to the next), so that the two wake the program once:
    // the first firing then comes at the such instant nearest one interval after the start, at
    // most half the shorter period away. Otherwise (or with `other` stopped) as start().
    void startInPhaseWith(double seconds, const RepeatTimer& other);
    // Takes this timer's firing of that instant, which then is never delivered: one that has
    // fallen due, or that falls due in the moment, since two kernel timers of one instant may
    // expire a moment apart. False when it has no firing then, or has delivered it already.
    bool takeFiringAt(std::chrono::steady_clock::time_point instant);
    // The instant of the firing delivered last (the one being delivered, from fired()).
    std::chrono::steady_clock::time_point lastFiring() const { return m_last; }
    // No firing is delivered after stop returns.
    void stop();
    // The period the timer is armed with, as the kernel timer (or the fallback) holds it; zero
    // while stopped.
    std::chrono::nanoseconds armedPeriod() const;
    // When the first firing came or comes; nothing while stopped. Every later one follows at a
    // whole number of periods.
    std::optional<std::chrono::steady_clock::time_point> firstFiring() const;

Q_SIGNALS:
    void fired();

private:
    void arm(std::chrono::steady_clock::time_point first, std::chrono::nanoseconds period);
    void expire();
    // The latest of its instants at or before this moment.
    std::chrono::steady_clock::time_point
    latestInstant(std::chrono::steady_clock::time_point moment) const;

    int m_fd = -1;
    bool m_active = false;
    std::chrono::steady_clock::time_point m_first;
    std::chrono::nanoseconds m_period{};
    // The instant of the firing last delivered or taken.
    std::chrono::steady_clock::time_point m_last{};
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_fallback;
};
