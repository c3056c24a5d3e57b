#include "EventDevice.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <span>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

QList<KeyEvent> withoutStamps(const QList<StampedKey>& keys)
{
    QList<KeyEvent> events;
    for (const StampedKey& key : keys)
        events << key.key;
    return events;
}

EventDevice::EventDevice(const QString& path) : m_path(path)
{
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    int clock = CLOCK_MONOTONIC;
    ioctl(m_fd, EVIOCSCLOCKID, &clock);
}

QStringList EventDevice::named(const QByteArray& name)
{
    QStringList paths;
    const QDir input(QStringLiteral("/dev/input"));
    for (const QString& entry :
         input.entryList({QStringLiteral("event*")}, QDir::System, QDir::Name)) {
        const EventDevice device(input.filePath(entry));
        if (device.isOpen() && device.name() == name)
            paths << device.m_path;
    }
    return paths;
}

bool EventDevice::type(const QString& path, const QList<KeyEvent>& events)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = writeKeyEvents(fd, events);
    ::close(fd);
    return written;
}

namespace
{

QByteArray sysfsText(const QString& path, const QString& file)
{
    QFile text(QStringLiteral("/sys/class/input/%1/device/%2")
                   .arg(path.section(QLatin1Char('/'), -1), file));
    if (!text.open(QIODevice::ReadOnly))
        return {};
    return text.readAll().trimmed();
}

quint16 sysfsNumber(const QString& path, const QString& file)
{
    return static_cast<quint16>(sysfsText(path, file).toUInt(nullptr, 16));
}

} // namespace

EventDevice::Identity EventDevice::identity(const QString& path)
{
    return {sysfsText(path, QStringLiteral("name")),
            sysfsText(path, QStringLiteral("phys")),
            sysfsNumber(path, QStringLiteral("id/bustype")),
            sysfsNumber(path, QStringLiteral("id/vendor")),
            sysfsNumber(path, QStringLiteral("id/product")),
            sysfsNumber(path, QStringLiteral("id/version"))};
}

QStringList EventDevice::withPhys(const QByteArray& phys)
{
    QStringList paths;
    const QDir input(QStringLiteral("/dev/input"));
    for (const QString& entry :
         input.entryList({QStringLiteral("event*")}, QDir::System, QDir::Name)) {
        if (identity(input.filePath(entry)).phys == phys)
            paths << input.filePath(entry);
    }
    return paths;
}

QByteArray EventDevice::name() const
{
    char name[256] = {};
    if (ioctl(m_fd, EVIOCGNAME(sizeof name - 1), name) < 0)
        return {};
    return QByteArray(name);
}

bool EventDevice::hasBit(int type, int bit) const
{
    unsigned char bits[KEY_MAX / 8 + 1] = {};
    if (ioctl(m_fd, EVIOCGBIT(type, sizeof bits), bits) < 0)
        return false;
    return bits[bit / 8] & (1 << (bit % 8));
}

bool EventDevice::hasEventType(int type) const
{
    return hasBit(0, type);
}

bool EventDevice::hasKey(int code) const
{
    return hasBit(EV_KEY, code);
}

bool EventDevice::setGrab(bool grabbed)
{
    if (ioctl(m_fd, EVIOCGRAB, grabbed ? 1 : 0) == 0)
        return true;
    m_error = QStringLiteral("EVIOCGRAB: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    return false;
}

bool EventDevice::grab()
{
    return setGrab(true);
}

bool EventDevice::ungrab()
{
    return setGrab(false);
}

void EventDevice::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void EventDevice::readWaiting(QList<StampedKey>& keys)
{
    input_event events[64];
    ssize_t size;
    while ((size = ::read(m_fd, events, sizeof events)) > 0) {
        for (const input_event& event : std::span(events, size / sizeof(input_event))) {
            if (event.type == EV_KEY)
                keys.append({{event.code, event.value},
                             qint64(event.input_event_sec) * 1000000 + event.input_event_usec});
            else if (event.type == EV_SYN && event.code == SYN_DROPPED)
                m_lostEvents = true;
        }
    }
}

QList<StampedKey> EventDevice::readStampedKeys(qsizetype count, int milliseconds)
{
    QList<StampedKey> keys;
    const QDeadlineTimer deadline(milliseconds);
    readWaiting(keys);
    while (keys.size() < count && !deadline.hasExpired()) {
        pollfd readable{m_fd, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            break;
        readWaiting(keys);
    }
    return keys;
}

QList<KeyEvent> EventDevice::readKeys(qsizetype count, int milliseconds)
{
    return withoutStamps(readStampedKeys(count, milliseconds));
}

bool EventDevice::readUntilQuiet(int quiet, int milliseconds, QList<StampedKey>* read)
{
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        const QList<StampedKey> keys = readStampedKeys(1 << 30, quiet);
        if (read)
            *read << keys;
        if (keys.isEmpty())
            return true;
        if (deadline.hasExpired())
            return false;
    }
}

QList<KeyEvent> EventDevice::pendingKeys()
{
    QList<StampedKey> keys;
    readWaiting(keys);
    return withoutStamps(keys);
}
