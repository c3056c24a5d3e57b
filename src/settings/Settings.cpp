#include "Settings.h"
// stub
#include "Engine.h"
QString SettingsKeys::interval(int m) { return QStringLiteral("interval%1").arg(m); }
QString SettingsKeys::key(int m) { return QStringLiteral("key%1").arg(m); }
QString SettingsKeys::enabled(int m) { return QStringLiteral("enabled%1").arg(m); }
void restoreSettings(const Defaults&, Engine&) {}
void applyPreset(const Preset&, Engine&) {}
bool writeSettings(Defaults&, const Preset&) { return false; }
Preset enginePreset(const Engine&) { return {}; }
