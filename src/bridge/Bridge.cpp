#include "Bridge.h"

#include "LogindWatcher.h"

LogindWatcher* Bridge::followLogind()
{
    auto* logind = new LogindWatcher(this);
    QObject::connect(logind, &LogindWatcher::sleeping, this, &Bridge::sleeping);
    QObject::connect(logind, &LogindWatcher::sessionInactive, this, &Bridge::sessionInactive);
    QObject::connect(logind, &LogindWatcher::sessionActive, this, &Bridge::sessionActive);
    return logind;
}
