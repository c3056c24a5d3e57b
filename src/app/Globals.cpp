#include "Globals.h"

// Defined in this order, which is the order they are initialised in.
bool dryRun = false;
Engine engine;
