#include "Unprivileged.h"

#include <grp.h>

namespace
{

void startAs(QProcess& process, const QString& groups, const QString& program,
             const QStringList& arguments)
{
    const QString id = QString::number(nobody);
    process.start(QStringLiteral("setpriv"),
                  QStringList{QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                              groups, program} +
                      arguments);
}

} // namespace

void startAsNobody(QProcess& process, const QString& program, const QStringList& arguments)
{
    startAs(process, QStringLiteral("--clear-groups"), program, arguments);
}

void startAsNobodyInGroup(QProcess& process, const QString& groupName, const QString& program,
                          const QStringList& arguments)
{
    const group* entry = ::getgrnam(groupName.toLocal8Bit().constData());
    const QString id = entry ? QString::number(entry->gr_gid) : groupName;
    startAs(process, QStringLiteral("--groups=") + id, program, arguments);
}
