#pragma once

#include <QFile>
#include <QProcess>
#include <sys/types.h>

// Asks a child to end, and kills it when it does not within the time: a fixture's server or the
// program under test, stopped the same way everywhere.
inline void stopProcess(QProcess& process, int patience = 5000)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(patience)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The state letter of a stat file of /proc (R, S, T once stopped...), '?' when there is none.
inline char threadState(const QString& statFile)
{
    QFile stat(statFile);
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    // The name in parentheses may hold spaces; the state follows its closing parenthesis.
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && end + 2 < line.size() ? line.at(end + 2) : '?';
}

// The state letter of /proc/PID/stat.
inline char processState(pid_t pid)
{
    return threadState(QStringLiteral("/proc/%1/stat").arg(pid));
}
