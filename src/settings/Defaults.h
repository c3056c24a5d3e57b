#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <optional>
#include <utility>

// Typed key-value settings domains, one JSON file each under $XDG_CONFIG_HOME/tolvane/.
// A handle holds no copy: every read sees the file as it is, so all handles on one domain see
// every change at once. Every write replaces the file atomically and is on disk when it returns.
// A read of a value of another kind than asked answers absent. A number too large or too small
// for a double is a wrong value of its key (readJson), never a reason to read the file as damaged.
class Defaults
{
public:
    // The user's own settings.
    static Defaults standard();
    // A named suite; absent when the name is not a plain file name.
    static std::optional<Defaults> suite(const QString& name);
    // Deletes a domain's file. False when the name is refused or the file could not be removed.
    static bool removeDomain(const QString& name);

    QString name() const { return m_name; }
    QString filePath() const;

    std::optional<double> number(const QString& key) const;  // doubles and integers
    std::optional<qint64> integer(const QString& key) const; // whole numbers only (wholeNumber)
    std::optional<bool> boolean(const QString& key) const;
    std::optional<QString> text(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    bool contains(const QString& key) const;
    // The value as it is kept in the file, of whatever kind; absent when there is none.
    std::optional<QJsonValue> stored(const QString& key) const;

    // Each write answers whether it reached the disk.
    bool setDouble(const QString& key, double value);
    bool setInteger(const QString& key, qint64 value);
    bool setBool(const QString& key, bool value);
    bool setText(const QString& key, const QString& value);
    bool setData(const QString& key, const QByteArray& value);
    bool remove(const QString& key);

    // Several keys in one atomic write: all of them land, or none.
    struct Value {
        // Stored writes a QJsonValue back exactly as stored() gave it.
        enum class Kind { Double, Integer, Bool, Text, Data, Stored } kind;
        QVariant value;
    };
    bool setValues(const QList<std::pair<QString, Value>>& values);

    // The folder that holds every domain's file.
    static QString folder();
    // What a damaged file or value is kept as: the name with ".damaged-" and the local time.
    static QString damagedName(const QString& name);
    // A plain file name: 1 to 200 of A-Z a-z 0-9 . _ -, not starting with a point.
    static bool plainName(const QString& name);

private:
    explicit Defaults(QString name);
    QString m_name;
};

// A JSON number that is a whole number (97 and 97.0, not 97.5). One beyond the 64-bit range
// saturates to the nearest end of it (1e300 gives the largest qint64).
std::optional<qint64> wholeNumber(const QJsonValue& value);
