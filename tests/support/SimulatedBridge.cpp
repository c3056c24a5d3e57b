#include "SimulatedBridge.h"

bool SimulatedBridge::trusted(bool prompt)
{
    ++trustQueries;
    if (prompt)
        ++prompts;
    return isTrusted;
}

QObject* SimulatedBridge::connectListener(Engine&)
{
    ++listenerConnections;
    return canListen ? &m_listener : nullptr;
}

void SimulatedBridge::postKey(quint16 code)
{
    posted.append(code);
}

void SimulatedBridge::postClick()
{
    posted.append(clickCode);
}
