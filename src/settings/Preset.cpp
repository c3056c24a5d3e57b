#include "Preset.h"
// stub
bool Preset::valid() const { return false; }
QJsonObject Preset::toJson() const { return {}; }
std::optional<Preset> Preset::fromJson(const QJsonValue&) { return {}; }
