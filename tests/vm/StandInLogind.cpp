// logind as far as a compositor on DRM needs it, for a test guest that has no systemd: on the
// system bus it owns org.freedesktop.login1 with one active session, "1" on seat0 and the first
// virtual terminal, whose controller takes the GPU and the input devices from it by number
// (TakeDevice), as a compositor run by a user takes them from the real logind. It opens each
// device itself, as root, and hands on the descriptor; the first to open the GPU is its master,
// so the compositor that gets a copy is too. Nothing is ever paused. Runs until terminated.
//
//   tolvane_vm_logind

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMap>
#include <QVariantMap>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{

const QString service = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");
const QString seatPath = QStringLiteral("/org/freedesktop/login1/seat/seat0");
const QString userPath = QStringLiteral("/org/freedesktop/login1/user/_0");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// A (so) pair, as logind names a seat or a session with its object.
QVariant namedObject(const QString& name, const QString& path)
{
    QDBusArgument pair;
    pair.beginStructure();
    pair << name << QDBusObjectPath(path);
    pair.endStructure();
    return QVariant::fromValue(pair);
}

QVariant userObject()
{
    QDBusArgument pair;
    pair.beginStructure();
    pair << 0u << QDBusObjectPath(userPath);
    pair.endStructure();
    return QVariant::fromValue(pair);
}

// One object of logind's: its properties, the methods that only need an empty answer, and the
// methods of its own.
class LogindObject : public QDBusVirtualObject
{
public:
    explicit LogindObject(QVariantMap properties) : m_properties(std::move(properties)) {}

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override
    {
        if (message.interface() == propertiesInterface)
            return bus.send(properties(message));
        return bus.send(call(message));
    }

protected:
    virtual QDBusMessage call(const QDBusMessage& message) { return message.createReply(); }

private:
    QDBusMessage properties(const QDBusMessage& message) const
    {
        const QVariantList arguments = message.arguments();
        if (message.member() == QLatin1String("GetAll"))
            return message.createReply(QVariant::fromValue(m_properties));
        const QString name = arguments.size() == 2 ? arguments.at(1).toString() : QString();
        if (message.member() != QLatin1String("Get") || !m_properties.contains(name))
            return message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), name);
        return message.createReply(QVariant::fromValue(QDBusVariant(m_properties.value(name))));
    }

    QVariantMap m_properties;
};

class Manager : public LogindObject
{
public:
    Manager() : LogindObject({}) {}

protected:
    QDBusMessage call(const QDBusMessage& message) override
    {
        const QString member = message.member();
        if (member == QLatin1String("GetSession") || member == QLatin1String("GetSessionByPID"))
            return message.createReply(QVariant::fromValue(QDBusObjectPath(sessionPath)));
        if (member == QLatin1String("GetSeat"))
            return message.createReply(QVariant::fromValue(QDBusObjectPath(seatPath)));
        if (member == QLatin1String("Inhibit")) {
            // An inhibitor holds until its descriptor is closed; nothing here ever sleeps.
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                return message.createErrorReply(QStringLiteral("System.Error.EMFILE"), {});
            QDBusUnixFileDescriptor lock(ends[0]);
            ::close(ends[0]);
            m_inhibitors << ends[1];
            return message.createReply(QVariant::fromValue(lock));
        }
        return message.createReply();
    }

private:
    QList<int> m_inhibitors;
};

class Session : public LogindObject
{
public:
    Session()
        : LogindObject({{QStringLiteral("Id"), QStringLiteral("1")},
                        {QStringLiteral("Active"), true},
                        {QStringLiteral("Seat"), namedObject(QStringLiteral("seat0"), seatPath)},
                        {QStringLiteral("User"), userObject()},
                        {QStringLiteral("Name"), QStringLiteral("root")},
                        {QStringLiteral("VTNr"), 1u},
                        {QStringLiteral("TTY"), QStringLiteral("tty1")},
                        {QStringLiteral("Type"), QStringLiteral("wayland")},
                        {QStringLiteral("Class"), QStringLiteral("user")},
                        {QStringLiteral("State"), QStringLiteral("active")},
                        {QStringLiteral("Remote"), false},
                        {QStringLiteral("IdleHint"), false},
                        {QStringLiteral("LockedHint"), false},
                        {QStringLiteral("Timestamp"), qulonglong(0)}})
    {
    }

protected:
    QDBusMessage call(const QDBusMessage& message) override
    {
        if (message.member() == QLatin1String("TakeDevice"))
            return takeDevice(message);
        if (message.member() == QLatin1String("ReleaseDevice"))
            return releaseDevice(message);
        return message.createReply();
    }

private:
    static QString deviceNode(uint major, uint minor)
    {
        QFile uevent(QStringLiteral("/sys/dev/char/%1:%2/uevent").arg(major).arg(minor));
        if (!uevent.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : uevent.readAll().split('\n')) {
            if (line.startsWith("DEVNAME="))
                return QStringLiteral("/dev/") + QString::fromUtf8(line.mid(8));
        }
        return {};
    }

    QDBusMessage takeDevice(const QDBusMessage& message)
    {
        const QVariantList arguments = message.arguments();
        if (arguments.size() != 2)
            return message.createErrorReply(QStringLiteral("System.Error.EINVAL"), {});
        const uint major = arguments.at(0).toUInt();
        const uint minor = arguments.at(1).toUInt();
        const QString node = deviceNode(major, minor);
        const int fd = node.isEmpty() ? -1
                                      : ::open(QFile::encodeName(node).constData(),
                                               O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        std::printf("logind: TakeDevice %u:%u %s %s\n", major, minor, qPrintable(node),
                    fd >= 0 ? "given" : "failed");
        std::fflush(stdout);
        if (fd < 0)
            return message.createErrorReply(QStringLiteral("System.Error.ENODEV"), node);
        const quint64 key = quint64(major) << 32 | minor;
        if (m_devices.contains(key))
            ::close(m_devices.take(key));
        m_devices.insert(key, fd);
        return message.createReply({QVariant::fromValue(QDBusUnixFileDescriptor(fd)), false});
    }

    QDBusMessage releaseDevice(const QDBusMessage& message)
    {
        const QVariantList arguments = message.arguments();
        if (arguments.size() == 2) {
            const quint64 key = quint64(arguments.at(0).toUInt()) << 32 | arguments.at(1).toUInt();
            if (m_devices.contains(key))
                ::close(m_devices.take(key));
        }
        return message.createReply();
    }

    QMap<quint64, int> m_devices;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    Manager manager;
    Session session;
    LogindObject seat(
        {{QStringLiteral("Id"), QStringLiteral("seat0")},
         {QStringLiteral("CanGraphical"), true},
         {QStringLiteral("CanTTY"), true},
         {QStringLiteral("CanMultiSession"), true},
         {QStringLiteral("ActiveSession"), namedObject(QStringLiteral("1"), sessionPath)}});
    if (!bus.registerVirtualObject(managerPath, &manager) ||
        !bus.registerVirtualObject(sessionPath, &session) ||
        !bus.registerVirtualObject(seatPath, &seat) || !bus.registerService(service)) {
        std::fprintf(stderr, "%s: cannot own %s on the system bus\n", argv[0], qPrintable(service));
        return 1;
    }
    std::printf("logind: ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
