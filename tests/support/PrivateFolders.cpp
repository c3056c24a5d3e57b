#include "PrivateFolders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

QList<std::pair<QByteArray, QString>> privateXdgFolders(const QTemporaryDir& home)
{
    QList<std::pair<QByteArray, QString>> folders;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const QString folder = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        folders.append({QByteArray(name), folder});
    }
    return folders;
}

void usePrivateXdgFolders(const QTemporaryDir& home)
{
    for (const auto& [name, folder] : privateXdgFolders(home))
        qputenv(name.constData(), folder.toLocal8Bit());
}

QByteArray firstOutputLine(QProcess& process, int milliseconds)
{
    QByteArray output;
    const QDeadlineTimer deadline(milliseconds);
    while (!output.contains('\n') && !deadline.hasExpired()) {
        if (!process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
        output += process.readAllStandardOutput();
    }
    if (!output.contains('\n'))
        return {};
    return output.left(output.indexOf('\n')).trimmed();
}
