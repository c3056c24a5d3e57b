#include "Preset.h"

#include "Defaults.h"
#include "Interval.h"
#include "KeyTables.h"

#include <QJsonArray>
#include <algorithm>

namespace
{

const QString intervalsMember = QStringLiteral("intervals");
const QString keysMember = QStringLiteral("keys");
const QString digitMember = QStringLiteral("digit");
const QString enabledMember = QStringLiteral("enabled");

std::optional<QList<double>> intervalsFrom(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<double> intervals;
    for (const QJsonValue element : value.toArray()) {
        if (!element.isDouble())
            return std::nullopt;
        intervals.append(element.toDouble());
    }
    return intervals;
}

std::optional<QList<quint16>> keysFrom(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<quint16> keys;
    for (const QJsonValue element : value.toArray()) {
        const std::optional<qint64> code = wholeNumber(element);
        if (!code || *code < 0 || *code > 65535)
            return std::nullopt;
        keys.append(static_cast<quint16>(*code));
    }
    return keys;
}

std::optional<QList<bool>> flagsFrom(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<bool> flags;
    for (const QJsonValue element : value.toArray()) {
        if (!element.isBool())
            return std::nullopt;
        flags.append(element.toBool());
    }
    return flags;
}

} // namespace

bool Preset::valid() const
{
    if (intervals.size() != 2)
        return false;
    if (!std::all_of(intervals.begin(), intervals.end(), intervalAllowed))
        return false;
    if (keys.size() != 2)
        return false;
    if (keys[0] == keys[1])
        return false;
    if (!std::all_of(keys.begin(), keys.end(), [](quint16 key) { return choiceIndex(key) >= 0; }))
        return false;
    if (digit < 0 || digit > 9)
        return false;
    return enabled.size() == 2;
}

QJsonObject Preset::toJson() const
{
    QJsonArray intervalArray;
    for (const double interval : intervals)
        intervalArray.append(interval);
    QJsonArray keyArray;
    for (const quint16 key : keys)
        keyArray.append(static_cast<qint64>(key));
    QJsonArray flagArray;
    for (const bool flag : enabled)
        flagArray.append(flag);

    QJsonObject object;
    object.insert(intervalsMember, intervalArray);
    object.insert(keysMember, keyArray);
    object.insert(digitMember, digit);
    object.insert(enabledMember, flagArray);
    return object;
}

std::optional<Preset> Preset::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<QList<double>> intervals = intervalsFrom(object.value(intervalsMember));
    const std::optional<QList<quint16>> keys = keysFrom(object.value(keysMember));
    const std::optional<qint64> digit = wholeNumber(object.value(digitMember));
    const std::optional<QList<bool>> enabled = flagsFrom(object.value(enabledMember));
    if (!intervals || !keys || !digit || !enabled)
        return std::nullopt;
    return Preset{*intervals, *keys, *digit, *enabled};
}
