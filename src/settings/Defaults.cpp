#include "Defaults.h"

#include "AtomicFile.h"
#include "JsonText.h"
#include "XdgFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <cmath>
#include <functional>
#include <limits>

namespace
{

const QString dataTag = QStringLiteral("$data");

struct Contents {
    enum class State { Missing, Parsed, Damaged, Unreadable } state;
    QJsonObject object;
};

Contents load(const QString& path)
{
    const FileContents file = readRegularFile(path);
    if (file.state == FileContents::State::Missing)
        return {Contents::State::Missing, {}};
    if (file.state == FileContents::State::Unreadable)
        return {Contents::State::Unreadable, {}};
    if (file.bytes.isEmpty())
        return {Contents::State::Parsed, {}};
    const std::optional<QJsonDocument> document = readJson(file.bytes);
    if (!document || !document->isObject())
        return {Contents::State::Damaged, {}};
    return {Contents::State::Parsed, document->object()};
}

// Renames a file that cannot be read as settings out of the way, never over an earlier one.
bool moveAside(const QString& path)
{
    const QString base = Defaults::damagedName(path);
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const QString target =
            attempt == 1 ? base : base + QLatin1Char('-') + QString::number(attempt);
        if (QFile::rename(path, target))
            return true;
        if (!QFileInfo::exists(target))
            return false; // the rename failed for another reason than a taken name
    }
    return false;
}

// Read, change and atomically replace the whole file; true once it is on disk.
bool rewrite(const QString& path, const std::function<void(QJsonObject&)>& change)
{
    Contents contents = load(path);
    if (contents.state == Contents::State::Unreadable)
        return false; // replacing a file we could not read would lose what it holds
    if (contents.state == Contents::State::Damaged && !moveAside(path))
        return false;
    change(contents.object);

    if (!makePrivateFolder(QFileInfo(path).path()))
        return false;
    return replaceFile(path, jsonText(contents.object), QFile::ReadOwner | QFile::WriteOwner);
}

std::optional<QJsonValue> encode(const Defaults::Value& value)
{
    using Kind = Defaults::Value::Kind;
    switch (value.kind) {
    case Kind::Double: {
        const double number = value.value.toDouble();
        if (!std::isfinite(number))
            return std::nullopt; // JSON has no form for it
        return QJsonValue(number);
    }
    case Kind::Integer:
        return QJsonValue(value.value.toLongLong());
    case Kind::Bool:
        return QJsonValue(value.value.toBool());
    case Kind::Text:
        return QJsonValue(value.value.toString());
    case Kind::Data:
        return QJsonObject{{dataTag, QString::fromLatin1(value.value.toByteArray().toBase64())}};
    case Kind::Stored:
        return value.value.value<QJsonValue>();
    }
    return std::nullopt;
}

} // namespace

std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    // Still a whole number beyond 64 bits: it saturates, so a range check or a clamp sees it as
    // the huge number it is rather than as no number at all.
    if (number < -0x1p63)
        return std::numeric_limits<qint64>::min();
    if (number >= 0x1p63)
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(number);
}

Defaults::Defaults(QString name) : m_name(std::move(name)) {}

Defaults Defaults::standard()
{
    return Defaults(QStringLiteral("settings"));
}

std::optional<Defaults> Defaults::suite(const QString& name)
{
    if (!plainName(name))
        return std::nullopt;
    return Defaults(name);
}

bool Defaults::removeDomain(const QString& name)
{
    if (!plainName(name))
        return false;
    const QString path = Defaults(name).filePath();
    if (!QFileInfo::exists(path))
        return true;
    return QFile::remove(path);
}

QString Defaults::folder()
{
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/tolvane");
}

QString Defaults::damagedName(const QString& name)
{
    return name + QStringLiteral(".damaged-") +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddTHHmmss"));
}

bool Defaults::plainName(const QString& name)
{
    if (name.isEmpty() || name.size() > 200 || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                             (u >= '0' && u <= '9') || u == '.' || u == '_' || u == '-';
        if (!allowed)
            return false;
    }
    return true;
}

QString Defaults::filePath() const
{
    return folder() + QLatin1Char('/') + m_name + QStringLiteral(".json");
}

std::optional<QJsonValue> Defaults::stored(const QString& key) const
{
    const QJsonObject object = load(filePath()).object;
    const auto found = object.constFind(key);
    if (found == object.constEnd())
        return std::nullopt;
    return found.value();
}

std::optional<double> Defaults::number(const QString& key) const
{
    const std::optional<QJsonValue> value = stored(key);
    if (!value || !value->isDouble())
        return std::nullopt;
    return value->toDouble();
}

std::optional<qint64> Defaults::integer(const QString& key) const
{
    const std::optional<QJsonValue> value = stored(key);
    if (!value)
        return std::nullopt;
    return wholeNumber(*value);
}

std::optional<bool> Defaults::boolean(const QString& key) const
{
    const std::optional<QJsonValue> value = stored(key);
    if (!value || !value->isBool())
        return std::nullopt;
    return value->toBool();
}

std::optional<QString> Defaults::text(const QString& key) const
{
    const std::optional<QJsonValue> value = stored(key);
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

std::optional<QByteArray> Defaults::data(const QString& key) const
{
    const std::optional<QJsonValue> value = stored(key);
    if (!value || !value->isObject())
        return std::nullopt;
    const QJsonObject tagged = value->toObject();
    if (tagged.size() != 1 || !tagged.value(dataTag).isString())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(tagged.value(dataTag).toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

bool Defaults::contains(const QString& key) const
{
    return stored(key).has_value();
}

bool Defaults::setDouble(const QString& key, double value)
{
    return setValues({{key, {Value::Kind::Double, value}}});
}

bool Defaults::setInteger(const QString& key, qint64 value)
{
    return setValues({{key, {Value::Kind::Integer, value}}});
}

bool Defaults::setBool(const QString& key, bool value)
{
    return setValues({{key, {Value::Kind::Bool, value}}});
}

bool Defaults::setText(const QString& key, const QString& value)
{
    return setValues({{key, {Value::Kind::Text, value}}});
}

bool Defaults::setData(const QString& key, const QByteArray& value)
{
    return setValues({{key, {Value::Kind::Data, value}}});
}

bool Defaults::remove(const QString& key)
{
    if (!contains(key))
        return true;
    return rewrite(filePath(), [&](QJsonObject& object) { object.remove(key); });
}

bool Defaults::setValues(const QList<std::pair<QString, Value>>& values)
{
    QList<std::pair<QString, QJsonValue>> encoded;
    for (const auto& [key, value] : values) {
        const std::optional<QJsonValue> json = encode(value);
        if (!json)
            return false;
        encoded.append({key, *json});
    }
    return rewrite(filePath(), [&](QJsonObject& object) {
        for (const auto& [key, json] : encoded)
            object.insert(key, json);
    });
}
