#pragma once

#include <QByteArray>

class QJsonObject;

// The compact JSON text of an object, as every stored file and collection is written. Qt's
// reader drops a U+FEFF wherever it stands in a string, so the writer spells each one as the
// escape \ufeff, which reads back as the character itself: every text comes back as it went.
QByteArray jsonText(const QJsonObject& object);
