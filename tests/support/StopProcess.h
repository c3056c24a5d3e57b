#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>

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

// The thread of the process that reads the keys and sends the macros' output, named so by the
// program; 0 when it has none.
inline pid_t keyboardThread(pid_t pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "keyboard")
            return static_cast<pid_t>(task.toInt());
    }
    return 0;
}

// One thread of a process held still (in a ptrace stop) for as long as this object lives, while
// the process's other threads run on. Needs root, or the right to trace the process.
class HeldThread
{
public:
    explicit HeldThread(pid_t thread) : m_thread(thread)
    {
        int status = 0;
        m_held = ::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) == 0 &&
                 ::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) == 0 &&
                 ::waitpid(thread, &status, __WALL) == thread;
    }
    ~HeldThread() { ::ptrace(PTRACE_DETACH, m_thread, nullptr, nullptr); }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;
    bool held() const { return m_held; }

private:
    pid_t m_thread;
    bool m_held = false;
};
