#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What a program of the session may ask the running Tolvane to do without its window: the same
// as the window's own controls.
struct Action {
    enum class Kind { ToggleKeyRepeat, ToggleClick, StopAll, LoadPreset };

    Kind kind = Kind::StopAll;
    // The preset's name, for LoadPreset only.
    QString preset;

    // The name on the bus and, with "--" before it, on the command line.
    QString name() const;
    bool operator==(const Action&) const = default;
};

// How handing an action to the running Tolvane went.
enum class Delivery {
    Taken,
    // No Tolvane runs in this session.
    NoneRunning,
    // One runs but does not answer (stopped, or busy beyond the wait).
    Unanswered,
    // It answered, and refused the action.
    Refused,
};

// Every action's name, in the order they are listed.
QStringList actionNames();
// The action of that name, given its parameter; absent for an unknown name, or a parameter the
// action does not take (only load-preset takes one, a name).
std::optional<Action> actionNamed(const QString& name, const std::optional<QString>& preset);
bool actionTakesPreset(const QString& name);

// The actions asked for on the command line, in their order, each a whole argument; the name
// after --load-preset is its argument. Absent when --load-preset is last, with no name.
std::optional<QList<Action>> commandLineActions(const QStringList& arguments);
