#include "Engine.h"

#include "KeyTables.h"

#include <QTimer>

#include <chrono>
#include <cmath>

namespace {

// QTimer counts whole milliseconds; intervals below that resolution round to the nearest one.
std::chrono::milliseconds timerInterval(double seconds)
{
    const double ms = std::round(seconds * 1000.0);
    return std::chrono::milliseconds(ms < 1.0 ? 1 : static_cast<qint64>(ms));
}

} // namespace

Engine::Engine() = default;

Engine::~Engine()
{
    for (QTimer* timer : timers)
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
    if (modified)
        return false;
    for (int i = 0; i < 2; ++i) {
        if (keys[i] != code)
            continue;
        if (!enabled[i])
            return false;
        if (!repeated && !held.contains(code)) {
            held.insert(code);
            toggle(i);
        }
        return true;
    }
    return false;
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
    auto* timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(timerInterval(intervals[index]));
    QObject::connect(timer, &QTimer::timeout, [this, index] { tick(index); });
    timers[index] = timer;
    timer->start();
    if (changed)
        changed();
}

void Engine::tick(int index)
{
    if (running[index])
        emit(index);
}

void Engine::stop(int index)
{
    if (QTimer* timer = timers[index]) {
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
