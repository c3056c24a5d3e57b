#include "Defaults.h"
// stub
Defaults::Defaults(QString name) : m_name(std::move(name)) {}
Defaults Defaults::standard() { return Defaults(QStringLiteral("settings")); }
std::optional<Defaults> Defaults::suite(const QString& name) { return Defaults(name); }
bool Defaults::removeDomain(const QString&) { return false; }
QString Defaults::filePath() const { return {}; }
std::optional<double> Defaults::number(const QString&) const { return {}; }
std::optional<qint64> Defaults::integer(const QString&) const { return {}; }
std::optional<bool> Defaults::boolean(const QString&) const { return {}; }
std::optional<QString> Defaults::text(const QString&) const { return {}; }
std::optional<QByteArray> Defaults::data(const QString&) const { return {}; }
bool Defaults::contains(const QString&) const { return false; }
bool Defaults::setDouble(const QString&, double) { return false; }
bool Defaults::setInteger(const QString&, qint64) { return false; }
bool Defaults::setBool(const QString&, bool) { return false; }
bool Defaults::setText(const QString&, const QString&) { return false; }
bool Defaults::setData(const QString&, const QByteArray&) { return false; }
bool Defaults::remove(const QString&) { return false; }
bool Defaults::setValues(const QList<std::pair<QString, Value>>&) { return false; }
