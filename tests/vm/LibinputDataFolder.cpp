#include "LibinputDataFolder.h"

#include <QDir>
#include <QFile>
#include <sys/mount.h>

namespace
{

const QString tolvanesName = QStringLiteral("50-tolvane.quirks");

} // namespace

bool copyLibinputQuirks(const QString& folder, const QString& tolvaneQuirks)
{
    const QDir system(QString::fromLatin1(LibinputDataFolder::path));
    const QDir target(folder);
    for (const QString& name : system.entryList({QStringLiteral("*.quirks")}, QDir::Files)) {
        if (name != tolvanesName && !QFile::copy(system.filePath(name), target.filePath(name)))
            return false;
    }
    return tolvaneQuirks.isEmpty() || QFile::copy(tolvaneQuirks, target.filePath(tolvanesName));
}

bool LibinputDataFolder::fill(const QString& tolvaneQuirks)
{
    if (!m_copy.isValid() || !copyLibinputQuirks(m_copy.path(), tolvaneQuirks) ||
        ::mount("tmpfs", path, "tmpfs", 0, "mode=0755") != 0)
        return false;
    m_mounted = true;
    const QDir copy(m_copy.path());
    const QDir data(QString::fromLatin1(path));
    for (const QString& name : copy.entryList(QDir::Files)) {
        if (!QFile::copy(copy.filePath(name), data.filePath(name)))
            return false;
    }
    return true;
}

LibinputDataFolder::~LibinputDataFolder()
{
    if (m_mounted)
        ::umount(path);
}
