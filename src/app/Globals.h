#pragma once

#include "Engine.h"
#include "KeyTables.h"

// The program's globals, made once before anything else runs and kept until the process ends.
// marker, choices and digits are compile-time tables (KeyTables.h); the two colours belong to
// the theme (Theme.h).
extern bool dryRun;
// The one engine of the process.
extern Engine engine;
