#include "App.h"

Defaults* App::defaults() { return nullptr; }
PresetStore* App::presetStore() { return nullptr; }
void App::restore() {}
std::optional<Preset> App::currentPreset() { return std::nullopt; }
void App::autoSave() {}
void App::save() {}
void App::controlTextDidChange(QLineEdit*) {}
