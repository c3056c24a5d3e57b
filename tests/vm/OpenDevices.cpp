#include "OpenDevices.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace
{

// What the process's descriptors lead to.
QStringList openFiles(qint64 pid)
{
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    QStringList files;
    for (const QString& fd : QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::System))
        files << QFile::symLinkTarget(folder + QLatin1Char('/') + fd);
    return files;
}

} // namespace

QStringList eventDevicesOpen(qint64 pid)
{
    QStringList open =
        openFiles(pid).filter(QRegularExpression(QStringLiteral("^/dev/input/event")));
    open.sort();
    return open;
}

qsizetype uinputsOpen(qint64 pid)
{
    return openFiles(pid).count(QStringLiteral("/dev/uinput"));
}
