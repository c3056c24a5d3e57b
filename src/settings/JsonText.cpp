#include "JsonText.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray jsonText(const QJsonObject& object)
{
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // In JSON text these bytes can only stand inside a string, where the escape means the same.
    return text.replace("\xEF\xBB\xBF", "\\ufeff");
}
