#include "HeadlessSelfTest.h"
#include <cstdlib>
void runHeadlessSelfTest(Engine&) { std::exit(1); }
