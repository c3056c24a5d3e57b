#pragma once

#include <QByteArray>
#include <optional>
#include <sys/types.h>

// A local stream socket, closed with this object. Qt Core has none, and QtNetwork would be linked
// for this alone.
class UnixSocket
{
public:
    UnixSocket() = default;
    explicit UnixSocket(int fd) : m_fd(fd) {}
    ~UnixSocket();
    UnixSocket(UnixSocket&& other) noexcept : m_fd(other.release()) {}
    UnixSocket& operator=(UnixSocket&& other) noexcept;
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;

    bool isValid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    int release();

    // Connected to the socket at `path` (in the abstract namespace when `abstract`) within the
    // time, or invalid. A full backlog never blocks the caller beyond it.
    static UnixSocket connectTo(const QByteArray& path, int milliseconds, bool abstract = false);
    // Listening at `path`, which only this user may connect to; non-blocking.
    static UnixSocket listenAt(const QByteArray& path);

    // Writes all of `data` within the time; true when it all went out.
    bool send(const QByteArray& data, int milliseconds);
    // Waits until something can be read (or the peer hung up) within the time.
    bool waitForReadable(int milliseconds);

    // The process at the other end of a connection, as it was when it began listening.
    struct Peer {
        pid_t pid;
        uid_t uid;
    };
    std::optional<Peer> peer() const;

private:
    int m_fd = -1;
};
