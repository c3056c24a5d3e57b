#include "DroppedEvents.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace
{

// A copy of the probe that every user may load: the build may lie in a home only its owner can
// enter (Debian 13 makes homes 0700), out of reach of a compositor that runs as nobody.
QString loadableProbe()
{
    static QTemporaryDir folder;
    static const QString copy = [] {
        const QString path =
            folder.filePath(QFileInfo(QStringLiteral(TOLVANE_DROP_PROBE)).fileName());
        const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther |
                                            QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        if (!folder.isValid() || !QFile::setPermissions(folder.path(), readable) ||
            !QFile::copy(QStringLiteral(TOLVANE_DROP_PROBE), path))
            return QString();
        QFile::setPermissions(path, readable);
        return path;
    }();
    return copy;
}

} // namespace

void preloadDropProbe(QProcessEnvironment& environment, const QString& log)
{
    environment.insert(QStringLiteral("LD_PRELOAD"), loadableProbe());
    environment.insert(QStringLiteral("TOLVANE_VM_DROP_LOG"), log);
}

bool dropProbeLoaded(qint64 pid)
{
    const QString probe = loadableProbe();
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return !probe.isEmpty() && maps.open(QIODevice::ReadOnly) &&
           maps.readAll().contains(QFile::encodeName(probe));
}

qsizetype droppedEvents(const QString& log, const QByteArray& device)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split('\n').count("dropped " + device);
}
