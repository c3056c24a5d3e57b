#include "Engine.h"

#include "KeyTables.h"

#include <cmath>

namespace
{

Clock::duration periodOf(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(std::max<qint64>(1, std::llround(seconds * 1e9))));
}

// When one period is a whole multiple of the other's, the new macro fires at the other's
// instants (every n-th of them, or n times from one to the next), so that the two wake the
// program once: its first firing is the such instant nearest one interval from now, at most half
// the shorter period away, and never in the past, since the interval is at least the grid's step.
// Otherwise the first firing comes one interval from now.
Moment firstFiring(Clock::duration period, const std::optional<Schedule>& other, Moment now)
{
    const Moment wanted = now + period;
    if (!other)
        return wanted;
    const Clock::duration grid = std::min(period, other->period);
    if (std::max(period, other->period) % grid != Clock::duration::zero())
        return wanted;
    auto offset = (wanted - other->next) % grid;
    if (offset.count() < 0)
        offset += grid;
    Moment first = wanted - offset;
    if (offset * 2 > grid)
        first += grid;
    return first;
}

} // namespace

bool Engine::handle(quint16 code, bool down, bool repeated, bool modified, Moment now)
{
    if (!down)
        return held.remove(code);
    if (code == escapeKey) {
        stopAll();
        return false;
    }
    if (!takes(code, modified))
        return false;
    if (!repeated && !held.contains(code)) {
        held.insert(code);
        toggle(keys[0] == code ? 0 : 1, now);
    }
    return true;
}

// The first macro with this shortcut decides.
bool Engine::takes(quint16 code, bool modified) const
{
    if (modified || code == escapeKey)
        return false;
    for (int i = 0; i < 2; ++i) {
        if (keys[i] == code)
            return enabled[i];
    }
    return false;
}

QList<quint16> Engine::shortcuts() const
{
    QList<quint16> codes;
    for (int i = 0; i < 2; ++i) {
        if (enabled[i] && !codes.contains(keys[i]))
            codes.append(keys[i]);
    }
    return codes;
}

WatchedKeys Engine::watched() const
{
    return {shortcuts(), running[0] || running[1]};
}

void Engine::toggle(int index, Moment now)
{
    if (running[index]) {
        stop(index);
        return;
    }
    if (!enabled[index] || !permitted())
        return;
    start(index, now);
}

void Engine::start(int index, Moment now)
{
    running[index] = true;
    // The interval is read now: a later change does not reach a running macro.
    const Clock::duration period = periodOf(intervals[index]);
    timers[index] = Schedule{period, firstFiring(period, timers[1 - index], now)};
    if (rescheduled)
        rescheduled();
    if (changed)
        changed();
}

void Engine::stop(int index)
{
    timers[index].reset();
    running[index] = false;
    if (rescheduled)
        rescheduled();
    if (changed)
        changed();
}

void Engine::stopAll()
{
    stop(0);
    stop(1);
}

std::optional<Moment> Engine::nextDue() const
{
    std::optional<Moment> due;
    for (const std::optional<Schedule>& timer : timers) {
        if (timer && (!due || timer->next < *due))
            due = timer->next;
    }
    return due;
}

std::optional<Clock::duration> Engine::dueStep() const
{
    const std::optional<Moment> due = nextDue();
    if (!due)
        return std::nullopt;
    Clock::duration step = Clock::duration::max();
    for (const std::optional<Schedule>& timer : timers) {
        if (timer)
            step = std::min(step, timer->period);
    }
    for (const std::optional<Schedule>& timer : timers) {
        if (timer && (timer->period % step != Clock::duration::zero() ||
                      (timer->next - *due) % step != Clock::duration::zero()))
            return std::nullopt;
    }
    return step;
}

Moment Engine::takeFiring(int index, Moment now)
{
    Schedule& timer = *timers[index];
    const Moment latest = timer.next + (now - timer.next) / timer.period * timer.period;
    timer.next = latest + timer.period;
    return latest;
}

void Engine::tick(Moment now)
{
    std::array<std::optional<Moment>, 2> due;
    for (int i = 0; i < 2; ++i) {
        if (running[i] && timers[i] && timers[i]->next <= now)
            due[i] = takeFiring(i, now);
    }
    if (due[0] && due[1] && *due[0] == *due[1]) {
        emitTogether();
        return;
    }
    // Each in the order of its instant; one tick may stop everything before the other.
    const int first = due[1] && (!due[0] || *due[1] < *due[0]) ? 1 : 0;
    for (const int index : {first, 1 - first}) {
        if (due[index] && running[index])
            emit(index);
    }
}

void Engine::emitTogether()
{
    if (emitBoth) {
        emitBoth();
        return;
    }
    emit(0);
    if (running[1])
        emit(1);
}
