#include "LocalSocket.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

bool addressOf(const QString& path, sockaddr_un& address)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::copy(name.begin(), name.end(), address.sun_path);
    return true;
}

} // namespace

LocalSocket::~LocalSocket()
{
    close();
}

void LocalSocket::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool LocalSocket::connectTo(const QString& path)
{
    close();
    sockaddr_un address;
    if (!addressOf(path, address))
        return false;
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval second{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof(second));
    return m_fd >= 0 &&
           ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool LocalSocket::listen(const QString& path)
{
    close();
    sockaddr_un address;
    if (!addressOf(path, address))
        return false;
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return m_fd >= 0 &&
           ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
           ::listen(m_fd, 16) == 0;
}

bool LocalSocket::write(const QByteArray& data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t written = ::send(m_fd, data.constData() + sent,
                                       static_cast<size_t>(data.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += written;
    }
    return true;
}

bool LocalSocket::finishWriting()
{
    return ::shutdown(m_fd, SHUT_WR) == 0;
}

bool LocalSocket::peerHungUp()
{
    char buffer[4096];
    for (;;) {
        const ssize_t received = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (received > 0)
            continue;
        if (received < 0 && errno == EINTR)
            continue;
        return received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

bool LocalSocket::hasPendingConnection() const
{
    pollfd watched{m_fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0;
}
