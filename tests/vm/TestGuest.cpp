#include "TestGuest.h"

#include <QFile>
#include <algorithm>

bool insideTestGuest()
{
    QFile commandLine(QStringLiteral("/proc/cmdline"));
    if (!commandLine.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> words = commandLine.readAll().simplified().split(' ');
    return std::any_of(words.cbegin(), words.cend(),
                       [](const QByteArray& word) { return word.startsWith("tolvane.guest="); });
}
