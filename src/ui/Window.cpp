#include "App.h"

void App::buildIcon() {}
void App::buildMenus() {}
void App::buildWindow() {}
void App::fullScreen() {}
