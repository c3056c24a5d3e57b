#include "SystemBridge.h"

#include "SimulatedBridge.h"

// Until the X11 backend is in place the program runs untrusted: it never listens or posts.
std::unique_ptr<Bridge> makeSystemBridge(QObject* parent)
{
    return std::make_unique<SimulatedBridge>(parent);
}
