#pragma once

#include <memory>

class Bridge;
class QObject;

// The bridge to the desktop this program runs on. Makes no connection yet: the App connects the
// listener when it launches.
std::unique_ptr<Bridge> makeSystemBridge(QObject* parent = nullptr);
