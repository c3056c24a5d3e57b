#include "ReopenSocket.h"

#include "XdgFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace
{

// A later launch's request, one line: "reopen", then the launcher's startup id and activation
// token when it had them, each as a field NAME=value.
const QByteArray reopenWord = QByteArrayLiteral("reopen");
const QByteArray startupIdName = QByteArrayLiteral("DESKTOP_STARTUP_ID");
const QByteArray activationTokenName = QByteArrayLiteral("XDG_ACTIVATION_TOKEN");
// An action's request: "action", its name, and for load-preset the field PRESET= with the
// preset's name in UTF-8, base64url-encoded (a name may hold spaces). Taken actions are
// answered with "ok".
const QByteArray actionWord = QByteArrayLiteral("action");
const QByteArray presetName = QByteArrayLiteral("PRESET");
const QByteArray takenAnswer = QByteArrayLiteral("ok\n");
// An action that could not be done.
const QByteArray refusedAnswer = QByteArrayLiteral("no\n");
constexpr auto presetEncoding = QByteArray::Base64UrlEncoding;
// A request never grows beyond this, its line end included; a longer one is dropped unread.
constexpr qsizetype maxRequestLength = 1024;
// A connection that has not sent its line by then is closed.
constexpr int requestPatience = 5000;
// How long a later launch waits to reach the running Tolvane and hand its line over.
constexpr int handOverPatience = 1000;
// How long an action's sender waits for the running Tolvane's answer.
constexpr int answerPatience = 2000;
// Two launches at once must not both become the running one; the second waits this long for
// the first to listen.
constexpr int lockPatience = 5000;

QByteArray requestLine(const LaunchTokens& tokens)
{
    QByteArray line = reopenWord;
    if (!tokens.startupId.isEmpty())
        line += ' ' + startupIdName + '=' + tokens.startupId;
    if (!tokens.activationToken.isEmpty())
        line += ' ' + activationTokenName + '=' + tokens.activationToken;
    return line + '\n';
}

QByteArray requestLine(const Action& action)
{
    QByteArray line = actionWord + ' ' + action.name().toLatin1();
    if (actionTakesPreset(action.name()))
        line += ' ' + presetName + '=' + action.preset.toUtf8().toBase64(presetEncoding);
    return line + '\n';
}

using Request = std::variant<LaunchTokens, Action>;

std::optional<Action> parseAction(const QList<QByteArray>& words)
{
    if (words.size() < 2 || words.size() > 3)
        return std::nullopt;
    const QString name = QString::fromLatin1(words[1]);
    std::optional<QString> preset;
    if (words.size() == 3) {
        if (!words[2].startsWith(presetName + '='))
            return std::nullopt;
        const auto decoded =
            QByteArray::fromBase64Encoding(words[2].mid(presetName.size() + 1), presetEncoding);
        if (!decoded)
            return std::nullopt;
        preset = QString::fromUtf8(*decoded);
    }
    return actionNamed(name, preset);
}

// Absent for anything but a well-formed request: unknown words, repeated fields, bad tokens.
std::optional<Request> parseRequest(const QByteArray& line)
{
    if (!line.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> words = line.chopped(1).split(' ');
    if (words.first() == actionWord)
        return parseAction(words);
    if (words.first() != reopenWord)
        return std::nullopt;
    LaunchTokens tokens;
    for (const QByteArray& word : words.sliced(1)) {
        const qsizetype equals = word.indexOf('=');
        const QByteArray name = word.left(equals);
        const QByteArray value = word.mid(equals + 1);
        QByteArray* field = name == startupIdName         ? &tokens.startupId
                            : name == activationTokenName ? &tokens.activationToken
                                                          : nullptr;
        if (equals < 0 || !field || !field->isEmpty() || !usableToken(value))
            return std::nullopt;
        *field = value;
    }
    return tokens;
}

// $TMPDIR/tolvane-UID, for the launches that have no runtime folder: made unless only looked
// for. Empty unless it is a folder itself (no link to one) that is this user's alone; one of
// ours that an earlier run left open to others is made private again, through the folder opened
// and checked, never through its name.
QString sharedTempFolder(bool make)
{
    const QString folder =
        QDir::tempPath() + QStringLiteral("/tolvane-%1").arg(static_cast<qulonglong>(getuid()));
    if (make)
        makePrivateFolder(folder);
    const int fd = ::open(QFile::encodeName(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info;
    bool usable = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
    if (usable && (info.st_mode & 077) != 0)
        usable = make && ::fchmod(fd, S_IRWXU) == 0;
    ::close(fd);
    return usable ? folder : QString();
}

// A file name for a display, the same for every way of naming one display: ":0", ":0.0",
// "unix:0" and "unix/:0" are one X display, "localhost:10" (a forwarded one) another. Empty
// without a display.
QByteArray displayFileName(const QByteArray& xDisplay, const QByteArray& waylandDisplay)
{
    const auto plain = [](const QByteArray& name) {
        static const QRegularExpression fileNameSafe(QStringLiteral("^[A-Za-z0-9._-]{1,40}$"));
        if (fileNameSafe.match(QString::fromLatin1(name)).hasMatch())
            return name;
        return QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(16);
    };
    if (!xDisplay.isEmpty()) {
        // [protocol/][host]:number[.screen]; the screen is a part of the same display, and the
        // local socket names no host.
        static const QRegularExpression form(
            QStringLiteral("^(?:([^/:]*)/)?(.*):([0-9]+)(\\.[0-9]+)?$"));
        const QRegularExpressionMatch parts = form.match(QString::fromLatin1(xDisplay));
        if (!parts.hasMatch())
            return "x11-" + plain(xDisplay);
        const QByteArray protocol = parts.captured(1).toLatin1();
        const QByteArray host = parts.captured(2).toLatin1();
        const QByteArray number = parts.captured(3).toLatin1();
        if (protocol == "unix" || host.isEmpty() || host == "unix")
            return "x11-" + number;
        return "x11-" + plain(host) + '-' + number;
    }
    if (!waylandDisplay.isEmpty())
        return "wayland-" + plain(waylandDisplay);
    return {};
}

// The display of this launch's session.
QByteArray ownDisplayFileName()
{
    return displayFileName(qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"));
}

// The display a process of this user's was started on, read from its environment.
QByteArray displayFileNameOf(pid_t pid)
{
    QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environment.open(QIODevice::ReadOnly))
        return {};
    QByteArray xDisplay;
    QByteArray waylandDisplay;
    for (const QByteArray& entry : environment.readAll().split('\0')) {
        if (entry.startsWith("DISPLAY="))
            xDisplay = entry.mid(8);
        else if (entry.startsWith("WAYLAND_DISPLAY="))
            waylandDisplay = entry.mid(16);
    }
    return displayFileName(xDisplay, waylandDisplay);
}

// Where the session's running Tolvane listens. The runtime folder is the session's own. Without
// one, the folder in the temp folder is shared by every session of the user (su, ssh -X, a
// container), so each display has a socket of its own there: two sessions never reach each
// other, and two launches on one display still find each other. Without a display there either,
// nothing tells two sessions apart, and no socket is used.
struct Place {
    QString socket;
    QString lock;
    // Where an earlier Tolvane listened in the shared folder whatever its display; the one
    // found there is taken only when it runs on this launch's display.
    QString earlierSocket;
};

std::optional<Place> placeOfTheRunningOne(bool make)
{
    const QString runtime = privateRuntimeFolder();
    if (!runtime.isEmpty())
        return Place{.socket = runtime + QStringLiteral("/tolvane.socket"),
                     .lock = runtime + QStringLiteral("/tolvane.lock"),
                     .earlierSocket = {}};
    const QString display = QString::fromLatin1(ownDisplayFileName());
    if (display.isEmpty())
        return std::nullopt;
    const QString folder = sharedTempFolder(make);
    if (folder.isEmpty())
        return std::nullopt;
    return Place{.socket = folder + QLatin1Char('/') + display + QStringLiteral(".socket"),
                 .lock = folder + QLatin1Char('/') + display + QStringLiteral(".lock"),
                 .earlierSocket = folder + QStringLiteral("/tolvane.socket")};
}

// A connection to the running Tolvane of this session, or an invalid socket. Whoever listens
// must be this user: a socket someone else left in the folder while it was open is never spoken
// to.
UnixSocket connectToTheRunningOne(const Place& place, int milliseconds)
{
    const auto ours = [](const UnixSocket& socket) {
        const std::optional<UnixSocket::Peer> peer = socket.peer();
        return peer && peer->uid == getuid();
    };
    UnixSocket running = UnixSocket::connectTo(QFile::encodeName(place.socket), milliseconds);
    if (running.isValid() && ours(running))
        return running;
    if (place.earlierSocket.isEmpty())
        return {};
    UnixSocket earlier =
        UnixSocket::connectTo(QFile::encodeName(place.earlierSocket), milliseconds);
    if (!earlier.isValid() || !ours(earlier) ||
        displayFileNameOf(earlier.peer()->pid) != ownDisplayFileName())
        return {};
    return earlier;
}

// One connection's request. What does not fit is never buffered: no more is read than a request
// can be long, and a connection that fills that without a line end is dropped, as is one that
// hangs up early or takes too long.
class RequestReader : public QObject
{
public:
    // ANSWER handles the request; for an action, whether it was done.
    RequestReader(UnixSocket socket, std::function<bool(const Request&)> answer, QObject* parent)
        : QObject(parent), m_socket(std::move(socket)), m_answer(std::move(answer)),
          m_notifier(m_socket.fd(), QSocketNotifier::Read, this)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &RequestReader::read);
        QTimer::singleShot(requestPatience, this, &RequestReader::drop);
    }

private:
    void read()
    {
        char buffer[maxRequestLength];
        const auto room = static_cast<size_t>(maxRequestLength - m_line.size());
        const ssize_t received = ::recv(m_socket.fd(), buffer, room, 0);
        if (received < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (received <= 0) {
            drop();
            return;
        }
        m_line.append(buffer, received);
        const qsizetype end = m_line.indexOf('\n');
        if (end < 0) {
            if (m_line.size() >= maxRequestLength)
                drop();
            return;
        }
        const std::optional<Request> request = parseRequest(m_line.first(end + 1));
        if (request && std::holds_alternative<Action>(*request)) {
            // Answered once done, so that a script's next step sees its effect. The word fits
            // the socket's buffer: this never blocks.
            m_socket.send(m_answer(*request) ? takenAnswer : refusedAnswer, 0);
            drop();
            return;
        }
        drop();
        if (request)
            m_answer(*request);
    }

    void drop()
    {
        m_notifier.setEnabled(false);
        m_socket = UnixSocket();
        deleteLater();
    }

    UnixSocket m_socket;
    std::function<bool(const Request&)> m_answer;
    QSocketNotifier m_notifier;
    QByteArray m_line;
};

} // namespace

QString privateRuntimeFolder()
{
    // Only this user may own the folder and write to it; anyone else who could would receive
    // every later launch's request (and the launch would end, handing over to them), or stand in
    // for the session's bus.
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo info(folder);
    const auto othersAllowed = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                               QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if (folder.isEmpty() || !info.isDir() || info.isSymLink() || info.ownerId() != getuid() ||
        (info.permissions() & othersAllowed))
        return {};
    return folder;
}

ReopenSocket::ReopenSocket(QObject* parent) : QObject(parent) {}

ReopenSocket::~ReopenSocket()
{
    if (m_listener.isValid())
        ::unlink(m_path.constData());
}

bool ReopenSocket::handedOver(const LaunchTokens& tokens)
{
    const std::optional<Place> place = placeOfTheRunningOne(true);
    if (!place)
        return false;
    QLockFile lock(place->lock);
    lock.tryLock(lockPatience);
    UnixSocket running = connectToTheRunningOne(*place, handOverPatience);
    if (running.isValid()) {
        running.send(requestLine(tokens), handOverPatience);
        return true;
    }
    listen(place->socket);
    return false;
}

Delivery ReopenSocket::sendAction(const Action& action)
{
    const std::optional<Place> place = placeOfTheRunningOne(false);
    if (!place)
        return Delivery::NoneRunning;
    const QByteArray line = requestLine(action);
    if (line.size() > maxRequestLength)
        return Delivery::Refused;
    UnixSocket running = connectToTheRunningOne(*place, handOverPatience);
    if (!running.isValid())
        return Delivery::NoneRunning;
    // A stopped Tolvane's socket still takes the connection and the line; only its answer
    // shows that it is there.
    if (!running.send(line, answerPatience) || !running.waitForReadable(answerPatience))
        return Delivery::Unanswered;
    char answer[4] = {};
    const ssize_t received = ::recv(running.fd(), answer, sizeof answer, 0);
    return QByteArray(answer, std::max<ssize_t>(received, 0)) == takenAnswer ? Delivery::Taken
                                                                             : Delivery::Refused;
}

bool ReopenSocket::listen(const QString& path)
{
    m_path = QFile::encodeName(path);
    // Nobody answered: whatever socket is left there belongs to a Tolvane that is gone.
    ::unlink(m_path.constData());
    m_listener = UnixSocket::listenAt(m_path);
    if (!m_listener.isValid())
        return false;
    m_notifier = new QSocketNotifier(m_listener.fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ReopenSocket::acceptConnections);
    return true;
}

void ReopenSocket::acceptConnections()
{
    int fd;
    while ((fd = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0)
        new RequestReader(
            UnixSocket(fd),
            [this](const Request& request) {
                if (const auto* tokens = std::get_if<LaunchTokens>(&request)) {
                    Q_EMIT reopenRequested(*tokens);
                    return true;
                }
                return takeAction && takeAction(std::get<Action>(request));
            },
            this);
}
