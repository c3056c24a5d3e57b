#include "SingleInstance.h"

#include "UnixSocket.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const QString appId = QStringLiteral(TOLVANE_APP_ID);
const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
const QString startupIdKey = QStringLiteral("desktop-startup-id");
const QString activationTokenKey = QStringLiteral("activation-token");

// Each call to the bus or to the running Tolvane gets this long; a launch never waits without
// end.
constexpr int busPatience = 2000;
// A name whose owner left between the request and the call is asked for again, this often.
constexpr int claimAttempts = 3;

// RequestName's flag and answers, as the bus numbers them.
constexpr uint doNotQueue = 4;
constexpr uint primaryOwner = 1;
constexpr uint exists = 3;
constexpr uint alreadyOwner = 4;

// Actions handed to the window's thread and not yet done there (each caller waits for its
// reply until then). A caller that sends them faster than the window does them is refused
// beyond this many, instead of piling them up.
constexpr int maxPendingActions = 64;

// The object path that goes with the name: its dots become slashes.
QString objectPath()
{
    return QLatin1Char('/') + QString(appId).replace(QLatin1Char('.'), QLatin1Char('/'));
}

QVariantMap platformData(const LaunchTokens& tokens)
{
    QVariantMap data;
    if (!tokens.startupId.isEmpty())
        data.insert(startupIdKey, QString::fromLatin1(tokens.startupId));
    if (!tokens.activationToken.isEmpty())
        data.insert(activationTokenKey, QString::fromLatin1(tokens.activationToken));
    return data;
}

// The caller is any program of this user's session: a token is taken only when it is text of
// the usable kind. Other keys are the platform's own and are left alone.
std::optional<LaunchTokens> tokensOf(const QVariantMap& data)
{
    LaunchTokens tokens;
    for (const auto& [key, field] : {std::pair{&startupIdKey, &tokens.startupId},
                                     std::pair{&activationTokenKey, &tokens.activationToken}}) {
        const auto entry = data.find(*key);
        if (entry == data.end())
            continue;
        if (entry->typeId() != QMetaType::QString)
            return std::nullopt;
        *field = entry->toString().toUtf8();
        if (!usableToken(*field))
            return std::nullopt;
    }
    return tokens;
}

// Where the session bus listens, when it is a local socket: libdbus waits without end for a
// daemon that took the connection and never answers (one that is stopped, say), so the bus is
// first asked with a deadline. Empty for the other transports, which are left to libdbus.
std::optional<std::pair<QByteArray, bool>> localBusSocket(const QByteArray& address)
{
    for (const QByteArray& entry : address.split(';')) {
        if (!entry.startsWith("unix:"))
            continue;
        for (const QByteArray& pair : entry.mid(5).split(',')) {
            if (pair.startsWith("path="))
                return std::pair{QByteArray::fromPercentEncoding(pair.mid(5)), false};
            if (pair.startsWith("abstract="))
                return std::pair{QByteArray::fromPercentEncoding(pair.mid(9)), true};
        }
    }
    return std::nullopt;
}

// Whether the session bus answers the first word of a client.
bool sessionBusAnswers(const QByteArray& address)
{
    const auto local = localBusSocket(address);
    if (!local)
        return true;
    UnixSocket bus = UnixSocket::connectTo(local->first, busPatience, local->second);
    // A bare AUTH asks the daemon for its mechanisms; any answer shows it is alive.
    return bus.isValid() && bus.send(QByteArrayLiteral("\0AUTH\r\n"), busPatience) &&
           bus.waitForReadable(busPatience);
}

// The session bus where libdbus and sd-bus look when no address is given: a socket of this
// user's in the runtime folder. Empty when there is none: without a runtime folder of the
// session's own (none, or one that others may write) there is no place to look, and a bus found
// in a folder other sessions may share would join them.
QByteArray defaultSessionBusAddress()
{
    const QString runtime = privateRuntimeFolder();
    if (runtime.isEmpty())
        return {};
    const QByteArray path = QFile::encodeName(runtime) + "/bus";
    struct stat info;
    if (::stat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
        info.st_uid != ::getuid())
        return {};
    // A D-Bus address leaves only these bytes unescaped: letters, digits and -_/.*
    return "unix:path=" + path.toPercentEncoding("/*", "~");
}

// An action's parameter as org.freedesktop.Application and org.gtk.Actions carry it: empty, or
// the one value the action takes.
QList<QDBusVariant> parameterOf(const Action& action)
{
    if (!actionTakesPreset(action.name()))
        return {};
    return {QDBusVariant(action.preset)};
}

void registerActionTypes()
{
    qDBusRegisterMetaType<QList<QDBusVariant>>();
}

// A caller's action; absent for an unknown name or a parameter it does not take.
std::optional<Action> actionOf(const QString& name, const QList<QDBusVariant>& parameter)
{
    if (parameter.isEmpty())
        return actionNamed(name, std::nullopt);
    if (parameter.size() != 1 || parameter.first().variant().typeId() != QMetaType::QString)
        return std::nullopt;
    return actionNamed(name, parameter.first().variant().toString());
}

} // namespace

// org.freedesktop.Application on the application's object path. It lives on the thread that
// reads the bus, so a caller that never waits for the replies cannot pile its calls up behind
// the window: each is answered there at once, and only the throttled requests go on to the
// window's thread.
class ApplicationService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    ApplicationService();

    // Hands the action on, or answers the caller an error; on the bus's thread, in a call to
    // this object or to one of its adaptors (whose calls carry this object's context).
    void activate(const QString& name, const QList<QDBusVariant>& parameter)
    {
        const std::optional<Action> action = actionOf(name, parameter);
        if (!action) {
            sendErrorReply(QDBusError::InvalidArgs,
                           QStringLiteral("no action %1 with that parameter").arg(name));
            return;
        }
        if (m_pending.fetch_add(1) >= maxPendingActions) {
            m_pending.fetch_sub(1);
            sendErrorReply(QDBusError::LimitsExceeded,
                           QStringLiteral("too many actions are waiting"));
            return;
        }
        // Answered once done, so that a script's next step sees its effect.
        setDelayedReply(true);
        Q_EMIT actionRequested(*action, message());
    }

    // One handed-on action is done; on the window's thread.
    void actionDone() { m_pending.fetch_sub(1); }

Q_SIGNALS:
    void reopenRequested(const LaunchTokens& tokens);
    void actionRequested(const Action& action, const QDBusMessage& call);

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QVariantMap& platform_data)
    {
        const std::optional<LaunchTokens> tokens = tokensOf(platform_data);
        if (!tokens) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unusable launch token"));
            return;
        }
        m_throttle.request(*tokens);
    }

    // An action never brings the window forward, so the launcher's tokens are not used.
    Q_SCRIPTABLE void ActivateAction(const QString& action_name,
                                     const QList<QDBusVariant>& parameter,
                                     const QVariantMap& platform_data)
    {
        Q_UNUSED(platform_data)
        activate(action_name, parameter);
    }

    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platform_data)
    {
        Q_UNUSED(uris)
        Q_UNUSED(platform_data)
        sendErrorReply(QDBusError::NotSupported, QStringLiteral("Tolvane opens no files"));
    }

private:
    ReopenThrottle m_throttle{this};
    std::atomic<int> m_pending{0};
};

// org.gtk.Actions on the same object, which GLib's tools read to list the actions. Describe and
// DescribeAll are left out: an action without a parameter is described with an empty type
// signature, which Qt's marshaller refuses to write (and libdbus then aborts the process).
class ActionsAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gtk.Actions")
public:
    explicit ActionsAdaptor(ApplicationService* service)
        : QDBusAbstractAdaptor(service), m_service(service)
    {
    }

public Q_SLOTS:
    QStringList List() { return actionNames(); }

    void Activate(const QString& action_name, const QList<QDBusVariant>& parameter,
                  const QVariantMap& platform_data)
    {
        Q_UNUSED(platform_data)
        m_service->activate(action_name, parameter);
    }

private:
    ApplicationService* m_service;
};

ApplicationService::ApplicationService()
{
    connect(&m_throttle, &ReopenThrottle::reopenRequested, this,
            &ApplicationService::reopenRequested);
    new ActionsAdaptor(this);
}

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent), m_bus(QStringLiteral("tolvane-no-bus"))
{
    connect(&m_socket, &ReopenSocket::reopenRequested, &m_throttle, &ReopenThrottle::request);
    connect(&m_throttle, &ReopenThrottle::reopenRequested, this, &SingleInstance::reopenRequested);
    m_socket.takeAction = [this](const Action& action) { return takeAction && takeAction(action); };
}

SingleInstance::~SingleInstance()
{
    withdrawService();
}

void SingleInstance::findSessionBus()
{
    // QtDBus's thread goes on reading messages while the process ends, and it reads them with the
    // program's type registry. Made before the first connection, the registry is also destroyed
    // only after that thread has stopped.
    registerActionTypes();
    if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
        const QByteArray address = defaultSessionBusAddress();
        if (!address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty() && !sessionBusAnswers(address))
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

SingleInstance::Claim SingleInstance::claim(const LaunchTokens& tokens)
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
        m_bus = QDBusConnection::sessionBus();
        if (m_bus.isConnected()) {
            if (const std::optional<Claim> answer = claimOnBus(tokens))
                return *answer;
        }
    }
    // Owner of the name or not, this launch asks on the socket too: a Tolvane that has no bus,
    // or lost the one it had, is found there.
    return m_socket.handedOver(tokens) ? Claim::HandedOver : Claim::Running;
}

void SingleInstance::offerService()
{
    registerActionTypes();
    ApplicationService* service = new ApplicationService;
    m_service = service;
    // Registering the object sets its adaptor up on this thread, which QtDBus would otherwise do
    // on either thread, at once on both now and then. Only then is it moved: calls reach it
    // where they arrive from then on.
    m_bus.registerObject(objectPath(), m_service,
                         QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAdaptors);
    m_service->moveToThread(m_bus.interface()->thread());
    connect(m_service, &ApplicationService::reopenRequested, &m_throttle, &ReopenThrottle::request);
    connect(m_service, &ApplicationService::actionRequested, this,
            [this, service](const Action& action, const QDBusMessage& call) {
                service->actionDone();
                m_bus.send(
                    takeAction && takeAction(action)
                        ? call.createReply()
                        : call.createErrorReply(QDBusError::InvalidArgs,
                                                QStringLiteral("no saved preset has that name")));
            });
}

void SingleInstance::withdrawService()
{
    if (!m_service)
        return;
    m_bus.unregisterObject(objectPath());
    // Never deleted: an object once registered tells the bus's thread of its end and waits for
    // that thread, so it cannot end there; and elsewhere that thread may be in a call to it.
    // One small object, kept until the process ends.
    m_service = nullptr;
}

Delivery SingleInstance::sendAction(const Action& action)
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                appId, objectPath(), applicationInterface, QStringLiteral("ActivateAction"));
            call << action.name() << QVariant::fromValue(parameterOf(action)) << QVariantMap();
            call.setAutoStartService(false);
            const QDBusMessage reply = bus.call(call, QDBus::Block, busPatience);
            if (reply.type() == QDBusMessage::ReplyMessage)
                return Delivery::Taken;
            const QString error = reply.errorName();
            if (error == QDBusError::errorString(QDBusError::NoReply) ||
                error == QDBusError::errorString(QDBusError::Timeout))
                return Delivery::Unanswered;
            // Anything else but a name nobody owns is the running Tolvane's answer.
            if (error != QDBusError::errorString(QDBusError::ServiceUnknown) &&
                error != QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"))
                return Delivery::Refused;
        }
    }
    // A Tolvane without a bus, or on another one, listens on its socket.
    return ReopenSocket::sendAction(action);
}

std::optional<SingleInstance::Claim> SingleInstance::claimOnBus(const LaunchTokens& tokens)
{
    // In place before the name, so the first call after it is answered.
    offerService();

    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    request << appId << doNotQueue;
    QDBusMessage activate = QDBusMessage::createMethodCall(
        appId, objectPath(), applicationInterface, QStringLiteral("Activate"));
    activate << platformData(tokens);

    for (int attempt = 0; attempt < claimAttempts; ++attempt) {
        const QDBusMessage reply = m_bus.call(request, QDBus::Block, busPatience);
        const uint answer = reply.arguments().value(0).toUInt();
        if (reply.type() != QDBusMessage::ReplyMessage)
            break;
        if (answer == primaryOwner || answer == alreadyOwner)
            return std::nullopt;
        if (answer != exists)
            break;
        const QDBusMessage activated = m_bus.call(activate, QDBus::Block, busPatience);
        if (activated.type() == QDBusMessage::ReplyMessage)
            return Claim::HandedOver;
        if (activated.errorName() == QDBusError::errorString(QDBusError::NoReply) ||
            activated.errorName() == QDBusError::errorString(QDBusError::Timeout))
            return Claim::Unanswered;
    }
    // The bus keeps the name from this launch for some other reason: the private socket
    // stands in for it.
    withdrawService();
    return std::nullopt;
}

#include "SingleInstance.moc"
