// EVIOCGRAB as the evdev backend uses it: a reader that grabs a keyboard alone gets its events
// until it gives the grab back, closes the device or dies; a stopped grabber keeps the keyboard.
// The grabber here is another process (tolvane_vm_device_probe), so it can be killed. Runs in the
// test guest, as root.

#include "EventDevice.h"
#include "FakeKeyboard.h"
#include "GuestTestMain.h"
#include "StopProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <memory>

namespace
{

constexpr int lineMilliseconds = 20000;

// How a grabbing process gives the keyboard back.
enum class GrabEnd { Release, Close, Kill };

// The probe, grabbing the keyboard; it reports each key it reads.
class Grabber
{
public:
    bool start(const QString& device)
    {
        m_process.start(QStringLiteral(TOLVANE_DEVICE_PROBE), {QStringLiteral("grab"), device});
        return waitForLine("grabbed");
    }
    ~Grabber()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    QProcess& process() { return m_process; }
    void tell(const QByteArray& command) { m_process.write(command + '\n'); }

    // Waits for the line, reading past others; false when it did not come in time.
    bool waitForLine(const QByteArray& line)
    {
        const QDeadlineTimer deadline(lineMilliseconds);
        for (;;) {
            while (m_process.canReadLine()) {
                const QByteArray read = m_process.readLine().trimmed();
                m_lines << read;
                if (read == line)
                    return true;
            }
            if (deadline.hasExpired() ||
                !m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                return false;
        }
    }
    // Waits for the probe's report of each event, in order.
    bool waitForKeys(const QList<KeyEvent>& events)
    {
        for (const KeyEvent& event : events) {
            if (!waitForLine(
                    QStringLiteral("key %1 %2").arg(event.code).arg(event.value).toLatin1()))
                return false;
        }
        return true;
    }
    QString said()
    {
        return QString::fromLatin1(m_lines.join('\n') + m_process.readAllStandardError());
    }

private:
    QProcess m_process;
    QList<QByteArray> m_lines;
};

} // namespace

class GrabTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void grabberAloneGetsTheKeys();
    void grabEnds_data();
    void grabEnds();
    void stoppedGrabberKeepsTheKeyboard();

private:
    std::unique_ptr<FakeKeyboard> m_keyboard;
    // Another program reading the keyboard, as the desktop's compositor does.
    std::unique_ptr<EventDevice> m_reader;
};

void GrabTest::init()
{
    m_keyboard = std::make_unique<FakeKeyboard>();
    QVERIFY2(m_keyboard->plugIn(), qPrintable(m_keyboard->errorString()));
    m_reader = std::make_unique<EventDevice>(m_keyboard->eventDevice());
    QVERIFY2(m_reader->isOpen(), qPrintable(m_reader->errorString()));
}

void GrabTest::cleanup()
{
    m_reader.reset();
    m_keyboard.reset();
}

// A reader's own grab: nothing reaches the other reader, everything reaches the grabber.
void GrabTest::grabberAloneGetsTheKeys()
{
    EventDevice grabber(m_keyboard->eventDevice());
    QVERIFY2(grabber.grab(), qPrintable(grabber.errorString()));
    // A second grab is refused while the first holds.
    EventDevice second(m_keyboard->eventDevice());
    QVERIFY(!second.grab());

    const QList<KeyEvent> typed = taps({KEY_H, KEY_I});
    QVERIFY2(m_keyboard->send(typed), qPrintable(m_keyboard->errorString()));
    QCOMPARE(grabber.pendingKeys(), typed);
    QCOMPARE(m_reader->pendingKeys(), QList<KeyEvent>());
    QCOMPARE(second.pendingKeys(), QList<KeyEvent>());
}

void GrabTest::grabEnds_data()
{
    QTest::addColumn<GrabEnd>("end");
    QTest::newRow("grab given back") << GrabEnd::Release;
    QTest::newRow("device closed") << GrabEnd::Close;
    QTest::newRow("grabber killed") << GrabEnd::Kill;
}

void GrabTest::grabEnds()
{
    QFETCH(GrabEnd, end);
    Grabber grabber;
    QVERIFY2(grabber.start(m_keyboard->eventDevice()), qPrintable(grabber.said()));
    const QList<KeyEvent> whileGrabbed = taps({KEY_G});
    QVERIFY2(m_keyboard->send(whileGrabbed), qPrintable(m_keyboard->errorString()));
    QVERIFY2(grabber.waitForKeys(whileGrabbed), qPrintable(grabber.said()));
    QCOMPARE(m_reader->pendingKeys(), QList<KeyEvent>());

    switch (end) {
    case GrabEnd::Release:
        grabber.tell("release");
        QVERIFY2(grabber.waitForLine("released"), qPrintable(grabber.said()));
        break;
    case GrabEnd::Close:
        grabber.tell("close");
        QVERIFY2(grabber.waitForLine("closed"), qPrintable(grabber.said()));
        break;
    case GrabEnd::Kill:
        grabber.process().kill();
        QVERIFY(grabber.process().waitForFinished(lineMilliseconds));
        break;
    }
    const QList<KeyEvent> after = taps({KEY_O, KEY_K});
    QVERIFY2(m_keyboard->send(after), qPrintable(m_keyboard->errorString()));
    QCOMPARE(m_reader->pendingKeys(), after);
}

// SIGSTOP closes nothing: the keyboard stays taken, its keys wait for the grabber.
void GrabTest::stoppedGrabberKeepsTheKeyboard()
{
    Grabber grabber;
    QVERIFY2(grabber.start(m_keyboard->eventDevice()), qPrintable(grabber.said()));
    const auto pid = static_cast<pid_t>(grabber.process().processId());
    QCOMPARE(kill(pid, SIGSTOP), 0);
    QTRY_COMPARE(processState(pid), 'T');
    const QList<KeyEvent> typed = taps({KEY_S});
    QVERIFY2(m_keyboard->send(typed), qPrintable(m_keyboard->errorString()));
    QCOMPARE(m_reader->pendingKeys(), QList<KeyEvent>());
    QCOMPARE(kill(pid, SIGCONT), 0);
    QVERIFY2(grabber.waitForKeys(typed), qPrintable(grabber.said()));
}

TOLVANE_GUEST_TEST_MAIN(GrabTest, QCoreApplication)
#include "GrabTest.moc"
