#pragma once

#include "Defaults.h"
#include "Preset.h"

#include <QMap>
#include <QString>

// Named presets kept under one key of a defaults domain. No copy is kept: every operation reads
// the stored value afresh and every change is written and read back before it returns.
class PresetStore
{
public:
    explicit PresetStore(Defaults defaults);

    static inline const QString key = QStringLiteral("namedPresets");

    // Name rule: trimmed of Unicode white space and line ends at both ends, then
    // 1 to 80 user-perceived characters that come back from the stored collection exactly as
    // they went in. Answers the trimmed name, or absent when refused.
    static std::optional<QString> acceptName(const QString& name);

    // The stored form of a collection: compact JSON of one object, preset name to preset.
    static QByteArray encode(const QMap<QString, Preset>& presets);
    // Absent when the bytes are not such an object or any entry is not a preset; entries with an
    // empty name or an invalid preset are left out.
    static std::optional<QMap<QString, Preset>> decode(const QByteArray& bytes);

    QMap<QString, Preset> all() const;
    // The stored name that is the same name as `name` (canonically equivalent, letter case
    // counting), or absent. The one same-name rule of saving, renaming and deleting.
    std::optional<QString> storedName(const QString& name) const;
    bool save(const Preset& preset, const QString& name);
    bool rename(const QString& oldName, const QString& newName);
    bool remove(const QString& name); // "delete"

    const Defaults& defaults() const { return m_defaults; }

private:
    Defaults m_defaults;
};
