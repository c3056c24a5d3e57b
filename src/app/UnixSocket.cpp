#include "UnixSocket.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace
{

struct UnixAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

std::optional<UnixAddress> unixAddress(const QByteArray& path, bool abstract)
{
    UnixAddress result;
    // An abstract name starts with a NUL instead of ending with one.
    const qsizetype room = qsizetype(sizeof(result.address.sun_path)) - 1;
    if (path.isEmpty() || path.size() > room || path.contains('\0'))
        return std::nullopt;
    result.address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), result.address.sun_path + (abstract ? 1 : 0));
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return result;
}

bool waitFor(int fd, short events, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    pollfd watched{fd, events, 0};
    int ready;
    do {
        ready = ::poll(&watched, 1, static_cast<int>(deadline.remainingTime()));
    } while (ready < 0 && errno == EINTR && !deadline.hasExpired());
    return ready > 0;
}

int streamSocket()
{
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

} // namespace

UnixSocket::~UnixSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UnixSocket& UnixSocket::operator=(UnixSocket&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

int UnixSocket::release()
{
    return std::exchange(m_fd, -1);
}

UnixSocket UnixSocket::connectTo(const QByteArray& path, int milliseconds, bool abstract)
{
    const std::optional<UnixAddress> address = unixAddress(path, abstract);
    if (!address)
        return {};
    UnixSocket socket(streamSocket());
    if (!socket.isValid())
        return {};
    const auto* name = reinterpret_cast<const sockaddr*>(&address->address);
    if (::connect(socket.fd(), name, address->length) == 0)
        return socket;
    // A listener whose backlog is full lets the connection wait; it gets the time asked for.
    if (errno != EAGAIN && errno != EINPROGRESS)
        return {};
    int error = 0;
    socklen_t size = sizeof(error);
    if (!waitFor(socket.fd(), POLLOUT, milliseconds) ||
        ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return {};
    return socket;
}

UnixSocket UnixSocket::listenAt(const QByteArray& path)
{
    const std::optional<UnixAddress> address = unixAddress(path, false);
    if (!address)
        return {};
    UnixSocket socket(streamSocket());
    if (!socket.isValid())
        return {};
    // Nobody can connect between the bind and the listen, so the file is private before anyone
    // can reach it.
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address->address),
               address->length) != 0)
        return {};
    if (::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(socket.fd(), 16) != 0) {
        ::unlink(path.constData());
        return {};
    }
    return socket;
}

bool UnixSocket::send(const QByteArray& data, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t written = ::send(m_fd, data.constData() + sent,
                                       static_cast<size_t>(data.size() - sent), MSG_NOSIGNAL);
        if (written > 0) {
            sent += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN &&
            waitFor(m_fd, POLLOUT, static_cast<int>(deadline.remainingTime())))
            continue;
        return false;
    }
    return true;
}

bool UnixSocket::waitForReadable(int milliseconds)
{
    return waitFor(m_fd, POLLIN, milliseconds);
}

std::optional<UnixSocket::Peer> UnixSocket::peer() const
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof(credentials))
        return std::nullopt;
    return Peer{.pid = credentials.pid, .uid = credentials.uid};
}
