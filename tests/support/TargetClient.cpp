#include "TargetClient.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QTest>

TargetClient::TargetClient(QObject* parent) : QObject(parent)
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, this, &TargetClient::read);
}

TargetClient::~TargetClient()
{
    stop();
}

bool TargetClient::start(const QString& display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    m_process.setProcessEnvironment(environment);
    m_process.start(QStringLiteral(TOLVANE_TEST_TARGET), QStringList{});
    if (!m_process.waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(10000);
    while (m_window == 0 && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        QTest::qWait(10);
    return m_window != 0;
}

void TargetClient::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

void TargetClient::read()
{
    m_buffer += m_process.readAllStandardOutput();
    qsizetype end = 0;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QList<QByteArray> fields = m_buffer.left(end).split(' ');
        m_buffer.remove(0, end + 1);
        if (fields.size() == 2 && fields[0] == "ready") {
            m_window = fields[1].toULong();
            continue;
        }
        if (fields.size() < 4)
            continue;
        Event event;
        event.type = QString::fromLatin1(fields[0]);
        event.detail = QString::fromLatin1(fields[1]);
        event.time = fields[2].toULongLong();
        if (event.type.startsWith(QLatin1String("Key"))) {
            event.state = fields[3].toUInt();
            if (fields.size() >= 5)
                event.keycode = fields[4].toUInt();
            if (fields.size() >= 6)
                event.typed = QString::fromLatin1(fields[5]);
        } else if (fields.size() >= 5) {
            event.x = fields[3].toInt();
            event.y = fields[4].toInt();
        }
        m_events.append(event);
    }
}

QList<TargetClient::Event> TargetClient::since(int mark, const QString& type,
                                               const QString& detail) const
{
    QList<Event> found;
    for (qsizetype i = mark; i < m_events.size(); ++i) {
        const Event& event = m_events[i];
        if (event.type == type && (detail.isEmpty() || event.detail == detail))
            found.append(event);
    }
    return found;
}

int TargetClient::countKey(int mark, const QString& type, unsigned keycode) const
{
    int found = 0;
    for (qsizetype i = mark; i < m_events.size(); ++i) {
        if (m_events[i].type == type && m_events[i].keycode == keycode)
            ++found;
    }
    return found;
}

bool TargetClient::waitFor(int mark, const QString& type, const QString& detail, int timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (count(mark, type, detail) == 0) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}
