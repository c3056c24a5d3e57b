#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <array>
#include <chrono>
#include <functional>
#include <optional>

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

// The engine's time: a moment on the monotonic clock, with nanosecond resolution.
using Clock = std::chrono::steady_clock;
using Moment = Clock::time_point;

// The repeat of one running macro: it fires at whole periods from its start, and `next` is the
// firing still to come. Kept to the nanosecond, so that a 0.001 s macro never drifts.
struct Schedule {
    Clock::duration period;
    Moment next;
    friend bool operator==(const Schedule&, const Schedule&) = default;
};

// The live state of both macros. Macro 0 repeats a digit key, macro 1 clicks the left button;
// the engine treats them alike and hands the index to emit. The rest of the program reaches it
// only through its fields and its hooks, so it runs just as well against a counting hook.
//
// Time is handed to it: every event and every tick comes with its moment, and nextDue() says
// when it next wants to run. Whoever runs it owns the clock (a kernel timer on the keyboard's
// loop, or virtual time in a test) and calls tick() once that moment has come.
class Engine
{
public:
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::array<bool, 2> running{false, false};
    std::array<bool, 2> enabled = MacroDefaults::enabled;
    std::array<double, 2> intervals = MacroDefaults::intervals;
    std::array<quint16, 2> keys = MacroDefaults::keys;
    int digit = MacroDefaults::digit;
    // The repeat of each running macro; absent exactly while it is off.
    std::array<std::optional<Schedule>, 2> timers;
    QSet<quint16> held;
    // The connected keyboard listener, stored here by whoever connects it; absent until then.
    QObject* tap = nullptr;

    std::function<void()> changed;
    std::function<void(int)> emit = [](int) {};
    // Both macros' ticks of one instant, handed over at once so that their output can leave in
    // one piece; without this hook they go to emit one after the other.
    std::function<void()> emitBoth;
    std::function<bool()> permitted = [] { return true; };
    // Called after every start and stop, before changed: nextDue() may have moved. Whoever runs
    // the engine's time (its kernel timer) follows it here.
    std::function<void()> rescheduled;

    // One key event from the keyboard listener; true when the event is consumed.
    bool handle(quint16 code, bool down, bool repeated, bool modified, Moment now = Clock::now());
    // Whether handle() consumes this press (first or repeated), known before it is handed over:
    // the press of an enabled macro's shortcut without modifiers.
    bool takes(quint16 code, bool modified) const;
    // The keys handle() takes for itself when pressed without modifiers: the shortcut of each
    // enabled macro.
    QList<quint16> shortcuts() const;
    // The shortcuts, and Escape while a macro runs: all that a listener needs to see.
    WatchedKeys watched() const;
    void toggle(int index, Moment now = Clock::now());
    void stop(int index);
    void stopAll();

    // When the next tick falls due; nothing while both macros are off.
    std::optional<Moment> nextDue() const;
    // The step at which the due moments go on from nextDue() until a macro starts or stops, so
    // that a kernel timer can repeat by itself: the period of the one running macro, or of the
    // faster of two whose periods are whole multiples and whose firings share its instants.
    // Nothing when the two do not keep one step, or while both are off.
    std::optional<Clock::duration> dueStep() const;
    // Delivers the ticks due by `now`: one per running macro at most, however many of its
    // firings were missed (they are skipped, never bunched). Both macros' ticks of one instant
    // go out together.
    void tick(Moment now);

private:
    void start(int index, Moment now);
    // The macro's latest firing at or before `now`, taken: its schedule moves past it.
    Moment takeFiring(int index, Moment now);
    void emitTogether();
};
