#pragma once

#include "LaunchMode.h"

// The normal and the --ui-test launch: the application object, the one App and the event loop.
// Answers the process's exit status.
int runApplication(int& argc, char** argv, LaunchMode mode);
