#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Whether a failed fsync only means that this kind of file cannot be synchronised.
bool syncUnsupported(int error)
{
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

bool syncDescriptor(int fd)
{
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0 || syncUnsupported(errno);
}

// Makes the rename itself durable: the folder's entry is what a crash would otherwise lose.
void syncFolder(const QString& folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    syncDescriptor(fd);
    ::close(fd);
}

} // namespace

FileContents readRegularFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {FileContents::State::Missing, {}};
    if (!info.isFile())
        return {FileContents::State::Unreadable, {}};

    // Non-blocking and checked again once open: a FIFO put in its place in between must not
    // hang the program.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {errno == ENOENT ? FileContents::State::Missing : FileContents::State::Unreadable,
                {}};
    struct stat status {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return {FileContents::State::Unreadable, {}};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {FileContents::State::Unreadable, {}};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {FileContents::State::Unreadable, {}};
    return {FileContents::State::Read, bytes};
}

bool replaceFile(const QString& path, const QByteArray& bytes,
                 std::optional<QFileDevice::Permissions> permissions)
{
    const QFileInfo existing(path);
    if (existing.exists() && !existing.isFile())
        return false;

    // Unbuffered, so each write reaches the kernel here and its error is seen here. Buffered, a
    // write that fails in the flush inside commit() goes unnoticed: commit() would then put a
    // short or empty file in place of the old one and still answer true.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (permissions && !file.setPermissions(*permissions))
        return false;
    if (file.write(bytes) != bytes.size() || file.error() != QFileDevice::NoError)
        return false;
    // commit() ignores a failed sync; the new file must be on the disk before it replaces the
    // old one.
    if (!syncDescriptor(file.handle()))
        return false;
    if (!file.commit() || file.error() != QFileDevice::NoError)
        return false;
    // Renamed, the new file is what every later read finds, this launch's and the next: the
    // write has happened. A folder that cannot be synchronised only leaves a crash before the
    // next flush to find the old file, which is still whole.
    syncFolder(QFileInfo(path).absolutePath());
    return true;
}
