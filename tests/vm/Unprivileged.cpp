#include "Unprivileged.h"

void startAsNobody(QProcess& process, const QString& program, const QStringList& arguments)
{
    const QString id = QString::number(nobody);
    process.start(QStringLiteral("setpriv"),
                  QStringList{QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                              QStringLiteral("--clear-groups"), program} +
                      arguments);
}
