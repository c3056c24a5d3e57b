#include "Action.h"

#include <array>

namespace
{

struct ActionName {
    Action::Kind kind;
    const char* name;
};

constexpr std::array<ActionName, 4> actionTable{{
    {Action::Kind::ToggleKeyRepeat, "toggle-key-repeat"},
    {Action::Kind::ToggleClick, "toggle-click"},
    {Action::Kind::StopAll, "stop-all"},
    {Action::Kind::LoadPreset, "load-preset"},
}};

const QString optionPrefix = QStringLiteral("--");

} // namespace

QString Action::name() const
{
    for (const ActionName& entry : actionTable) {
        if (entry.kind == kind)
            return QString::fromLatin1(entry.name);
    }
    return {};
}

QStringList actionNames()
{
    QStringList names;
    for (const ActionName& entry : actionTable)
        names << QString::fromLatin1(entry.name);
    return names;
}

bool actionTakesPreset(const QString& name)
{
    return name == Action{.kind = Action::Kind::LoadPreset, .preset = {}}.name();
}

std::optional<Action> actionNamed(const QString& name, const std::optional<QString>& preset)
{
    for (const ActionName& entry : actionTable) {
        if (name != QLatin1String(entry.name))
            continue;
        if (actionTakesPreset(name) != preset.has_value())
            return std::nullopt;
        return Action{.kind = entry.kind, .preset = preset.value_or(QString())};
    }
    return std::nullopt;
}

std::optional<QList<Action>> commandLineActions(const QStringList& arguments)
{
    QList<Action> actions;
    // The first element is the program path, not an argument.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(optionPrefix))
            continue;
        const QString name = arguments[i].mid(optionPrefix.size());
        if (!actionNames().contains(name))
            continue;
        std::optional<QString> preset;
        if (actionTakesPreset(name)) {
            if (++i == arguments.size())
                return std::nullopt;
            preset = arguments[i];
        }
        actions << *actionNamed(name, preset);
    }
    return actions;
}
