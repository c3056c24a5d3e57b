#include "Engine.h"

#include "KeyTables.h"
#include "RepeatTimer.h"

Engine::Engine() = default;

Engine::~Engine()
{
    for (RepeatTimer* timer : timers)
        delete timer;
}

bool Engine::handle(quint16 code, bool down, bool repeated, bool modified)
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
        toggle(keys[0] == code ? 0 : 1);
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

void Engine::toggle(int index)
{
    if (running[index]) {
        stop(index);
        return;
    }
    if (!enabled[index] || !permitted())
        return;
    start(index);
}

void Engine::start(int index)
{
    running[index] = true;
    auto* timer = new RepeatTimer;
    QObject::connect(timer, &RepeatTimer::fired, [this, index] { tick(index); });
    timers[index] = timer;
    // With both running on periods that divide one another, one wake-up serves both.
    if (const RepeatTimer* other = timers[1 - index])
        timer->startInPhaseWith(intervals[index], *other);
    else
        timer->start(intervals[index]);
    if (changed)
        changed();
}

void Engine::tick(int index)
{
    if (!running[index])
        return;
    // Timers in one phase fall due together and wake the program once: the other macro's
    // firing of this instant is taken here, so that both ticks are one.
    const int other = 1 - index;
    if (running[other] && timers[other] &&
        timers[other]->takeFiringAt(timers[index]->lastFiring())) {
        if (emitBoth) {
            emitBoth();
            return;
        }
        emit(0);
        // The first tick may have stopped everything.
        if (running[1])
            emit(1);
        return;
    }
    emit(index);
}

void Engine::stop(int index)
{
    if (RepeatTimer* timer = timers[index]) {
        timer->stop();
        // A stop can come from inside this timer's own tick (emit stopping everything), so the
        // timer is released once control is back in the event loop.
        timer->disconnect();
        timer->deleteLater();
    }
    timers[index] = nullptr;
    running[index] = false;
    if (changed)
        changed();
}

void Engine::stopAll()
{
    stop(0);
    stop(1);
}
