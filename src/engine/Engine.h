#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <array>
#include <functional>
#include <memory>

class RepeatTimer;

// What a keyboard listener watches for the engine: the keys it takes when pressed without
// modifiers, and whether Escape has anything to stop. Every other key passes untouched.
struct WatchedKeys {
    QList<quint16> shortcuts;
    bool escape = false;
    friend bool operator==(const WatchedKeys&, const WatchedKeys&) = default;
};

// What every first launch starts with, and what a stored setting falls back to when it is
// missing or unusable.
namespace MacroDefaults
{
inline constexpr std::array<bool, 2> enabled{true, true};
inline constexpr std::array<double, 2> intervals{0.05, 0.001};
inline constexpr std::array<quint16, 2> keys{50, 48};
inline constexpr int digit = 1;
} // namespace MacroDefaults

// The live state of both macros. Macro 0 repeats a digit key, macro 1 clicks the left button;
// the engine treats them alike and hands the index to emit. The rest of the program reaches it
// only through its fields and its hooks, so it runs just as well against a counting hook.
class Engine
{
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::array<bool, 2> running{false, false};
    std::array<bool, 2> enabled = MacroDefaults::enabled;
    std::array<double, 2> intervals = MacroDefaults::intervals;
    std::array<quint16, 2> keys = MacroDefaults::keys;
    int digit = MacroDefaults::digit;
    std::array<RepeatTimer*, 2> timers{nullptr, nullptr};
    QSet<quint16> held;
    // The connected keyboard listener, stored here by whoever connects it; absent until then.
    QObject* tap = nullptr;

    std::function<void()> changed;
    std::function<void(int)> emit = [](int) {};
    // Both macros' ticks of one instant, handed over at once so that their output can leave in
    // one piece; without this hook they go to emit one after the other.
    std::function<void()> emitBoth;
    std::function<bool()> permitted = [] { return true; };

    // One key event from the keyboard listener; true when the event is consumed.
    bool handle(quint16 code, bool down, bool repeated, bool modified);
    // Whether handle() consumes this press (first or repeated), known before it is handed over:
    // the press of an enabled macro's shortcut without modifiers.
    bool takes(quint16 code, bool modified) const;
    // The keys handle() takes for itself when pressed without modifiers: the shortcut of each
    // enabled macro.
    QList<quint16> shortcuts() const;
    // The shortcuts, and Escape while a macro runs: all that a listener needs to see.
    WatchedKeys watched() const;
    void toggle(int index);
    void stop(int index);
    void stopAll();

private:
    void start(int index);
    void tick(int index);
};
