#pragma once

#include <QProcess>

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
