#include "DroppedEvents.h"

#include <QFile>

void preloadDropProbe(QProcessEnvironment& environment, const QString& log)
{
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TOLVANE_DROP_PROBE));
    environment.insert(QStringLiteral("TOLVANE_VM_DROP_LOG"), log);
}

bool dropProbeLoaded(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(TOLVANE_DROP_PROBE);
}

qsizetype droppedEvents(const QString& log, const QByteArray& device)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split('\n').count("dropped " + device);
}
