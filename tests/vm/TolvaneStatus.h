#pragma once

#include <QFile>
#include <QString>
#include <QTest>

// Tolvane's status line as other programs read it, in the state folder under a test's home
// ($XDG_STATE_HOME = HOME/state).
inline const QString connectedStatus =
    QStringLiteral("accessibility=true eventTap=true ready=true\n");

// The whole line, or empty while there is none.
inline QString tolvaneStatus(const QString& home)
{
    QFile file(home + QStringLiteral("/state/Tolvane-status.txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Whether the status line says `line` within the time.
inline bool waitForTolvaneStatus(const QString& home, const QString& line, int milliseconds)
{
    return QTest::qWaitFor([&] { return tolvaneStatus(home) == line; }, milliseconds);
}
