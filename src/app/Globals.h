#pragma once

#include "Engine.h"
#include "KeyTables.h"

#include <QColor>

// The program's globals, made once before anything else runs and kept until the process ends.
// marker, choices and digits are compile-time tables (KeyTables.h).
extern const QColor hackerGreen;
extern const QColor dimGreen;
extern bool dryRun;
// The one engine of the process.
extern Engine engine;
