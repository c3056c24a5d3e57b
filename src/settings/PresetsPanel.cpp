#include "App.h"

void App::reloadPresets(const std::optional<QString>&) {}
void App::savePreset() {}
void App::renamePreset() {}
void App::deletePreset() {}
void App::loadPreset() {}
