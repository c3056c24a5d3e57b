#include "App.h"

#include <cstdlib>

void App::runUiSelfTest() { std::exit(1); }
