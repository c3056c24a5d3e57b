#pragma once

#include "Bridge.h"
#include "Engine.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <array>
#include <functional>
#include <memory>

class EngineTimer;
class QThread;

// What the window shows of the keyboard path, as the loop last published it.
struct KeyboardState {
    std::array<bool, 2> running{false, false};
    std::array<bool, 2> enabled{false, false};
    std::array<quint16, 2> keys{0, 0};
    // The listener is connected (engine.tap is present).
    bool connected = false;
    bool trusted = false;
    bool active = false;
    QList<quint16> taken;
    ClickLimit clickLimit = ClickLimit::None;
    friend bool operator==(const KeyboardState&, const KeyboardState&) = default;
};

// The keyboard path: the engine's decisions and its timer, the backend's listener and its
// output. With a thread of its own they run there, on a loop that never waits for the window or
// the disk: a window busy for a second delays no key, no tick and no Escape. The window commands
// it through post() and sees it through state() and stateChanged(), never by reading the engine.
//
// Without a thread (the tests of the window, and the interface self-test) everything runs at
// once on the caller's thread, in the same order.
class KeyboardLoop : public QObject
{
    Q_OBJECT
public:
    enum class Thread { Caller, Own };
    KeyboardLoop(Engine& macros, Bridge& bridge, Thread thread = Thread::Caller,
                 QObject* parent = nullptr);
    ~KeyboardLoop() override;

    Engine& engine() { return m_engine; }
    Bridge& bridge() { return m_bridge; }

    // Moves the engine's timer and the bridge onto the loop's thread, when it has one. The
    // caller touches neither the engine nor the bridge's keyboard side directly from then on.
    void start();
    // Runs every command posted so far, stops both macros, lets the bridge's listener and output
    // go, gives the bridge back to the caller's thread and ends the thread.
    void stop();

    // Runs the command on the loop, after every command posted before it.
    void post(std::function<void()> command);
    // The same, and returns once it has run: for the commands whose caller answers that they
    // are done (a stop asked for from outside the window, say).
    void call(const std::function<void()>& command);
    // Connects the listener when it is not connected and the backend lets it; with prompt
    // false, only as often as the backend checks (at most once a second).
    void connectListener(bool prompt);

    KeyboardState state();

Q_SIGNALS:
    // The state changed: after every start and stop of a macro, and whenever the listener, the
    // trust, the activity or a taken shortcut changed. Emitted on the loop.
    void stateChanged();

private:
    bool threaded() const { return m_thread != nullptr && m_running; }
    void changed();
    void publish();
    KeyboardState current();
    void listenerLost();

    Engine& m_engine;
    Bridge& m_bridge;
    std::unique_ptr<QThread> m_thread;
    // Lives on the loop's thread: posted commands run in its context.
    QObject* m_context = nullptr;
    std::unique_ptr<EngineTimer> m_timer;
    bool m_running = false;
    mutable QMutex m_mutex;
    KeyboardState m_state;
};
