#include "Globals.h"

// Defined in this order, which is the order they are initialised in.
const QColor hackerGreen = QColor::fromRgbF(0.25f, 0.9f, 0.48f, 1.0f);
const QColor dimGreen = QColor::fromRgbF(0.35f, 0.58f, 0.42f, 1.0f);
bool dryRun = false;
Engine engine;
