#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>

// The files the program keeps (each settings domain, the status file): read only when they are
// regular files, replaced as a whole or not at all.

struct FileContents {
    // Unreadable covers a path that is not a regular file: a FIFO, a socket, a device or a
    // folder is never opened, so it can neither block nor feed endless bytes.
    enum class State { Missing, Read, Unreadable } state;
    QByteArray bytes;
};

FileContents readRegularFile(const QString& path);

// Writes bytes to a temporary file beside path, makes sure every byte reached the disk, then
// renames it over path and synchronises the folder. True exactly when the new file is complete
// and in place, even if the folder's sync then fails; on any failure before (a full disk, a
// quota, a file size limit, an I/O error) the old file stays as it was. A path that exists and
// is not a regular file is refused. Without permissions the new file keeps those of the old one,
// or the usual ones for a new file.
bool replaceFile(const QString& path, const QByteArray& bytes,
                 std::optional<QFileDevice::Permissions> permissions = std::nullopt);
