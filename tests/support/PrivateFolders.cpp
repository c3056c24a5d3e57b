#include "PrivateFolders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

QList<std::pair<QByteArray, QString>> privateXdgFolders(const QTemporaryDir& home, TempFolder temp)
{
    QList<std::pair<QByteArray, QString>> folders;
    QList<const char*> names{"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
    if (temp == TempFolder::Private)
        names.append("TMPDIR");
    for (const char* name : names) {
        const QString folder = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        folders.append({QByteArray(name), folder});
    }
    return folders;
}

void usePrivateXdgFolders(const QTemporaryDir& home, TempFolder temp)
{
    for (const auto& [name, folder] : privateXdgFolders(home, temp))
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
