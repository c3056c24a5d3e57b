#pragma once

#include <QJsonObject>
#include <QList>
#include <QtGlobal>
#include <optional>

// The complete settings of both macros. Holds any values; `valid` says whether they may be used.
struct Preset {
    QList<double> intervals;
    QList<quint16> keys;
    qint64 digit = 0;
    QList<bool> enabled;

    bool valid() const;

    // Exact equality, intervals compared as doubles with no tolerance.
    friend bool operator==(const Preset&, const Preset&) = default;

    QJsonObject toJson() const;
    // Fails on a missing or null member or a value of the wrong kind; does not check validity.
    static std::optional<Preset> fromJson(const QJsonValue& value);
};
