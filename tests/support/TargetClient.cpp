#include "TargetClient.h"

#include "XUser.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTest>
#include <X11/keysym.h>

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
    return QTest::qWaitFor(
               [this] { return m_window != 0 || m_process.state() != QProcess::Running; }, 10000) &&
           m_window != 0;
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
        if (fields.size() == 3 && fields[0] == "synced") {
            m_synced = fields[1].toLong();
            m_syncedAt = fields[2].toULongLong();
            m_syncedMark = mark();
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
    return QTest::qWaitFor([&] { return count(mark, type, detail) > 0; }, timeout);
}

quint64 TargetClient::sync(int timeout)
{
    const long asked = ++m_syncsAsked;
    m_process.write("sync " + QByteArray::number(asked) + '\n');
    if (!QTest::qWaitFor([&] { return m_synced == asked; }, timeout))
        return 0;
    return m_syncedAt;
}

bool TargetClient::Output::matches(const Event& event) const
{
    if (event.type.startsWith(QLatin1String("Button")))
        return clicks && event.detail == QLatin1String("1");
    return !digit.isEmpty() && event.type.startsWith(QLatin1String("Key")) && event.typed == digit;
}

qint64 TargetClient::between(quint64 from, quint64 to)
{
    return static_cast<qint32>(static_cast<quint32>(to) - static_cast<quint32>(from));
}

namespace
{

QString describe(const TargetClient::Event& event)
{
    return event.type.startsWith(QLatin1String("Button"))
               ? event.type
               : QStringLiteral("%1 %2").arg(event.type, event.typed);
}

} // namespace

QString TargetClient::lateOutput(int mark, quint64 stopped, const Output& output) const
{
    QList<Event> late;
    for (qsizetype i = mark; i < m_events.size(); ++i) {
        if (output.matches(m_events[i]) && between(stopped, m_events[i].time) > stopBound)
            late.append(m_events[i]);
    }
    if (late.isEmpty())
        return {};
    return QStringLiteral("%1 output events more than %2 ms after the stop: the first (%3) %4 ms "
                          "and the last (%5) %6 ms after it")
        .arg(late.size())
        .arg(stopBound)
        .arg(describe(late.first()))
        .arg(between(stopped, late.first().time))
        .arg(describe(late.last()))
        .arg(between(stopped, late.last().time));
}

QString TargetClient::outputAfter(int mark, quint64 stopped, const Output& output, int quiet)
{
    // The target saw the stop's moment go by before this call, so the sync comes at least this
    // much later on the server's clock.
    QTest::qWait(stopBound + quiet);
    const quint64 synced = sync();
    if (synced == 0)
        return QStringLiteral("the target did not answer");
    const QString late = lateOutput(mark, stopped, output);
    if (late.isEmpty())
        return {};
    return late + QStringLiteral("; the check ended %1 ms after it").arg(between(stopped, synced));
}

QString TargetClient::outputAfterEscape(int mark, const Output& output, int quiet)
{
    if (!waitFor(mark, QStringLiteral("KeyPress"), QStringLiteral("Escape")))
        return QStringLiteral("Escape never reached the target");
    int escape = mark;
    while (m_events[escape].type != QLatin1String("KeyPress") ||
           m_events[escape].detail != QLatin1String("Escape"))
        ++escape;
    return outputAfter(escape + 1, m_events[escape].time, output, quiet);
}

bool TargetClient::waitForQuiet(const Output& output, int quiet, int timeout)
{
    return QTest::qWaitFor(
        [&] {
            // Whatever came between the two syncs came in a window of the server's clock at
            // least `quiet` long (a fixed window: the check is that nothing comes in it).
            if (sync() == 0)
                return false;
            const int from = m_syncedMark;
            QTest::qWait(quiet);
            if (sync() == 0)
                return false;
            for (qsizetype i = from; i < m_events.size(); ++i) {
                if (output.matches(m_events[i]))
                    return false;
            }
            return true;
        },
        timeout);
}

QString TargetClient::bringToFront(XUser& user, unsigned long shortcut, const Output& output)
{
    if (!QTest::qWaitFor([&] { return user.findWindow(QStringLiteral("Tolvane")) != 0; }, 20000))
        return QStringLiteral("Tolvane's window never came up");
    for (int attempt = 0; attempt < 50; ++attempt) {
        user.focus(m_window);
        const int started = mark();
        user.tap(shortcut);
        const bool toggled = QTest::qWaitFor(
            [&] {
                for (qsizetype i = started; i < m_events.size(); ++i) {
                    if (output.matches(m_events[i]))
                        return true;
                }
                return false;
            },
            500);
        user.tap(XK_Escape);
        if (toggled)
            return outputAfterEscape(started, output);
        // Output that came late is not taken for the next try's.
        if (!waitForQuiet(output, 100))
            return QStringLiteral("output went on after Escape");
    }
    return QStringLiteral("Tolvane never took its shortcut in front of the target");
}
