#include "FakePointer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

bool FakePointer::fail(const char* what)
{
    m_error =
        QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
    unplug();
    return false;
}

bool FakePointer::plugIn()
{
    m_fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return fail("/dev/uinput");
    for (const int button : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}) {
        if (ioctl(m_fd, UI_SET_EVBIT, EV_KEY) < 0 || ioctl(m_fd, UI_SET_KEYBIT, button) < 0)
            return fail("UI_SET_KEYBIT");
    }
    if (ioctl(m_fd, UI_SET_EVBIT, EV_REL) < 0 || ioctl(m_fd, UI_SET_RELBIT, REL_X) < 0 ||
        ioctl(m_fd, UI_SET_RELBIT, REL_Y) < 0)
        return fail("UI_SET_RELBIT");
    uinput_setup setup{};
    setup.id = {BUS_USB, 0x1209, 0x7002, 1};
    strncpy(setup.name, "Tolvane test mouse", UINPUT_MAX_NAME_SIZE - 1);
    if (ioctl(m_fd, UI_DEV_SETUP, &setup) < 0)
        return fail("UI_DEV_SETUP");
    if (ioctl(m_fd, UI_DEV_CREATE) < 0)
        return fail("UI_DEV_CREATE");
    return true;
}

void FakePointer::unplug()
{
    if (m_fd < 0)
        return;
    ioctl(m_fd, UI_DEV_DESTROY);
    ::close(m_fd);
    m_fd = -1;
}

bool FakePointer::report(quint16 type, quint16 code, qint32 value)
{
    const input_event reported[] = {{{}, type, code, value}, {{}, EV_SYN, SYN_REPORT, 0}};
    if (::write(m_fd, reported, sizeof reported) != sizeof reported) {
        m_error = QStringLiteral("write: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

bool FakePointer::move(int dx, int dy)
{
    return report(EV_REL, REL_X, dx) && report(EV_REL, REL_Y, dy);
}

bool FakePointer::click()
{
    return report(EV_KEY, BTN_LEFT, 1) && report(EV_KEY, BTN_LEFT, 0);
}
