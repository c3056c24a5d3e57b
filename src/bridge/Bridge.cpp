#include "Bridge.h"
