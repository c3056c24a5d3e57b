#include "MacroOutput.h"

namespace
{

bool isDigitOne(const RecordedEvent& event)
{
    return event.kind == RecordedEvent::Key && event.code == Qt::Key_1;
}

} // namespace

bool typeOnOutput(const QList<KeyEvent>& events)
{
    const QStringList devices = EventDevice::named(outputDeviceName);
    return devices.size() == 1 && EventDevice::type(devices.first(), events);
}

KeyEvent evdevKey(const RecordedEvent& event)
{
    return {static_cast<quint16>(event.native - 8), event.press ? 1 : 0};
}

QList<KeyEvent> keysButDigits(const QList<RecordedEvent>& events)
{
    QList<KeyEvent> keys;
    for (const RecordedEvent& event : events) {
        if (event.kind == RecordedEvent::Key && !isDigitOne(event))
            keys << evdevKey(event);
    }
    return keys;
}

qsizetype typedDigits(const QList<RecordedEvent>& events, bool pressed)
{
    return countEvents(
        events, [pressed](const RecordedEvent& event) { return event.isKey(Qt::Key_1, pressed); });
}

qsizetype clicks(const QList<RecordedEvent>& events, bool pressed)
{
    return countEvents(events,
                       [pressed](const RecordedEvent& event) { return event.isButton(pressed); });
}

PostedCounter::PostedCounter(EventDevice& device, quint16 code) : m_device(device), m_code(code)
{
    m_device.pendingKeys();
    m_thread = std::thread([this] {
        while (!m_stop) {
            for (const KeyEvent& event : m_device.readKeys(1 << 30, 100)) {
                ++m_events;
                if (event.code == m_code && event.value == 1)
                    ++m_presses;
                else if (event.code == m_code && event.value == 0)
                    ++m_releases;
            }
        }
    });
}

void PostedCounter::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}
