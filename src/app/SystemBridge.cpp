#include "SystemBridge.h"

#include "EvdevBridge.h"
#include "X11Bridge.h"

Backend chosenBackend()
{
    const QByteArray asked = qgetenv("TOLVANE_BACKEND");
    if (asked == "x11")
        return Backend::X11;
    if (asked == "evdev")
        return Backend::Evdev;
    return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? Backend::X11 : Backend::Evdev;
}

std::unique_ptr<Bridge> makeSystemBridge(Backend backend, QObject* parent)
{
    if (backend == Backend::Evdev)
        return std::make_unique<EvdevBridge>(parent);
    return std::make_unique<X11Bridge>(parent);
}
