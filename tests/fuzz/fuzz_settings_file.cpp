// The settings file as a launch reads it: each input becomes the settings file, which is then
// restored into an engine and read by the preset store, as the launch and the presets panel do.
// Whatever the file holds, the engine gets usable values, each stored value that the restore
// rules accept is kept and every other gives way to its default (a number too large or too small
// for a double spoils only its own key), every listed preset is valid, and reading writes nothing.

#include "Engine.h"
#include "FuzzSupport.h"
#include "Interval.h"
#include "JsonText.h"
#include "KeyTables.h"
#include "PresetStore.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace
{

constexpr std::array<double, 2> defaultIntervals{0.05, 0.001};
constexpr std::array<quint16, 2> defaultKeys{50, 48};
constexpr qint64 defaultDigit = 1;

// A file that is not one JSON object holds no settings. A number no double holds only stands in
// for a wrong value of its key: where Qt's reader reads the file at all (it refuses such numbers),
// the program reads the very same.
QJsonObject storedSettings(const QByteArray& file)
{
    const std::optional<QJsonDocument> document = readJson(file);
    QJsonParseError error{};
    const QJsonDocument plain = QJsonDocument::fromJson(file, &error);
    if (error.error == QJsonParseError::NoError)
        require(document == plain, "a file Qt's reader reads is read the same");
    return document && document->isObject() ? document->object() : QJsonObject();
}

// A JSON number without a fraction, however large.
std::optional<double> wholeValued(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    return number;
}

quint16 expectedKey(const QJsonValue& stored, int macro)
{
    const std::optional<double> code = wholeValued(stored);
    if (!code || *code < 0 || *code > 65535 || choiceIndex(static_cast<quint16>(*code)) < 0)
        return defaultKeys[macro];
    return static_cast<quint16>(*code);
}

// The restore rules, stated on the file's own JSON.
Preset expectedRestore(const QJsonObject& stored)
{
    Preset expected{{0, 0}, {0, 0}, defaultDigit, {true, true}};
    for (int macro = 0; macro < 2; ++macro) {
        const QJsonValue interval = stored.value(SettingsKeys::interval(macro));
        expected.intervals[macro] = interval.isDouble() && intervalAllowed(interval.toDouble())
                                        ? interval.toDouble()
                                        : defaultIntervals[macro];
        expected.keys[macro] = expectedKey(stored.value(SettingsKeys::key(macro)), macro);
        const QJsonValue enabled = stored.value(SettingsKeys::enabled(macro));
        expected.enabled[macro] = enabled.isBool() ? enabled.toBool() : true;
    }
    if (expected.keys[0] == expected.keys[1])
        expected.keys = {defaultKeys[0], defaultKeys[1]};
    if (const std::optional<double> digit = wholeValued(stored.value(SettingsKeys::digit)))
        expected.digit = static_cast<qint64>(std::clamp(*digit, 0.0, 9.0));
    return expected;
}

QString json(const Preset& preset)
{
    return QString::fromUtf8(QJsonDocument(preset.toJson()).toJson(QJsonDocument::Compact));
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    require(file.open(QIODevice::ReadOnly), "the settings file can be read back");
    return file.readAll();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    usePrivateFoldersForFuzzing();
    require(QDir().mkpath(Defaults::folder()), "the settings folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Defaults defaults = Defaults::standard();
    {
        // A plain write into a new file: the decoders are under test, not the disk. (Truncating
        // the old file instead would make ext4 flush it at every input.)
        QFile::remove(defaults.filePath());
        QFile file(defaults.filePath());
        require(file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
                    file.write(input) == input.size(),
                "the input is written as the settings file");
    }

    Engine engine;
    restoreSettings(defaults, engine);
    const Preset restored = enginePreset(engine);
    require(restored.valid(), "restored values are in range");
    const Preset expected = expectedRestore(storedSettings(input));
    if (restored != expected) {
        std::fprintf(stderr, "restored %s, expected %s\n", qPrintable(json(restored)),
                     qPrintable(json(expected)));
    }
    require(restored == expected,
            "each stored value is kept when the rules accept it, else its default is used");

    const QMap<QString, Preset> presets = PresetStore(defaults).all();
    for (auto entry = presets.constBegin(); entry != presets.constEnd(); ++entry) {
        require(!entry.key().isEmpty(), "every listed preset has a name");
        require(entry.value().valid(), "every listed preset is valid");
    }

    require(contents(defaults.filePath()) == input, "reading leaves the settings file as it was");
    require(QDir(Defaults::folder())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ==
                QStringList{QFileInfo(defaults.filePath()).fileName()},
            "reading creates no file");
    return 0;
}
