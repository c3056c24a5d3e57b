#pragma once

#include "Defaults.h"
#include "Preset.h"

class Engine;

// The seven settings keys of the live macro settings.
namespace SettingsKeys
{
QString interval(int macro); // "interval0", "interval1"
QString key(int macro);      // "key0", "key1"
QString enabled(int macro);  // "enabled0", "enabled1"
inline const QString digit = QStringLiteral("digit");
} // namespace SettingsKeys

// Reads the saved settings into the engine, replacing each missing or unusable value by its
// default. Writes nothing back.
void restoreSettings(const Defaults& defaults, Engine& engine);

// Gives the engine the preset's values: intervals, keys, digit, enable flags.
void applyPreset(const Preset& preset, Engine& engine);

// Writes all seven settings keys in one atomic write; false when it did not reach the disk.
bool writeSettings(Defaults& defaults, const Preset& preset);

// The engine's live settings as a preset.
Preset enginePreset(const Engine& engine);
