#pragma once

#include <QString>
#include <optional>

// The interval rule: the whole text must be one floating-point number (decimal or hexadecimal,
// optional sign, inf/infinity/nan in any case), read without trimming and without the locale,
// rounded to the nearest double, and lie between 0.001 and 3600 seconds inclusive.
std::optional<double> validInterval(const QString& text);

// Whether a number passes the interval rule (checked through its intervalText).
bool intervalAllowed(double seconds);

// How an interval is shown everywhere: the shortest decimal text that reads back as the same
// double, with ".0" after a whole number (0.05, 2.0, 3600.0).
QString intervalText(double seconds);
