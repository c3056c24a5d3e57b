#include "Recording.h"

#include "StopProcess.h"

#include <QDeadlineTimer>
#include <QMap>
#include <QTest>
#include <algorithm>

namespace
{

constexpr int showMilliseconds = 60000;

// The name=value fields of a line after its first two words.
QMap<QByteArray, QByteArray> fields(const QList<QByteArray>& words)
{
    QMap<QByteArray, QByteArray> named;
    for (qsizetype i = 2; i < words.size(); ++i) {
        const qsizetype equals = words.at(i).indexOf('=');
        if (equals > 0)
            named.insert(words.at(i).left(equals), words.at(i).mid(equals + 1));
    }
    return named;
}

bool parseEvent(const QByteArray& line, RecordedEvent& event)
{
    const QList<QByteArray> words = line.split(' ');
    if (words.size() < 3 || (words.at(0) != "key" && words.at(0) != "button"))
        return false;
    const QMap<QByteArray, QByteArray> named = fields(words);
    event.kind = words.at(0) == "key" ? RecordedEvent::Key : RecordedEvent::Button;
    event.press = words.at(1) == "press";
    event.code = named.value(event.kind == RecordedEvent::Key ? "key" : "button").toInt(nullptr, 0);
    event.native = named.value("native").toUInt();
    event.text = QString::fromUtf8(QByteArray::fromPercentEncoding(named.value("text")));
    event.modifiers = Qt::KeyboardModifiers::fromInt(named.value("modifiers").toInt(nullptr, 0));
    event.autoRepeat = named.value("repeat") == "1";
    event.time = named.value("time").toLongLong();
    event.received = named.value("received").toLongLong();
    return true;
}

} // namespace

bool Recording::start(const QProcessEnvironment& session, const QString& title, Size size)
{
    QProcessEnvironment environment = session;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--title"), title};
    if (size == Size::FullScreen)
        arguments << QStringLiteral("--full-screen");
    m_process.start(QStringLiteral(TOLVANE_RECORDING_CLIENT), arguments);
    if (!m_process.waitForStarted(showMilliseconds))
        return false;
    return waitFor([this](const QList<RecordedEvent>&) { return m_shown; }, showMilliseconds);
}

void Recording::stop()
{
    stopProcess(m_process);
}

void Recording::readLines()
{
    const QByteArray read = m_process.readAllStandardOutput();
    m_said += read;
    m_partial += read;
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        const QByteArray line = m_partial.left(end);
        m_partial.remove(0, end + 1);
        RecordedEvent event;
        if (parseEvent(line, event))
            m_events << event;
        else if (line == "shown")
            m_shown = true;
        else if (line == "focus in" || line == "focus out")
            m_focus = line == "focus in";
    }
}

bool Recording::hasFocus()
{
    readLines();
    return m_focus;
}

bool Recording::waitForFocus(int milliseconds)
{
    return waitFor([this](const QList<RecordedEvent>&) { return m_focus; }, milliseconds);
}

QList<RecordedEvent> Recording::events()
{
    readLines();
    return m_events;
}

void Recording::clear()
{
    readLines();
    m_events.clear();
}

bool Recording::waitFor(const std::function<bool(const QList<RecordedEvent>&)>& done,
                        int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        readLines();
        if (done(m_events))
            return true;
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return false;
        m_process.waitForReadyRead(50);
    }
}

qsizetype countEvents(const QList<RecordedEvent>& events,
                      const std::function<bool(const RecordedEvent&)>& matches)
{
    return std::count_if(events.cbegin(), events.cend(), matches);
}
