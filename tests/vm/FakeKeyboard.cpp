#include "FakeKeyboard.h"

#include "EventDevice.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

constexpr int nodeWaitMilliseconds = 10000;
// Between tries of reachesReaders(): each that reaches the readers types into the desktop.
constexpr int probeMilliseconds = 50;

} // namespace

bool FakeKeyboard::fail(const char* what)
{
    m_error =
        QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
    unplug();
    return false;
}

bool FakeKeyboard::plugIn()
{
    m_fd = ::open("/dev/uinput", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return fail("/dev/uinput");
    if (ioctl(m_fd, UI_SET_EVBIT, EV_KEY) < 0)
        return fail("UI_SET_EVBIT");
    for (int code = KEY_ESC; code < BTN_MISC; ++code) {
        if (ioctl(m_fd, UI_SET_KEYBIT, code) < 0)
            return fail("UI_SET_KEYBIT");
    }
    if (ioctl(m_fd, UI_SET_EVBIT, EV_LED) < 0)
        return fail("UI_SET_EVBIT");
    for (int led : {LED_NUML, LED_CAPSL, LED_SCROLLL}) {
        if (ioctl(m_fd, UI_SET_LEDBIT, led) < 0)
            return fail("UI_SET_LEDBIT");
    }
    if (!m_phys.isEmpty() && ioctl(m_fd, UI_SET_PHYS, m_phys.constData()) < 0)
        return fail("UI_SET_PHYS");
    uinput_setup setup{};
    setup.id = m_id;
    strncpy(setup.name, m_name.constData(), UINPUT_MAX_NAME_SIZE - 1);
    if (ioctl(m_fd, UI_DEV_SETUP, &setup) < 0)
        return fail("UI_DEV_SETUP");
    if (ioctl(m_fd, UI_DEV_CREATE) < 0)
        return fail("UI_DEV_CREATE");
    if (!findEventDevice()) {
        m_error = QStringLiteral("no event device appeared for %1").arg(QString::fromUtf8(m_name));
        unplug();
        return false;
    }
    return true;
}

// The kernel names the new input device (inputN); its event handler's node is /dev/input/eventM.
bool FakeKeyboard::findEventDevice()
{
    char sysname[64] = {};
    if (ioctl(m_fd, UI_GET_SYSNAME(sizeof sysname - 1), sysname) < 0)
        return false;
    const QDir device(QStringLiteral("/sys/devices/virtual/input/") + QLatin1String(sysname));
    return QTest::qWaitFor(
        [&] {
            const QStringList handlers = device.entryList({QStringLiteral("event*")}, QDir::Dirs);
            if (handlers.isEmpty())
                return false;
            m_eventDevice = QStringLiteral("/dev/input/") + handlers.first();
            return QFileInfo::exists(m_eventDevice);
        },
        nodeWaitMilliseconds);
}

void FakeKeyboard::unplug()
{
    if (m_fd < 0)
        return;
    ioctl(m_fd, UI_DEV_DESTROY);
    ::close(m_fd);
    m_fd = -1;
    m_eventDevice.clear();
}

bool FakeKeyboard::send(const QList<KeyEvent>& events)
{
    if (writeKeyEvents(m_fd, events))
        return true;
    m_error = QStringLiteral("write: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    return false;
}

bool FakeKeyboard::reachesReaders()
{
    EventDevice reader(m_eventDevice);
    const QList<KeyEvent> probe = taps({KEY_LEFTSHIFT});
    return reader.isOpen() && send(probe) && reader.pendingKeys() == probe;
}

bool FakeKeyboard::waitUntilReachesReaders(bool reaches, int milliseconds, int* leaked)
{
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        const bool reached = reachesReaders();
        if (reached && leaked)
            ++*leaked;
        if (reached == reaches)
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(probeMilliseconds);
    }
}

QList<QPair<int, int>> FakeKeyboard::ledsSet()
{
    QList<QPair<int, int>> leds;
    input_event events[16];
    ssize_t size;
    while ((size = ::read(m_fd, events, sizeof events)) > 0) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(size) / sizeof(input_event); ++i) {
            if (events[i].type == EV_LED)
                leds.append({events[i].code, events[i].value});
        }
    }
    return leds;
}
