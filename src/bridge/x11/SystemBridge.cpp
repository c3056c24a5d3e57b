#include "SystemBridge.h"

#include "X11Bridge.h"

std::unique_ptr<Bridge> makeSystemBridge(QObject* parent)
{
    return std::make_unique<X11Bridge>(parent);
}
