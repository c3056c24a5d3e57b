#include "App.h"

void App::refresh() {}
void App::runClicked(QAbstractButton*) {}
void App::enableChanged(QAbstractButton*) {}
void App::stopAll() {}
