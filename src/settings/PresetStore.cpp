#include "PresetStore.h"
// stub
PresetStore::PresetStore(Defaults defaults) : m_defaults(std::move(defaults)) {}
std::optional<QString> PresetStore::acceptName(const QString&) { return {}; }
QMap<QString, Preset> PresetStore::all() const { return {}; }
bool PresetStore::save(const Preset&, const QString&) { return false; }
bool PresetStore::rename(const QString&, const QString&) { return false; }
bool PresetStore::remove(const QString&) { return false; }
