#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <optional>

class QJsonObject;

// The compact JSON text of an object, as every stored file and collection is written. Qt's
// reader drops a U+FEFF wherever it stands in a string, so the writer spells each one as the
// escape \ufeff, which reads back as the character itself: every text comes back as it went.
QByteArray jsonText(const QJsonObject& object);

// JSON text as every stored file and collection is read; absent when it is not JSON. A number
// too large or too small for a double would make Qt's reader refuse the whole text, or read a
// tiny fraction as 0. Here it reads as the largest finite double, or (a nonzero one that would
// round to zero) the smallest normal one, its sign kept: still a number out of every range, a
// fraction still a fraction, so the rules that read it see a wrong value of that one member and
// every other member stays readable.
std::optional<QJsonDocument> readJson(const QByteArray& text);
