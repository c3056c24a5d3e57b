#include "Interval.h"
// stub
std::optional<double> validInterval(const QString&) { return {}; }
bool intervalAllowed(double) { return false; }
QString intervalText(double) { return {}; }
