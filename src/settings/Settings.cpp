#include "Settings.h"

#include "Engine.h"
#include "Interval.h"
#include "KeyTables.h"

#include <algorithm>

namespace
{

double restoredInterval(const Defaults& defaults, int macro)
{
    const double interval =
        defaults.number(SettingsKeys::interval(macro)).value_or(MacroDefaults::intervals[macro]);
    return intervalAllowed(interval) ? interval : MacroDefaults::intervals[macro];
}

quint16 restoredKey(const Defaults& defaults, int macro)
{
    const std::optional<qint64> code = defaults.integer(SettingsKeys::key(macro));
    if (!code || *code < 0 || *code > 65535 || choiceIndex(static_cast<quint16>(*code)) < 0)
        return MacroDefaults::keys[macro];
    return static_cast<quint16>(*code);
}

} // namespace

QString SettingsKeys::interval(int macro)
{
    return QStringLiteral("interval%1").arg(macro);
}
QString SettingsKeys::key(int macro)
{
    return QStringLiteral("key%1").arg(macro);
}
QString SettingsKeys::enabled(int macro)
{
    return QStringLiteral("enabled%1").arg(macro);
}

void restoreSettings(const Defaults& defaults, Engine& engine)
{
    for (int macro = 0; macro < 2; ++macro) {
        engine.intervals[macro] = restoredInterval(defaults, macro);
        engine.keys[macro] = restoredKey(defaults, macro);
        engine.enabled[macro] =
            defaults.boolean(SettingsKeys::enabled(macro)).value_or(MacroDefaults::enabled[macro]);
    }
    if (engine.keys[0] == engine.keys[1])
        engine.keys = MacroDefaults::keys;
    // Clamped as a 64-bit number, so a huge stored value cannot wrap into range.
    const qint64 digit = defaults.integer(SettingsKeys::digit).value_or(MacroDefaults::digit);
    engine.digit = static_cast<int>(std::clamp<qint64>(digit, 0, 9));
}

void applyPreset(const Preset& preset, Engine& engine)
{
    if (!preset.valid())
        return; // only a valid preset has two of everything
    engine.intervals = {preset.intervals[0], preset.intervals[1]};
    engine.keys = {preset.keys[0], preset.keys[1]};
    engine.digit = static_cast<int>(preset.digit);
    engine.enabled = {preset.enabled[0], preset.enabled[1]};
}

bool writeSettings(Defaults& defaults, const Preset& preset)
{
    if (!preset.valid())
        return false;
    using Kind = Defaults::Value::Kind;
    QList<std::pair<QString, Defaults::Value>> values;
    for (int macro = 0; macro < 2; ++macro) {
        values.append({SettingsKeys::interval(macro), {Kind::Double, preset.intervals[macro]}});
        values.append({SettingsKeys::key(macro), {Kind::Integer, qint64(preset.keys[macro])}});
        values.append({SettingsKeys::enabled(macro), {Kind::Bool, bool(preset.enabled[macro])}});
    }
    values.append({SettingsKeys::digit, {Kind::Integer, preset.digit}});
    return defaults.setValues(values);
}

Preset enginePreset(const Engine& engine)
{
    return Preset{{engine.intervals[0], engine.intervals[1]},
                  {engine.keys[0], engine.keys[1]},
                  engine.digit,
                  {engine.enabled[0], engine.enabled[1]}};
}
