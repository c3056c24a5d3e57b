#pragma once

#include "DueTimer.h"

#include <QObject>

class Engine;
class QSocketNotifier;

// Runs an engine's ticks on the Qt event loop of the thread it is made on: one kernel timer,
// armed at the engine's next due moment after every start and stop, and after a tick when the
// due moments do not keep one step (a timer that repeats by itself needs nothing then).
class EngineTimer : public QObject
{
    Q_OBJECT
public:
    explicit EngineTimer(Engine& engine, QObject* parent = nullptr);
    ~EngineTimer() override;

private:
    void rearm();
    void expire();

    Engine& m_engine;
    DueTimer m_due;
    QSocketNotifier* m_notifier = nullptr;
};
