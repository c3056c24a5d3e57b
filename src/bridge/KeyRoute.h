#pragma once

#include "Engine.h"
#include "KeyTables.h"

// Whether a key event that a backend's listener sees goes to the engine. While Tolvane is the
// active application its shortcuts type into its own window: only Escape, and the rest (repeat
// or release) of a shortcut pressed before the window came to the front, still reach the engine.
inline bool reachesEngine(const Engine& engine, quint16 code, bool tolvaneActive)
{
    return !tolvaneActive || code == escapeKey || engine.held.contains(code);
}
