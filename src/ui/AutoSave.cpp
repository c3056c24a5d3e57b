#include "App.h"
#include "Bridge.h"
#include "Engine.h"
#include "Interval.h"
#include "KeyTables.h"
#include "KeyboardLoop.h"
#include "Settings.h"
#include "Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace
{

// The system orange, for an interval field whose text is refused.
const QColor refusedOrange(255, 149, 0);

} // namespace

std::optional<Preset> App::currentPreset()
{
    const std::optional<double> first = validInterval(fields[0]->text());
    if (!first)
        return std::nullopt;
    const std::optional<double> second = validInterval(fields[1]->text());
    if (!second)
        return std::nullopt;

    Preset preset;
    preset.intervals = {*first, *second};
    for (QComboBox* shortcut : shortcuts) {
        const int index = shortcut->currentIndex();
        if (index < 0 || index >= static_cast<int>(choices.size()))
            return std::nullopt;
        preset.keys.append(choices[static_cast<std::size_t>(index)].code);
    }
    preset.digit = output->currentIndex();
    for (QCheckBox* check : checks)
        preset.enabled.append(check->isChecked());
    if (!preset.valid())
        return std::nullopt;
    return preset;
}

void App::autoSave()
{
    // An edit never leaves a macro running, not even one that is then refused.
    Engine& engine = m_engine;
    m_loop.post([&engine] { engine.stopAll(); });
    const std::optional<Preset> preset = currentPreset();
    if (!preset) {
        settingsValid = false;
        saveNotice->setText(shortcuts[0]->currentIndex() == shortcuts[1]->currentIndex()
                                ? QStringLiteral("Not saved: choose a different shortcut for "
                                                 "each macro.")
                                : QStringLiteral("Not saved: intervals must be 0.001–3600 "
                                                 "seconds."));
        for (QLineEdit* field : fields)
            setTextColor(field, validInterval(field->text()) ? hackerGreen : refusedOrange);
        refresh();
        return;
    }

    settingsValid = true;
    for (QLineEdit* field : fields)
        setTextColor(field, hackerGreen);
    m_loop.post([&engine, applied = *preset] { applyPreset(applied, engine); });
    Defaults* domain = defaults();
    if (domain && writeSettings(*domain, *preset)) {
        saveNotice->setText(QStringLiteral("Saved automatically · macros stopped · presets "
                                           "unchanged"));
    } else {
        // The edit is in force but did not reach the disk: say so, never claim it was saved.
        saveNotice->setText(QStringLiteral("Not saved: could not write the settings file. Your "
                                           "changes apply until Tolvane quits."));
    }
    refresh();
}

void App::save()
{
    autoSave();
}

// Which field was edited does not matter: every edit saves all the settings.
void App::controlTextDidChange(QLineEdit*)
{
    autoSave();
}
