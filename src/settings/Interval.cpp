#include "Interval.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace
{

constexpr double minInterval = 0.001;
constexpr double maxInterval = 3600.0;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool equalsIgnoringCase(std::string_view text, std::string_view word)
{
    if (text.size() != word.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// Digits with at most one point among them, at least one digit; returns the end of the run.
std::size_t scanMantissa(std::string_view text, std::size_t at, bool (*digit)(char))
{
    std::size_t digitCount = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        if (digit(text[at])) {
            ++digitCount;
        } else if (text[at] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    return digitCount > 0 ? at : std::string_view::npos;
}

// An exponent letter, an optional sign and one or more decimal digits, or nothing at all.
bool exponentFits(std::string_view text, std::size_t at, char letter)
{
    if (at == text.size())
        return true;
    if (text[at] != letter && text[at] != letter - 'a' + 'A')
        return false;
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    if (at == text.size())
        return false;
    for (; at < text.size(); ++at) {
        if (!isDigit(text[at]))
            return false;
    }
    return true;
}

// The unsigned number after the sign, or absent when the text is not one number.
std::optional<double> parseMagnitude(std::string_view text)
{
    const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view body = hex ? text.substr(2) : text;
    const std::size_t end = scanMantissa(body, 0, hex ? isHexDigit : isDigit);
    if (end == std::string_view::npos || !exponentFits(body, end, hex ? 'p' : 'e'))
        return std::nullopt;

    // The grammar is checked, so from_chars reads all of it, correctly rounded to nearest.
    double value = 0;
    const auto format = hex ? std::chars_format::hex : std::chars_format::general;
    const auto [ptr, error] =
        std::from_chars(body.data(), body.data() + body.size(), value, format);
    if (error == std::errc::result_out_of_range)
        return std::nullopt; // far outside the allowed range either way
    if (error != std::errc() || ptr != body.data() + body.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> validInterval(const QString& text)
{
    std::string ascii;
    ascii.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return std::nullopt;
        ascii.push_back(static_cast<char>(c.unicode()));
    }

    std::string_view rest = ascii;
    const bool negative = !rest.empty() && rest.front() == '-';
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-'))
        rest.remove_prefix(1);

    // inf, infinity and nan are numbers of the grammar, but never finite.
    for (const std::string_view word : {"inf", "infinity", "nan"}) {
        if (equalsIgnoringCase(rest, word))
            return std::nullopt;
    }

    const std::optional<double> magnitude = parseMagnitude(rest);
    if (!magnitude)
        return std::nullopt;
    const double value = negative ? -*magnitude : *magnitude;
    if (!std::isfinite(value) || value < minInterval || value > maxInterval)
        return std::nullopt;
    return value;
}

bool intervalAllowed(double seconds)
{
    return validInterval(intervalText(seconds)).has_value();
}

QString intervalText(double seconds)
{
    // Fixed notation of the largest double needs a little over 300 characters.
    std::array<char, 400> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                            std::chars_format::fixed);
    if (error != std::errc())
        return {};
    QString text = QString::fromLatin1(buffer.data(), end - buffer.data());
    if (std::isfinite(seconds) && !text.contains(QLatin1Char('.')))
        text += QLatin1String(".0");
    return text;
}
