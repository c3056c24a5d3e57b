#include "PermissionsHelp.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

// The compiled-in copy lives in a static library: its registration must be pulled in by name.
static void registerHelpResource()
{
    Q_INIT_RESOURCE(help);
}

namespace
{

const QString pageName = QStringLiteral("tolvane/help/permissions.html");
const QString resource = QStringLiteral(":/tolvane/help/permissions.html");

QString shippedCopy()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        programFolder + QStringLiteral("/help/permissions.html"),
        programFolder + QStringLiteral("/../share/") + pageName,
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, pageName),
    };
    for (const QString& candidate : candidates) {
        if (!candidate.isEmpty() && QFileInfo(candidate).isFile())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return {};
}

// A browser cannot open a page inside the program, so the compiled-in copy is written out.
QString runtimeCopy()
{
    registerHelpResource();
    QFile page(resource);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty() || !page.open(QIODevice::ReadOnly))
        return {};
    const QString path = folder + QStringLiteral("/tolvane-permissions.html");
    QSaveFile copy(path);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(page.readAll()) < 0 || !copy.commit())
        return {};
    return path;
}

} // namespace

QString permissionsHelpPath()
{
    const QString shipped = shippedCopy();
    return shipped.isEmpty() ? runtimeCopy() : shipped;
}

bool openPermissionsHelpPage()
{
    const QString path = permissionsHelpPath();
    return !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
