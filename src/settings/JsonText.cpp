#include "JsonText.h"

#include <QJsonObject>
#include <QLocale>
#include <QStringView>
#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The characters a number is made of; a run of them is one token to the reader.
bool inNumber(char c)
{
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool jsonNumber(QByteArrayView token)
{
    qsizetype at = 0;
    const auto digits = [&] {
        const qsizetype start = at;
        while (at < token.size() && isDigit(token[at]))
            ++at;
        return at - start;
    };
    if (at < token.size() && token[at] == '-')
        ++at;
    const qsizetype whole = digits();
    if (whole == 0 || (whole > 1 && token[at - whole] == '0'))
        return false;
    if (at < token.size() && token[at] == '.') {
        ++at;
        if (digits() == 0)
            return false;
    }
    if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
        ++at;
        if (at < token.size() && (token[at] == '+' || token[at] == '-'))
            ++at;
        if (digits() == 0)
            return false;
    }
    return at == token.size();
}

// The power of ten of a number's first nonzero digit (1e400 and 12e399 give 400); absent for a
// zero. Saturates far beyond any double, so a huge exponent cannot overflow the count.
std::optional<qint64> leadingPower(QByteArrayView token)
{
    const qsizetype exponentAt = std::max(token.indexOf('e'), token.indexOf('E'));
    const QByteArrayView mantissa = exponentAt < 0 ? token : token.first(exponentAt);
    const qsizetype point = mantissa.indexOf('.');
    const qsizetype wholeEnd = point < 0 ? mantissa.size() : point;
    std::optional<qint64> power;
    for (qsizetype i = 0; i < mantissa.size() && !power; ++i) {
        if (mantissa[i] >= '1' && mantissa[i] <= '9')
            power = i < wholeEnd ? wholeEnd - 1 - i : wholeEnd - i;
    }
    if (!power || exponentAt < 0)
        return power;
    constexpr qint64 limit = 1'000'000'000;
    qint64 exponent = 0;
    qsizetype at = exponentAt + 1;
    const bool negative = token[at] == '-';
    if (token[at] == '-' || token[at] == '+')
        ++at;
    for (; at < token.size(); ++at)
        exponent = std::min(limit, exponent * 10 + (token[at] - '0'));
    return *power + (negative ? -exponent : exponent);
}

// What stands for a number token the reader cannot hold; absent when it holds it as it is.
std::optional<QByteArray> standIn(QByteArrayView token)
{
    if (!jsonNumber(token))
        return std::nullopt; // not a number: the reader judges it
    const std::optional<qint64> power = leadingPower(token);
    if (!power)
        return std::nullopt; // a zero, however written
    bool read = false;
    const double value = token.toByteArray().toDouble(&read);
    if (read && std::isfinite(value) && value != 0)
        return std::nullopt;
    const double magnitude =
        *power >= 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::min();
    return QByteArray::number(token.startsWith('-') ? -magnitude : magnitude, 'g',
                              QLocale::FloatingPointShortest);
}

// The text with every number the reader cannot hold replaced by its stand-in. Strings are
// passed over whole, so a number inside one is never touched.
QByteArray withHoldableNumbers(const QByteArray& text)
{
    QByteArray result;
    qsizetype copied = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        if (text[at] == '"') {
            ++at;
            while (at < text.size() && text[at] != '"')
                at += text[at] == '\\' ? 2 : 1;
            ++at;
            continue;
        }
        if (!inNumber(text[at])) {
            ++at;
            continue;
        }
        const qsizetype start = at;
        while (at < text.size() && inNumber(text[at]))
            ++at;
        if (const std::optional<QByteArray> replacement =
                standIn(QByteArrayView(text).sliced(start, at - start))) {
            result += QByteArrayView(text).sliced(copied, start - copied);
            result += *replacement;
            copied = at;
        }
    }
    if (copied == 0)
        return text;
    result += QByteArrayView(text).sliced(copied);
    return result;
}

} // namespace

QByteArray jsonText(const QJsonObject& object)
{
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // In JSON text these bytes can only stand inside a string, where the escape means the same.
    return text.replace("\xEF\xBB\xBF", "\\ufeff");
}

std::optional<QJsonDocument> readJson(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(withHoldableNumbers(text), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}
