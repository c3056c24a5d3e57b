#include "PresetStore.h"

#include "Engine.h"
#include "JsonText.h"

#include <QJsonDocument>
#include <QTextBoundaryFinder>

namespace
{

constexpr int maxNameLength = 80;

// What is stored under the key: absent, a collection, or something that does not decode.
struct Stored {
    enum class State { Absent, Decoded, Damaged } state;
    QMap<QString, Preset> presets;
};

Stored readStored(const Defaults& defaults)
{
    if (!defaults.contains(PresetStore::key))
        return {Stored::State::Absent, {}};
    const std::optional<QByteArray> bytes = defaults.data(PresetStore::key);
    const std::optional<QMap<QString, Preset>> presets =
        bytes ? PresetStore::decode(*bytes) : std::nullopt;
    if (!presets)
        return {Stored::State::Damaged, {}};
    return {Stored::State::Decoded, *presets};
}

QString backupKey(const Defaults& defaults)
{
    const QString base = Defaults::damagedName(PresetStore::key);
    QString candidate = base;
    for (int attempt = 2; defaults.contains(candidate); ++attempt)
        candidate = base + QLatin1Char('-') + QString::number(attempt);
    return candidate;
}

// Writes the whole collection. A stored value that does not decode is kept under a backup key
// in the same write, so a single damaged entry never silently destroys every saved preset.
bool write(Defaults& defaults, const QMap<QString, Preset>& presets)
{
    QList<std::pair<QString, Defaults::Value>> values;
    if (readStored(defaults).state == Stored::State::Damaged) {
        const std::optional<QJsonValue> old = defaults.stored(PresetStore::key);
        if (old)
            values.append({backupKey(defaults), {Defaults::Value::Kind::Stored, QVariant(*old)}});
    }
    values.append({PresetStore::key, {Defaults::Value::Kind::Data, PresetStore::encode(presets)}});
    return defaults.setValues(values);
}

QString canonical(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C);
}

// The stored name that is the same name as `name`: the exact text first, else a canonically
// equivalent one.
std::optional<QString> findName(const QMap<QString, Preset>& presets, const QString& name)
{
    if (presets.contains(name))
        return name;
    const QString wanted = canonical(name);
    for (auto entry = presets.constBegin(); entry != presets.constEnd(); ++entry) {
        if (canonical(entry.key()) == wanted)
            return entry.key();
    }
    return std::nullopt;
}

// Whether the name reads back from a stored collection exactly as it was written.
bool survivesStoring(const QString& name)
{
    const Preset any{{MacroDefaults::intervals[0], MacroDefaults::intervals[1]},
                     {MacroDefaults::keys[0], MacroDefaults::keys[1]},
                     MacroDefaults::digit,
                     {true, true}};
    const std::optional<QMap<QString, Preset>> back =
        PresetStore::decode(PresetStore::encode({{name, any}}));
    return back && back->keys() == QStringList{name};
}

int perceivedLength(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

PresetStore::PresetStore(Defaults defaults) : m_defaults(std::move(defaults)) {}

QByteArray PresetStore::encode(const QMap<QString, Preset>& presets)
{
    QJsonObject object;
    for (auto entry = presets.constBegin(); entry != presets.constEnd(); ++entry)
        object.insert(entry.key(), entry.value().toJson());
    return jsonText(object);
}

std::optional<QMap<QString, Preset>> PresetStore::decode(const QByteArray& bytes)
{
    const std::optional<QJsonDocument> document = readJson(bytes);
    if (!document || !document->isObject())
        return std::nullopt;

    QMap<QString, Preset> presets;
    const QJsonObject object = document->object();
    for (auto entry = object.constBegin(); entry != object.constEnd(); ++entry) {
        const std::optional<Preset> preset = Preset::fromJson(entry.value());
        if (!preset)
            return std::nullopt; // one bad entry spoils the whole collection
        if (!entry.key().isEmpty() && preset->valid())
            presets.insert(entry.key(), *preset);
    }
    return presets;
}

std::optional<QString> PresetStore::acceptName(const QString& name)
{
    // White space and line ends only, no-break space included; invisible characters such as
    // U+200B or U+FEFF are part of the name and stored as typed.
    const QString trimmed = name.trimmed();
    const int length = perceivedLength(trimmed);
    if (length < 1 || length > maxNameLength || !survivesStoring(trimmed))
        return std::nullopt;
    return trimmed;
}

QMap<QString, Preset> PresetStore::all() const
{
    return readStored(m_defaults).presets;
}

std::optional<QString> PresetStore::storedName(const QString& name) const
{
    return findName(all(), name);
}

bool PresetStore::save(const Preset& preset, const QString& name)
{
    const std::optional<QString> accepted = acceptName(name);
    if (!accepted || !preset.valid())
        return false;
    QMap<QString, Preset> presets = all();
    while (const std::optional<QString> existing = findName(presets, *accepted))
        presets.remove(*existing);
    presets.insert(*accepted, preset);
    if (!write(m_defaults, presets))
        return false;
    const QMap<QString, Preset> stored = all();
    return stored.contains(*accepted) && stored.value(*accepted) == preset;
}

bool PresetStore::rename(const QString& oldName, const QString& newName)
{
    QMap<QString, Preset> presets = all();
    const std::optional<QString> accepted = acceptName(newName);
    if (!accepted)
        return false;
    const std::optional<QString> old = findName(presets, oldName);
    if (!old)
        return false;
    const Preset preset = presets.take(*old);
    if (findName(presets, *accepted))
        return false; // another preset already has that name
    presets.insert(*accepted, preset);
    if (!write(m_defaults, presets))
        return false;
    return all() == presets;
}

bool PresetStore::remove(const QString& name)
{
    QMap<QString, Preset> presets = all();
    const std::optional<QString> found = findName(presets, name);
    if (!found)
        return false;
    presets.remove(*found);
    if (!write(m_defaults, presets))
        return false;
    return all() == presets;
}
