#include "KeyEvent.h"

#include <QTest>
#include <linux/input.h>
#include <unistd.h>

bool writeKeyEvents(int fd, const QList<KeyEvent>& events)
{
    for (const KeyEvent& key : events) {
        const input_event reported[] = {{{}, EV_KEY, key.code, key.value},
                                        {{}, EV_SYN, SYN_REPORT, 0}};
        if (::write(fd, reported, sizeof reported) != sizeof reported)
            return false;
    }
    return true;
}

QList<KeyEvent> taps(std::initializer_list<quint16> codes)
{
    QList<KeyEvent> events;
    for (const quint16 code : codes)
        events << KeyEvent::press(code) << KeyEvent::release(code);
    return events;
}

char* toString(const KeyEvent& event)
{
    static constexpr const char* kinds[] = {"release", "press", "repeat"};
    const char* kind = event.value >= 0 && event.value <= 2 ? kinds[event.value] : "value?";
    return QTest::toString(QStringLiteral("%1 %2").arg(QLatin1String(kind)).arg(event.code));
}
