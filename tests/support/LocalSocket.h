#pragma once

#include <QByteArray>
#include <QString>

// A plain local stream socket, for the tests that talk to a program's socket directly or stand
// where one would listen. Closed with this object.
class LocalSocket
{
public:
    LocalSocket() = default;
    ~LocalSocket();
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    bool connectTo(const QString& path);
    bool listen(const QString& path);
    void close();

    // Sends all of `data`; false once the peer has hung up or stops reading for a second.
    bool write(const QByteArray& data);
    // Tells the peer that nothing more will come (it reads the end after what was sent), as a
    // program that has said all it will; the socket still reads.
    bool finishWriting();
    // Whether the peer has closed the connection (reading what it sent until then).
    bool peerHungUp();
    // Whether a client is waiting to be accepted, for a listening socket.
    bool hasPendingConnection() const;

private:
    int m_fd = -1;
};
